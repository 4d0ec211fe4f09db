// SPDX-License-Identifier: MIT
#include "os/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace ombrelin::os {

Result<AddressWatch> AddressWatch::open() {
  // The socket must not block, because drain() reads until nothing is left and would otherwise
  // hang on the last read.
  FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd) return fail(std::strerror(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Binding joins these two groups; changes to IPv6 addresses are not among them.
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return fail(std::strerror(errno));
  }
  return AddressWatch(std::move(fd));
}

bool AddressWatch::wait_for_change(std::chrono::milliseconds timeout) {
  pollfd waiting{fd_.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  // A time-out and a failed poll both read as no change.
  if (ready <= 0) return false;
  drain();
  return true;
}

// The messages only say that something changed; what changed is read from the system afresh.
void AddressWatch::drain() {
  std::array<char, 8192> buffer{};
  // A message longer than the buffer is cut off, which does no harm as the content is thrown away.
  while (::recv(fd_.get(), buffer.data(), buffer.size(), 0) > 0) {
  }
}

}  // namespace ombrelin::os
