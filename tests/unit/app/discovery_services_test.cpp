// SPDX-License-Identifier: MIT
// Only the options: the threads themselves reach the LAN and run in the lab.
#include "app/discovery_services.h"

#include <gtest/gtest.h>

namespace ombrelin::app {
namespace {

using std::chrono::milliseconds;

// Reads the three discovery intervals from the command line and checks that each falls back to its
// own default when its option is absent or malformed. No thread is started, so the test needs no
// network.
TEST(DiscoveryTimings, ShortenedOnlyByWellFormedOptions) {
  struct Case {
    std::vector<std::string> args;
    DiscoveryTimings timings;
  };
  // Both ends of the range, 1 and 600000, are taken as given. Zero, 600001, a unit as in `5s`, an
  // empty value and a leading sign all leave the defaults of 2000, 5000 and 10000 ms.
  const Case cases[] = {
      {{"ombrelin"}, {milliseconds(2000), milliseconds(5000), milliseconds(10000)}},
      {{"ombrelin", "--heartbeat-ms=300", "--first-scan-ms=1", "--network-poll-ms=600000"},
       {milliseconds(300), milliseconds(1), milliseconds(600000)}},
      {{"ombrelin", "--heartbeat-ms=0", "--first-scan-ms=600001", "--network-poll-ms=5s"},
       {milliseconds(2000), milliseconds(5000), milliseconds(10000)}},
      {{"ombrelin", "--heartbeat-ms=", "--heartbeat-ms=-1", "--heartbeat-ms=+7"},
       {milliseconds(2000), milliseconds(5000), milliseconds(10000)}},
  };
  for (const Case& c : cases) {
    const DiscoveryTimings got = discovery_timings_option(c.args);
    EXPECT_EQ(got.heartbeat, c.timings.heartbeat);
    EXPECT_EQ(got.first_scan, c.timings.first_scan);
    EXPECT_EQ(got.network_poll, c.timings.network_poll);
  }
}

}  // namespace
}  // namespace ombrelin::app
