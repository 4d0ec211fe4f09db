// SPDX-License-Identifier: MIT
#include "os/power.h"

#include <gtest/gtest.h>

#include "state/log.h"

namespace ombrelin::os {
namespace {

// Checks that the sleep switch acts on its inhibitor and writes a log line only when its state
// changes. A counting inhibitor records the calls and a captured log records the lines, so each
// test can compare both after every set. The last test uses the real logind inhibitor and accepts
// either outcome of asking it.
class CountingInhibitor final : public SleepInhibitor {
 public:
  // The list belongs to the test and is held by reference, because the inhibitor itself is moved
  // into SleepPrevention. It must be declared before the SleepPrevention that uses it.
  CountingInhibitor(std::vector<std::string>& calls, bool held) : calls_(calls), held_(held) {}
  bool hold() override {
    calls_.push_back("hold");
    // The call is recorded even when the hold is refused.
    return held_;
  }
  void release() override { calls_.push_back("release"); }

 private:
  std::vector<std::string>& calls_;
  bool held_;
};

class CapturedLog {
 public:
  CapturedLog() {
    set_log_sink([this](LogStream stream, std::string_view line) {
      // Lines for other streams are dropped, so they cannot disturb the comparisons.
      if (stream == LogStream::out) lines.emplace_back(line);
    });
  }
  // The sink captures this object, so it has to be taken out before the lines are destroyed.
  ~CapturedLog() { set_log_sink({}); }
  std::vector<std::string> lines;
};

constexpr std::string_view kEnabled = kSleepHeldOffLine;
constexpr std::string_view kDisabled = kSleepAllowedLine;

TEST(SleepPrevention, OnlyChangesActAndReport) {
  struct Step {
    bool prevent;
    std::vector<std::string> calls;  // accumulated
    std::vector<std::string> lines;  // accumulated
  };
  // The repeated true adds neither a call nor a line. The last step turns the switch on again
  // after a release, which must hold a second time.
  const std::vector<Step> steps = {
      {false, {}, {}},  // off at start: nothing to change
      {true, {"hold"}, {std::string(kEnabled)}},
      {true, {"hold"}, {std::string(kEnabled)}},
      {false, {"hold", "release"}, {std::string(kEnabled), std::string(kDisabled)}},
      {true,
       {"hold", "release", "hold"},
       {std::string(kEnabled), std::string(kDisabled), std::string(kEnabled)}},
  };
  // Declared first and so destroyed last: the sink is still in place while the SleepPrevention is
  // torn down.
  CapturedLog log;
  std::vector<std::string> calls;
  SleepPrevention prevention(std::make_unique<CountingInhibitor>(calls, true));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    prevention.set(steps[i].prevent);
    EXPECT_EQ(calls, steps[i].calls);
    EXPECT_EQ(log.lines, steps[i].lines);
  }
}

TEST(SleepPrevention, TheLineSaysWhatWasDoneNeverAWindowsCall) {
  // logind could not be asked: the wish is remembered and the line says the system may sleep.
  CapturedLog log;
  std::vector<std::string> calls;
  SleepPrevention prevention(std::make_unique<CountingInhibitor>(calls, false));
  prevention.set(true);
  prevention.set(false);
  // The second line appears although nothing was held, because the wish was remembered and turning
  // it off is a change.
  EXPECT_EQ(log.lines, (std::vector<std::string>{std::string(kSleepNotHeldOffLine),
                                                 std::string(kDisabled)}));
  for (const std::string_view line : {kSleepHeldOffLine, kSleepNotHeldOffLine, kSleepAllowedLine}) {
    EXPECT_TRUE(line.starts_with("[Power] Prevent Sleep ")) << line;
    EXPECT_EQ(line.find("Windows"), std::string_view::npos) << line;
  }
}

TEST(SleepPrevention, WithoutASystemBusOnlyTheFlagAndTheLineRemain) {
  // Wherever logind is missing (or refuses) the switch still records and reports.
  CapturedLog log;
  SleepPrevention prevention(make_logind_inhibitor());
  prevention.set(true);
  prevention.set(false);
  // An assertion that ends the test, since the lines are indexed below.
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_TRUE(log.lines[0] == kSleepHeldOffLine || log.lines[0] == kSleepNotHeldOffLine)
      << log.lines[0];
  EXPECT_EQ(log.lines[1], kDisabled);
}

}  // namespace
}  // namespace ombrelin::os
