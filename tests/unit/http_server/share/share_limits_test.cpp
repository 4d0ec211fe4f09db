// SPDX-License-Identifier: MIT
#include "http_server/share/share_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ombrelin::http {
namespace {

// Checks that AddressRateLimit admits a set number of distinct keys per address within a time
// window, also under parallel tries and when its table of addresses is full. The tests pass the
// time in as a number, so no clock is involved and the edge of the window can be hit exactly.
TEST(AddressRateLimit, CountsDistinctKeysPerAddressWithinTheWindow) {
  AddressRateLimit limit(2, 1000);
  EXPECT_TRUE(limit.admit("10.0.0.1", "a", 0));
  EXPECT_TRUE(limit.admit("10.0.0.1", "b", 10));
  EXPECT_TRUE(limit.admit("10.0.0.1", "a", 20)) << "a key already used counts as before";
  EXPECT_FALSE(limit.admit("10.0.0.1", "c", 30));
  EXPECT_TRUE(limit.admit("10.0.0.2", "c", 30)) << "another address is not concerned";
  limit.release("10.0.0.1", "b");
  EXPECT_TRUE(limit.admit("10.0.0.1", "c", 40)) << "a released key no longer counts";
  EXPECT_FALSE(limit.admit("10.0.0.1", "d", 999));
  // Key "a" counts from its first try at 0, not from its repeat at 20: at 999 "a" and "c" fill the
  // limit of 2, and at 1000 only "c" is left.
  EXPECT_TRUE(limit.admit("10.0.0.1", "d", 1000)) << "the first try left the window";
}

TEST(AddressRateLimit, HoldsUnderConcurrentTries) {
  AddressRateLimit limit(10, 60'000);
  std::atomic<int> admitted = 0;
  std::vector<std::jthread> tries;
  for (int i = 0; i < 32; ++i) {
    tries.emplace_back([&, i] {
      if (limit.admit("10.0.0.1", "code" + std::to_string(i), 5)) ++admitted;
    });
  }
  // Destroying the jthreads joins them, so the counter is final when it is read.
  tries.clear();
  EXPECT_EQ(admitted, 10);
}

TEST(AddressRateLimit, AFullTableForgetsItsStalestAddressNotTheNewcomer) {
  AddressRateLimit limit(1, 60'000, 3);
  EXPECT_TRUE(limit.admit("10.0.0.1", "x", 1));
  EXPECT_TRUE(limit.admit("10.0.0.2", "x", 2));
  EXPECT_TRUE(limit.admit("10.0.0.3", "x", 3));
  EXPECT_TRUE(limit.admit("10.0.0.4", "x", 4)) << "a new address is never refused for being new";
  EXPECT_FALSE(limit.admit("10.0.0.3", "y", 5)) << "the recent addresses are still counted";
  EXPECT_FALSE(limit.admit("10.0.0.4", "y", 5));
  EXPECT_TRUE(limit.admit("10.0.0.1", "y", 6)) << "the stalest address was forgotten";
}

}  // namespace
}  // namespace ombrelin::http
