// SPDX-License-Identifier: MIT
#include "discovery/network_monitor.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "os/address_watch.h"
#include "state/log.h"

namespace ombrelin::discovery {

// Keeps the rest of the program told of the own LAN address by an endless loop. Each round waits
// until the system reports a change or the poll time has passed, runs the caller's hook, then
// reads the address and hands it to the tracker. The tracker emits an event when the address
// differs from the one it holds, so a change that is undone before the next look passes unseen.
bool AddressChangeTracker::observe(const std::string& current, const EmitEvent& emit) {
  if (current == last_) return false;
  log_out("[NetworkMonitor] IP changed from " + last_ + " to " + current);
  last_ = current;
  emit("network-changed", Json{{"ip", current}});
  return true;
}

void wait_for_next_look(const WaitForChange& wait, const MonitorClock& now,
                        std::chrono::steady_clock::time_point last_look,
                        const NetworkMonitorOptions& options) {
  using std::chrono::milliseconds;
  const auto due = last_look + options.poll;
  const auto left = [&] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(due - now()));
  };
  // A renumbering comes as a burst (old address gone, new one added, routes back): look once it
  // has settled rather than report the empty moment in between.
  if (!wait(left())) return;
  // With `poll` 10000 and `settle` 300, a change reported 9900 ms after the last look waits 100 ms
  // more, not 300.
  for (milliseconds remaining = left(); remaining > milliseconds(0); remaining = left()) {
    if (!wait(std::min(options.settle, remaining))) return;
  }
}

void network_monitor_loop(EmitEvent emit, NetworkMonitorOptions options) {
  using Clock = std::chrono::steady_clock;
  AddressChangeTracker tracker(local_lan_ip(options.facts));
  auto watch = os::AddressWatch::open();
  auto last_look = Clock::now();
  while (true) {
    if (watch) {
      wait_for_next_look(
          [&](std::chrono::milliseconds timeout) { return watch->wait_for_change(timeout); },
          &Clock::now, last_look, options);
    } else {
      std::this_thread::sleep_for(options.poll);
    }
    last_look = Clock::now();
    // Runs before the address is read, so a hook that drops cached addresses lets this round see
    // the new one.
    if (options.addresses_changed) options.addresses_changed();
    (void)tracker.observe(local_lan_ip(options.facts), emit);
  }
}

}  // namespace ombrelin::discovery
