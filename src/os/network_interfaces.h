// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/result.h"

namespace ombrelin::os {

using Ipv4Address = std::array<std::uint8_t, 4>;

// One IPv4 address of a network adapter.
struct NetworkInterface {
  std::string name;  // the adapter's name as the system shows it
  Ipv4Address address{};
  Ipv4Address netmask{};
  std::optional<Ipv4Address> broadcast;  // none on point-to-point and loopback adapters
};

// Every IPv4 address of every adapter, in the system's order.
Result<std::vector<NetworkInterface>> list_network_interfaces();

// The local address the system would use to reach the internet, found by connecting a UDP socket
// (which sends nothing); none when there is no such route.
std::optional<Ipv4Address> default_route_address();

std::string dotted(const Ipv4Address& address);

}  // namespace ombrelin::os
