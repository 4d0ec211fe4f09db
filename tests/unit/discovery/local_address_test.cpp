// SPDX-License-Identifier: MIT
#include "discovery/local_address.h"

#include <gtest/gtest.h>

namespace ombrelin::discovery {
namespace {

using os::Ipv4Address;

// Tests how one LAN address is chosen from the interfaces of a machine and how the others are
// ranked behind it. Adapter names are sorted into excluded and virtual, addresses are scored by
// range and by agreement with the probed address, and the choice then feeds the ranking. Most
// cases are tables of made-up interfaces with an optional probe answer. The last tests go through
// AddressFacts, the pair of functions that supplies both inputs, including its failure and its
// caching.
NetworkInterface adapter(std::string name, Ipv4Address address) {
  return NetworkInterface{std::move(name), address, {255, 255, 255, 0}, std::nullopt};
}

// Its address equals the fallback answer, so it is the empty ranking that shows the loopback was
// not taken as a candidate.
const NetworkInterface kLoopback = adapter("lo", {127, 0, 0, 1});

TEST(AdapterNames, ExcludedAndVirtual) {
  struct Case {
    std::string name;
    bool excluded;
    // In this table each virtual name is excluded too, but not the other way round: docker0 is
    // excluded without being virtual.
    bool virtual_adapter;
  };
  // Case does not matter, and a mark may have to stand at the start or be matched in full: "l" is
  // too short for "lo", and virbr0 contains "br" but not "br-". The last two rows need Unicode
  // lowering; lowering ASCII letters alone would miss them.
  const Case cases[] = {
      {"lo", true, false},
      {"Local Area Connection* 3", true, false},  // begins with "lo"
      {"l", false, false},
      {"eth0", false, false},
      {"enp3s0", false, false},
      {"wlp2s0", false, false},
      {"Wi-Fi", false, false},
      {"docker0", true, false},
      {"br-1a2b3c", true, false},
      {"virbr0", false, false},
      {"vethf00d", true, false},
      {"vEthernet (WSL)", true, false},
      {"VirtualBox Host-Only Network (vbox)", true, false},
      {"Bluetooth Network Connection", true, false},
      {"蓝牙网络连接", true, false},
      {"awdl0", true, false},
      {"p2p-dev-wlan0", true, false},
      {"tun0", true, true},
      {"tap-windows", true, true},
      {"OpenVPN Data Channel", true, true},
      {"tailscale0", true, true},
      {"wg0", false, false},
      {"WireGuard Tunnel", true, true},
      {"ZeroTier One", true, true},
      {"utun3", true, true},
      {"Clash", true, true},
      {"DOC\u212AER", true, false},  // the Kelvin sign lowers to "k"
      {"HAMACH\u0130", true, true},  // the dotted capital I lowers to "i" and a combining dot
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_excluded_interface(c.name), c.excluded) << c.name;
    EXPECT_EQ(is_virtual_adapter(c.name), c.virtual_adapter) << c.name;
  }
}

TEST(PickInterfaceIp, ScoresByRangeKindAndProbe) {
  const std::vector<NetworkInterface> interfaces = {
      kLoopback,
      adapter("Wi-Fi", {192, 168, 1, 20}),
      adapter("eth1", {172, 20, 0, 4}),
      adapter("enp0s3", {10, 0, 0, 5}),
      adapter("dummy0", {172, 32, 0, 1}),
      adapter("dummy1", {192, 0, 2, 1}),
      adapter("link", {169, 254, 3, 3}),
      adapter("proxy", {198, 18, 0, 1}),
      adapter("cgnat", {100, 64, 0, 9}),
      adapter("isp", {100, 1, 2, 3}),
      adapter("tailscale0", {100, 101, 102, 103}),
  };
  const auto candidates = pick_interface_ip(interfaces, "10.0.0.5", false);
  std::vector<std::pair<std::string, std::int32_t>> got;
  for (const auto& c : candidates)
    got.emplace_back(c.address, c.score);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int32_t>>{
                     {"192.168.1.20", 90},
                     {"172.20.0.4", 80},
                     {"10.0.0.5", 170},
                     {"172.32.0.1", 1},
                     {"192.0.2.1", 1},
                     {"100.1.2.3", 1},
                     {"100.101.102.103", 1},
                 }));
  // The strict pass leaves the virtual adapter out.
  EXPECT_EQ(pick_interface_ip(interfaces, std::nullopt, true).size(), 6u);
}

struct ChoiceCase {
  std::string what;
  std::vector<NetworkInterface> interfaces;
  // Empty when the probe found no address; the choice then rests on ranges and adapter names.
  std::optional<std::string> probe;
  std::string local_ip;
  // Can be empty although an address was chosen, because the ranking has stricter rules about
  // ranges.
  std::vector<std::string> ranked;
};

TEST(LocalLanIp, ChoiceAndRanking) {
  const ChoiceCase cases[] = {
      {"no network at all", {kLoopback}, std::nullopt, "127.0.0.1", {}},
      {"nothing but the probe", {}, "10.9.9.9", "10.9.9.9", {}},
      {"default route on Wi-Fi beside Ethernet",
       {kLoopback, adapter("Ethernet", {10, 0, 0, 5}), adapter("Wi-Fi", {192, 168, 1, 20})},
       "192.168.1.20",
       "192.168.1.20",
       {"192.168.1.20", "10.0.0.5"}},
      {"default route through a VPN: the real LAN wins",
       {adapter("OpenVPN TAP-Windows6", {10, 8, 0, 2}), adapter("Wi-Fi", {192, 168, 1, 20})},
       "10.8.0.2",
       "192.168.1.20",
       {"192.168.1.20", "10.8.0.2"}},
      {"only a VPN: taken for want of anything else",
       {kLoopback, adapter("tun0", {10, 8, 0, 2})},
       "10.8.0.2",
       "10.8.0.2",
       {"10.8.0.2"}},
      {"a name beginning with lo is excluded from the choice, not from the ranking",
       {adapter("Local Area Connection* 3", {192, 168, 137, 1})},
       std::nullopt,
       "192.168.137.1",
       {"192.168.137.1"}},
      {"a public address can be chosen but is never ranked",
       {adapter("eth0", {203, 0, 113, 7})},
       "203.0.113.7",
       "203.0.113.7",
       {}},
      {"shared space on a VPN sorts last; on a plain adapter it is dropped",
       {adapter("tailscale0", {100, 101, 102, 103}), adapter("eth9", {100, 100, 1, 1}),
        adapter("eth0", {192, 168, 0, 8})},
       std::nullopt,
       "192.168.0.8",
       {"192.168.0.8", "100.101.102.103"}},
      {"benchmark range never chosen; 172.32 chosen but not ranked",
       {adapter("Meta", {198, 18, 0, 1}), adapter("other", {172, 32, 0, 1})},
       std::nullopt,
       "172.32.0.1",
       {}},
      {"one address on two adapters is ranked once",
       {adapter("eth0", {192, 168, 1, 5}), adapter("eth0:1", {192, 168, 1, 5})},
       std::nullopt,
       "192.168.1.5",
       {"192.168.1.5"}},
      {"equal scores keep the system's order; the chosen address moves to the front",
       {adapter("eth0", {10, 1, 0, 1}), adapter("eth1", {10, 2, 0, 1}),
        adapter("eth2", {10, 3, 0, 1})},
       "10.3.0.1",
       "10.3.0.1",
       {"10.3.0.1", "10.1.0.1", "10.2.0.1"}},
      {"virtual adapters are ranked below plain ones",
       {adapter("wg-vpn", {192, 168, 50, 1}), adapter("bridge", {10, 0, 0, 2})},
       std::nullopt,
       "10.0.0.2",
       {"10.0.0.2", "192.168.50.1"}},
      {"docker, veth and br- adapters are left out of both",
       {adapter("docker0", {172, 17, 0, 1}), adapter("veth1", {10, 0, 0, 1}),
        adapter("br-abc", {192, 168, 9, 1}), adapter("wlan0", {10, 5, 0, 2})},
       std::nullopt,
       "10.5.0.2",
       {"10.5.0.2"}},
  };
  for (const ChoiceCase& c : cases) {
    const std::string local_ip = choose_local_lan_ip(c.interfaces, c.probe);
    EXPECT_EQ(local_ip, c.local_ip) << c.what;
    EXPECT_EQ(rank_lan_ips(c.interfaces, local_ip), c.ranked) << c.what;
  }
}

TEST(LocalLanIp, AsksTheGivenFactsAndSurvivesTheirFailure) {
  const AddressFacts facts{
      [] {
        return Result<std::vector<NetworkInterface>>(std::vector<NetworkInterface>{
            adapter("eth0", {10, 0, 0, 3}), adapter("wlan0", {192, 168, 4, 2})});
      },
      [] {
        return std::optional<Ipv4Address>(Ipv4Address{10, 0, 0, 3});
      }};
  EXPECT_EQ(local_lan_ip(facts), "10.0.0.3");
  EXPECT_EQ(ranked_lan_ips(facts), (std::vector<std::string>{"10.0.0.3", "192.168.4.2"}));

  const AddressFacts broken{[] { return Result<std::vector<NetworkInterface>>(fail("no")); },
                            [] { return std::optional<Ipv4Address>(); }};
  // A failed enumeration is treated like a machine without interfaces: the single address falls
  // back to loopback, while the ranking stays empty and does not list 127.0.0.1.
  EXPECT_EQ(local_lan_ip(broken), "127.0.0.1");
  EXPECT_TRUE(ranked_lan_ips(broken).empty());
  // Facts made without either function must give the same fallback.
  EXPECT_EQ(local_lan_ip(AddressFacts{}), "127.0.0.1");
}

TEST(CachedAddressFacts, AsksTheSystemOnceWithinItsAge) {
  int enumerations = 0;
  int probes = 0;
  // Both functions count their calls through references, so the counters have to outlive every
  // AddressFacts made from this one.
  const AddressFacts counted{[&]() -> Result<std::vector<NetworkInterface>> {
                               ++enumerations;
                               return std::vector<NetworkInterface>{};
                             },
                             [&]() -> std::optional<os::Ipv4Address> {
                               ++probes;
                               return std::nullopt;
                             }};
  // An hour is far longer than the test runs, so only forget() can cause a second question.
  const AddressFacts kept = cached_address_facts(counted, std::chrono::hours(1));
  for (int i = 0; i < 5; ++i)
    (void)local_lan_ip(kept);
  EXPECT_EQ(enumerations, 1);
  EXPECT_EQ(probes, 1);
  kept.forget();  // a change the system reported
  (void)local_lan_ip(kept);
  (void)local_lan_ip(kept);
  // Two calls after forget() add just one: the first asks again and the second is served from the
  // renewed answer.
  EXPECT_EQ(enumerations, 2);
  EXPECT_EQ(probes, 2);

  const AddressFacts fresh = cached_address_facts(counted, std::chrono::milliseconds(0));
  (void)local_lan_ip(fresh);
  (void)local_lan_ip(fresh);
  // From 2, each of the two calls adds one.
  EXPECT_EQ(enumerations, 4) << "an age of zero asks every time";
}

}  // namespace
}  // namespace ombrelin::discovery
