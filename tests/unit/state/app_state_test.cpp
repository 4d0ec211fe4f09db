// SPDX-License-Identifier: MIT
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "state/clock.h"

namespace ombrelin {
namespace {

// Checks two conversions at their edges: a clock time into whole milliseconds since the epoch,
// held at 0 for earlier times, and a list of JSON devices into the set of their ids.
TEST(Clock, MillisecondsSinceEpochNeverNegative) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{}), 0);
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{} - std::chrono::hours(24)), 0);
  // 1999 microseconds are 1.999 ms; the fraction is dropped, which leaves 1.
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{} + std::chrono::microseconds(1999)), 1);
  EXPECT_GT(now_millis(), 1'700'000'000'000);
}

TEST(AppState, BoundDeviceWithoutTextIdIsListedButNotInIds) {
  std::vector<Json> devices = {Json{{"id", "device-a"}, {"name", "A"}}, Json{{"name", "no id"}},
                               Json{{"id", 7}}};
  // A missing id and a numeric id are both passed over without an error.
  EXPECT_EQ(device_ids_of(devices), (std::set<std::string>{"device-a"}));
}

}  // namespace
}  // namespace ombrelin
