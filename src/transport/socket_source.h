// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/socket.h"
#include "transport/request_reader.h"

namespace ombrelin::http {

// Request bytes from a connected socket. Each receive waits until the reader's deadline, and
// never longer than `longest_wait` for one receive.
class SocketSource : public ByteSource {
 public:
  SocketSource(platform::Socket& socket, std::chrono::milliseconds longest_wait)
      : socket_(socket), longest_wait_(longest_wait) {}

  Result<std::size_t> receive(std::span<char> buffer, Clock::time_point deadline) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return socket_.receive_within(
        buffer, std::clamp(left, std::chrono::milliseconds(1),
                           std::max(longest_wait_, std::chrono::milliseconds(1))));
  }

 private:
  platform::Socket& socket_;
  std::chrono::milliseconds longest_wait_;
};

}  // namespace ombrelin::http
