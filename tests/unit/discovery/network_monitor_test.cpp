// SPDX-License-Identifier: MIT
#include "discovery/network_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/support/captured_log.h"

namespace ombrelin::discovery {
namespace {

// Checks the address watch in two halves: that a changed address is told once, as an event and a
// log line, and that the wait before the next look gathers a burst of changes into one. The wait
// runs against a scripted link whose clock moves only inside its own waits, so ten minutes of
// flapping take no real time and the end of the wait can be compared to the millisecond.
TEST(AddressChangeTracker, TellsEachChangeOnce) {
  testing::CapturedLog log;
  std::vector<Json> told;
  const EmitEvent emit = [&](std::string_view name, const Json& payload) {
    EXPECT_EQ(name, "network-changed");
    told.push_back(payload);
  };
  AddressChangeTracker tracker("192.168.1.20");
  EXPECT_FALSE(tracker.observe("192.168.1.20", emit));
  EXPECT_TRUE(tracker.observe("10.0.0.7", emit));
  EXPECT_FALSE(tracker.observe("10.0.0.7", emit));
  EXPECT_TRUE(tracker.observe("127.0.0.1", emit));  // the network went away
  EXPECT_EQ(told, (std::vector<Json>{{{"ip", "10.0.0.7"}}, {{"ip", "127.0.0.1"}}}));
  EXPECT_EQ(log.lines(LogStream::out),
            (std::vector<std::string>{"[NetworkMonitor] IP changed from 192.168.1.20 to 10.0.0.7",
                                      "[NetworkMonitor] IP changed from 10.0.0.7 to 127.0.0.1"}));
}

// A link whose changes come at fixed moments, on a clock that only the waits move.
class ScriptedLink {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  explicit ScriptedLink(std::vector<std::chrono::milliseconds> changes) {
    for (const auto at : changes)
      changes_.push_back(Instant() + at);
  }
  Instant now() const { return now_; }
  // Returns the first scripted change inside the time-out, so the changes must be in rising order.
  // The test is strictly later than now_: a change already told would otherwise come back at once
  // and the clock would stand still.
  bool wait(std::chrono::milliseconds timeout) {
    for (const Instant change : changes_) {
      if (change > now_ && change <= now_ + timeout) {
        now_ = change;
        return true;
      }
    }
    now_ += timeout;
    return false;
  }

 private:
  std::vector<Instant> changes_;
  // Starts at the clock's epoch, the same zero the changes are counted from, which is why the end
  // of the wait can be read as time_since_epoch.
  Instant now_;
};

std::vector<std::chrono::milliseconds> every(std::chrono::milliseconds step,
                                             std::chrono::milliseconds from,
                                             std::chrono::milliseconds until) {
  std::vector<std::chrono::milliseconds> moments;
  for (auto at = from; at <= until; at += step)
    moments.push_back(at);
  return moments;
}

TEST(NetworkMonitorWait, LooksOnceQuietAndAtLeastEveryPollPeriod) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    std::vector<milliseconds> changes;
    milliseconds look_at;
  };
  // A change is followed by 300 ms of quiet before the look: 2000 gives 2300, and a burst ending
  // at 2500 gives 2800. Changes that keep coming cannot push the look past 10000.
  const std::vector<Case> cases = {
      {"nothing changes", {}, milliseconds(10000)},
      {"one change, then quiet", {milliseconds(2000)}, milliseconds(2300)},
      {"a burst settles", every(milliseconds(100), milliseconds(2000), milliseconds(2500)),
       milliseconds(2800)},
      {"a link that flaps for ever",
       every(milliseconds(100), milliseconds(50), milliseconds(600000)), milliseconds(10000)},
      {"a burst just before the period ends",
       every(milliseconds(100), milliseconds(9800), milliseconds(12000)), milliseconds(10000)},
  };
  const NetworkMonitorOptions options{.facts = {}, .addresses_changed = {}};
  for (const Case& c : cases) {
    ScriptedLink link(c.changes);
    wait_for_next_look([&](milliseconds timeout) { return link.wait(timeout); },
                       [&] { return link.now(); }, link.now(), options);
    EXPECT_EQ(link.now().time_since_epoch(), c.look_at) << c.name;
  }
}

}  // namespace
}  // namespace ombrelin::discovery
