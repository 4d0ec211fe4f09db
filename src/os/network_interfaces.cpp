// SPDX-License-Identifier: MIT
#include "os/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "os/socket.h"

namespace ombrelin::os {
namespace {

// A public resolver's address: only its route is looked up, nothing is sent to it.
constexpr const char* kRouteProbeTarget = "1.1.1.1";
constexpr std::uint16_t kRouteProbePort = 80;

Ipv4Address from_sockaddr(const sockaddr* address) {
  Ipv4Address out{};
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  std::memcpy(out.data(), &v4->sin_addr.s_addr, out.size());
  return out;
}

// Null is a normal case: getifaddrs leaves the address null for some entries.
bool is_ipv4(const sockaddr* address) {
  return address != nullptr && address->sa_family == AF_INET;
}

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

Result<std::vector<NetworkInterface>> list_network_interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return fail(std::strerror(errno));
  const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<NetworkInterface> interfaces;
  // The list has one entry per address, so an adapter with two IPv4 addresses appears twice under
  // the same name.
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (!is_ipv4(entry->ifa_addr)) continue;
    NetworkInterface item;
    item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.address = from_sockaddr(entry->ifa_addr);
    // Without an IPv4 netmask the field stays 0.0.0.0.
    if (is_ipv4(entry->ifa_netmask)) item.netmask = from_sockaddr(entry->ifa_netmask);
    // The broadcast field shares its storage with the peer address of point-to-point links; the
    // flag tells which one it holds.
    if ((entry->ifa_flags & IFF_BROADCAST) != 0 && is_ipv4(entry->ifa_broadaddr)) {
      item.broadcast = from_sockaddr(entry->ifa_broadaddr);
    }
    interfaces.push_back(std::move(item));
  }
  return interfaces;
}

std::optional<Ipv4Address> default_route_address() {
  const Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding to the wildcard address leaves the choice of source address to connect.
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::nullopt;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kRouteProbePort);
  if (::inet_pton(AF_INET, kRouteProbeTarget, &target.sin_addr) != 1) return std::nullopt;
  // For a datagram socket this only fixes the peer and makes the kernel pick a route and local
  // address, which getsockname then reads.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::nullopt;
  }
  return from_sockaddr(reinterpret_cast<const sockaddr*>(&local));
}

std::string dotted(const Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

}  // namespace ombrelin::os
