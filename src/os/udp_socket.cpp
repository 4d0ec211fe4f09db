// SPDX-License-Identifier: MIT
#include "os/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ombrelin::os {
namespace {

// Wraps the system calls for IPv4 datagrams so that failures come back as values. Addresses move
// between their array form and sockaddr_in at the edges; only the port changes byte order, since
// the address bytes are kept in network order throughout. A socket is bound first, options and
// time-outs are then set on it, and sends and receives are repeated when a signal interrupts them.
// errno has to be read straight after the failed call, before anything else can change it.
Failure errno_failure() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out");
  return fail(std::strerror(errno));
}

sockaddr_in to_sockaddr(const UdpEndpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), endpoint.address.size());
  return address;
}

UdpEndpoint from_sockaddr(const sockaddr_in& address) {
  UdpEndpoint endpoint;
  std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, endpoint.address.size());
  endpoint.port = ntohs(address.sin_port);
  return endpoint;
}

}  // namespace

// inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  const std::string copy(text);
  in_addr parsed{};
  if (::inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return std::nullopt;
  Ipv4Address address{};
  std::memcpy(address.data(), &parsed.s_addr, address.size());
  return address;
}

Result<UdpSocket> UdpSocket::bind(std::string_view ipv4, std::uint16_t port) {
  const auto address = parse_ipv4(ipv4);
  if (!address) return fail("invalid IPv4 address: " + std::string(ipv4));
  FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno_failure();
  const sockaddr_in bound = to_sockaddr({*address, port});
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    return errno_failure();
  }
  return UdpSocket(std::move(fd));
}

Status UdpSocket::set_broadcast(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
    return errno_failure();
  }
  return {};
}

Status UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder goes in as microseconds: 1500 ms becomes 1 s and 500000 us. A time-out of zero
  // makes receives wait without limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return errno_failure();
  }
  return {};
}

Result<Datagram> UdpSocket::receive_from(std::span<char> buffer) {
  sockaddr_in source{};
  socklen_t length = sizeof source;
  ssize_t got = 0;
  // EINTR means that a signal came before any data, so the wait starts again, with the full
  // time-out.
  do {
    got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                     reinterpret_cast<sockaddr*>(&source), &length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno_failure();
  return Datagram{static_cast<std::size_t>(got), from_sockaddr(source)};
}

Status UdpSocket::send_to(std::string_view bytes, const UdpEndpoint& destination) {
  const sockaddr_in address = to_sockaddr(destination);
  ssize_t sent = 0;
  do {
    sent = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno_failure();
  return {};
}

// After a bind to port 0 this tells which port the system chose; a result of 0 means that the
// query failed.
std::uint16_t UdpSocket::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void UdpSocket::shutdown() {
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace ombrelin::os
