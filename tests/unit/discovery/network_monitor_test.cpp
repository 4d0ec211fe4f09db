// SPDX-License-Identifier: MIT
#include "discovery/network_monitor.h"

#include <gtest/gtest.h>

#include "unit/support/captured_log.h"

namespace ombrelin::discovery {
namespace {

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

}  // namespace
}  // namespace ombrelin::discovery
