// SPDX-License-Identifier: MIT
#pragma once
// A host on the loopback interface that answers whatever the fuzzer gives it: each connection
// gets the current reply, written in pieces of a chosen size, and is then closed. The code under
// test reads that reply from a real socket, as it reads one from a LAN host.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "os/socket.h"

namespace ombrelin::fuzzing {

class LoopbackHost {
 public:
  LoopbackHost() {
    os::ignore_sigpipe();
    auto bound = os::Listener::bind_tcp("127.0.0.1", 0, {});
    if (!bound) std::abort();
    listener_.emplace(std::move(*bound));
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHost() {
    stopping_ = true;
    listener_->shutdown();
    thread_.join();
  }
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  std::uint16_t port() const { return listener_->port(); }

  // The reply of the next connection.
  void answer_next_with(std::string reply, std::size_t piece) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    piece_ = piece == 0 ? 1 : piece;
  }

 private:
  void serve() {
    while (true) {
      auto connection = listener_->accept();
      if (!connection) {
        if (stopping_) return;
        continue;
      }
      std::string reply;
      std::size_t piece = 1;
      {
        const std::lock_guard lock(mutex_);
        reply = reply_;
        piece = piece_;
      }
      read_request(*connection);
      for (std::size_t at = 0; at < reply.size(); at += piece) {
        if (!connection->send_all(std::string_view(reply).substr(at, piece))) break;
      }
      connection->shutdown_write();
    }
  }

  // Reads what the client sent before answering, so the answer is never taken for a reset.
  static void read_request(os::Socket& connection) {
    std::array<char, 4096> buffer{};
    (void)connection.receive_within(buffer, std::chrono::milliseconds(50));
  }

  std::optional<os::Listener> listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string reply_;
  std::size_t piece_ = 1;
};

}  // namespace ombrelin::fuzzing
