// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/network_interfaces.h"
#include "state/result.h"

namespace ombrelin::discovery {

using os::NetworkInterface;

// What the address choice asks the system; tests hand in fixed answers.
struct AddressFacts {
  std::function<Result<std::vector<NetworkInterface>>()> interfaces;
  // The local address of the default route, when there is one.
  std::function<std::optional<os::Ipv4Address>()> route_probe;
  // Drops what is kept, so the next question asks the system (set by cached_address_facts).
  std::function<void()> forget = [] {};
};
const AddressFacts& system_address_facts();
// The same facts, each asked of `facts` at most once every `max_age` and kept in between, for
// services that need the own address on every request; `forget` makes the next question ask
// again, as the network monitor does when the system reports a change.
AddressFacts cached_address_facts(AddressFacts facts,
                                  std::chrono::milliseconds max_age = std::chrono::seconds(2));

// The address this device announces and shows; never fails ("127.0.0.1" at worst).
std::string local_lan_ip(const AddressFacts& facts = system_address_facts());
// Every private LAN address, best first, each once; may be empty.
std::vector<std::string> ranked_lan_ips(const AddressFacts& facts = system_address_facts());

// Adapters never used for LAN traffic: loopback, virtual, container, Bluetooth, peer-to-peer.
bool is_excluded_interface(std::string_view name);
// VPN, tunnel and proxy adapters.
bool is_virtual_adapter(std::string_view name);

struct AddressCandidate {
  std::string address;
  std::int32_t score = 0;
};

// The usable addresses with their scores, in the interfaces' order.
std::vector<AddressCandidate> pick_interface_ip(const std::vector<NetworkInterface>& interfaces,
                                                const std::optional<std::string>& probe,
                                                bool strict);
// The choice of local_lan_ip over a given interface list and probe address.
std::string choose_local_lan_ip(const std::vector<NetworkInterface>& interfaces,
                                const std::optional<std::string>& probe);
// The list of ranked_lan_ips over a given interface list, with `local_ip` moved to the front when
// it is in the list.
std::vector<std::string> rank_lan_ips(const std::vector<NetworkInterface>& interfaces,
                                      std::string_view local_ip);

}  // namespace ombrelin::discovery
