// SPDX-License-Identifier: MIT
#include "os/power.h"

#include <gtest/gtest.h>

#include "state/log.h"

namespace ombrelin::os {
namespace {

class CountingInhibitor final : public SleepInhibitor {
 public:
  explicit CountingInhibitor(std::vector<std::string>& calls) : calls_(calls) {}
  void hold() override { calls_.push_back("hold"); }
  void release() override { calls_.push_back("release"); }

 private:
  std::vector<std::string>& calls_;
};

class CapturedLog {
 public:
  CapturedLog() {
    set_log_sink([this](LogStream stream, std::string_view line) {
      if (stream == LogStream::out) lines.emplace_back(line);
    });
  }
  ~CapturedLog() { set_log_sink({}); }
  std::vector<std::string> lines;
};

constexpr std::string_view kEnabled =
    "[Power] Windows SetThreadExecutionState: Prevent Sleep ENABLED";
constexpr std::string_view kDisabled =
    "[Power] Windows SetThreadExecutionState: Prevent Sleep DISABLED";

TEST(SleepPrevention, OnlyChangesActAndReport) {
  struct Step {
    bool prevent;
    std::vector<std::string> calls;  // accumulated
    std::vector<std::string> lines;  // accumulated
  };
  const std::vector<Step> steps = {
      {false, {}, {}},  // off at start: nothing to change
      {true, {"hold"}, {std::string(kEnabled)}},
      {true, {"hold"}, {std::string(kEnabled)}},
      {false, {"hold", "release"}, {std::string(kEnabled), std::string(kDisabled)}},
      {true,
       {"hold", "release", "hold"},
       {std::string(kEnabled), std::string(kDisabled), std::string(kEnabled)}},
  };
  CapturedLog log;
  std::vector<std::string> calls;
  SleepPrevention prevention(std::make_unique<CountingInhibitor>(calls));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    prevention.set(steps[i].prevent);
    EXPECT_EQ(calls, steps[i].calls);
    EXPECT_EQ(log.lines, steps[i].lines);
  }
}

TEST(SleepPrevention, WithoutASystemBusOnlyTheFlagAndTheLineRemain) {
  // No logind here (or it refuses): the switch still records and reports.
  CapturedLog log;
  SleepPrevention prevention(make_logind_inhibitor());
  prevention.set(true);
  prevention.set(false);
  EXPECT_EQ(log.lines, (std::vector<std::string>{std::string(kEnabled), std::string(kDisabled)}));
}

}  // namespace
}  // namespace ombrelin::os
