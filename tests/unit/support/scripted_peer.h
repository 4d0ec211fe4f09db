// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"

namespace ombrelin::testing {

// A peer on a loopback port that answers each connection, in turn, with the next scripted reply
// and keeps every request it read (head and Content-Length body).
class ScriptedPeer {
 public:
  struct Reply {
    std::string bytes;
    // Sends one byte per pace instead of all at once, until the client leaves.
    std::chrono::milliseconds pace{0};
    // Leaves the connection open after the reply until the client closes it.
    bool keep_open = false;
    // Sends nothing at all.
    bool silent = false;
  };

  explicit ScriptedPeer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    auto bound = os::Listener::bind_tcp("127.0.0.1", 0, {});
    if (!bound) throw std::runtime_error(bound.error());
    listener_.emplace(std::move(*bound));
    server_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    stopping_ = true;
    listener_->shutdown();
    server_.join();
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return listener_->port(); }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (const Reply& reply : replies_) {
      auto socket = listener_->accept();
      if (!socket || stopping_) return;
      record(read_request(*socket));
      answer(*socket, reply);
    }
  }

  static std::string read_request(os::Socket& socket) {
    std::string request;
    char buffer[4096];
    while (true) {
      const std::size_t head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        const std::size_t length =
            at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        if (request.size() >= head_end + 4 + length) return request;
      }
      auto got = socket.receive_within(buffer, std::chrono::seconds(2));
      if (!got || *got == 0) return request;
      request.append(buffer, *got);
    }
  }

  void answer(os::Socket& socket, const Reply& reply) {
    if (reply.pace.count() > 0) {
      for (const char byte : reply.bytes) {
        if (stopping_ || !socket.send_all(std::string_view(&byte, 1))) return;
        std::this_thread::sleep_for(reply.pace);
      }
    } else if (!reply.silent) {
      (void)socket.send_all(reply.bytes);
    }
    if (!reply.keep_open && !reply.silent) return;
    char buffer[256];
    while (!stopping_) {
      auto got = socket.receive_within(buffer, std::chrono::milliseconds(20));
      if (got && *got == 0) return;
      if (!got && got.error() != "timed out") return;
    }
  }

  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  std::vector<Reply> replies_;
  std::optional<os::Listener> listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread server_;
};

}  // namespace ombrelin::testing
