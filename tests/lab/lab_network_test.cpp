// SPDX-License-Identifier: MIT
// The lab itself: hosts on one private switch, nothing added to the machine's own network.
#include "lab/lab_network.h"

#include <gtest/gtest.h>

#include "os/process.h"

namespace ombrelin::lab {
namespace {

// Checks the lab with the same `ip` tool that builds it, by reading back what the kernel reports.
// The helper records a failed command but lets the test go on with whatever output there is. The
// test compares the machine's links before and during the lab, then each host's address and route,
// and last the namespace list after the lab is gone.
std::string ip_output(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = os::run_process(argv);
  EXPECT_TRUE(ran && ran->exit_code == 0);
  return ran ? ran->output : std::string();
}

TEST(LabNetwork, HostsShareOneSwitchAndLeaveTheMachinesNetworkAlone) {
  if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
  const std::string links_before = ip_output({"-o", "link", "show"});
  // Declared outside the block because the name is needed after the network is destroyed.
  std::string first_netns;
  {
    auto created = LabNetwork::create(2);
    ASSERT_TRUE(created) << created.error();
    const LabNetwork& network = **created;
    first_netns = network.host(0).netns;
    EXPECT_EQ(ip_output({"-o", "link", "show"}), links_before);

    for (std::size_t i = 0; i < network.size(); ++i) {
      const LabHost& host = network.host(i);
      EXPECT_EQ(host.ip, "10.231.1." + std::to_string(10 + i));
      const std::string address =
          ip_output({"-n", host.netns, "-4", "addr", "show", "dev", "eth0"});
      EXPECT_NE(address.find("inet " + host.ip + "/24 brd 10.231.1.255"), std::string::npos)
          << address;
      const std::string routes = ip_output({"-n", host.netns, "route", "show", "default"});
      EXPECT_NE(routes.find("default via 10.231.1.1 dev eth0"), std::string::npos) << routes;
    }
  }
  EXPECT_EQ(ip_output({"netns", "list"}).find(first_netns), std::string::npos);
}

}  // namespace
}  // namespace ombrelin::lab
