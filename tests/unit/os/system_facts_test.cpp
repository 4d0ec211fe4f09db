// SPDX-License-Identifier: MIT
#include "os/system_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "os/network_interfaces.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {

// Reads facts about the machine: DMI attributes from a folder the test fills, and the host name
// and network interfaces from the running system. For the live ones it checks only what should
// hold on any host, such as the loopback address.
TEST(SystemFacts, DmiAttributesAreReadRawAndMissingOnesAreNone) {
  testing::TempDir dmi;
  std::ofstream(dmi / "product_name") << "  Latitude 7420\n";
  EXPECT_EQ(dmi_product_name(dmi.path()), "  Latitude 7420\n");
  EXPECT_EQ(dmi_chassis_type(dmi.path()), std::nullopt);
  // 10,000 bytes are offered and 4096 come back, which bounds what one attribute can take.
  std::ofstream(dmi / "chassis_type") << std::string(10'000, '9');
  EXPECT_EQ(dmi_chassis_type(dmi.path())->size(), 4096u);  // capped, not read whole
}

TEST(SystemFacts, HostNameAndEnvironment) {
  EXPECT_TRUE(host_name().has_value());
  testing::ScopedEnv unset("HOSTNAME", std::nullopt);
  EXPECT_EQ(host_name_from_environment(), std::nullopt);
  // Set on top of the removal above, so both states are seen in one test.
  testing::ScopedEnv set("HOSTNAME", "box");
  EXPECT_EQ(host_name_from_environment(), "box");
}

TEST(NetworkInterfaces, ListsIpv4AddressesIncludingLoopback) {
  auto interfaces = list_network_interfaces();
  ASSERT_TRUE(interfaces) << interfaces.error();
  const auto loopback = std::ranges::find_if(
      *interfaces, [](const NetworkInterface& i) { return dotted(i.address) == "127.0.0.1"; });
  ASSERT_NE(loopback, interfaces->end());
  EXPECT_FALSE(loopback->name.empty());
  // Loopback is a /8 network, so only the first byte of the mask is set.
  EXPECT_EQ(dotted(loopback->netmask), "255.0.0.0");
  EXPECT_EQ(dotted({10, 0, 255, 1}), "10.0.255.1");
}

}  // namespace
}  // namespace ombrelin::os
