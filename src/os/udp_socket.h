// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "os/file_descriptor.h"
#include "os/network_interfaces.h"
#include "state/result.h"

namespace ombrelin::os {

struct UdpEndpoint {
  Ipv4Address address{};
  std::uint16_t port = 0;
};

// One received datagram: how many bytes of the buffer it filled, and where it came from.
struct Datagram {
  std::size_t size = 0;
  UdpEndpoint source;
};

// An IPv4 UDP socket; closed when it goes out of scope.
class UdpSocket {
 public:
  // Binds an IPv4 address ("0.0.0.0", "127.0.0.1") and port (0 picks a free port), without any
  // socket option.
  static Result<UdpSocket> bind(std::string_view ipv4, std::uint16_t port);

  Status set_broadcast(bool on);
  Status set_receive_timeout(std::chrono::milliseconds timeout);

  // One datagram of at most `buffer.size()` bytes (a longer one is cut). A time-out is the error
  // "timed out"; after `shutdown` an empty datagram may come back, so the caller checks why it
  // stopped.
  Result<Datagram> receive_from(std::span<char> buffer);
  Status send_to(std::string_view bytes, const UdpEndpoint& destination);

  std::uint16_t port() const;
  // Makes a blocked receive return; used to stop a serving thread.
  void shutdown();

 private:
  explicit UdpSocket(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// The dotted IPv4 literal as an address; nothing for any other text.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

}  // namespace ombrelin::os
