// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http_server/listener.h"
#include "os/socket.h"

namespace ombrelin::http {

using namespace std::chrono_literals;

// Runs the service on a loopback port on a thread of its own; stops it when it goes.
class RunningListener {
 public:
  RunningListener(ServiceContext& service, ListenerOptions options) {
    options.address = "127.0.0.1";
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto bound_port = bound->get_future();
    options.on_listening = [bound, told](std::uint16_t port) {
      if (!told->exchange(true)) bound->set_value(port);
    };
    auto run = std::make_shared<std::promise<Status>>();
    result_ = run->get_future();
    thread_ = std::jthread([&service, options, run, bound, told](std::stop_token stop) {
      Status result = run_http_listener(service, options, stop);
      if (!told->exchange(true)) bound->set_value(0);
      run->set_value(std::move(result));
    });
    if (bound_port.wait_for(5s) == std::future_status::ready) port_ = bound_port.get();
  }

  std::uint16_t port() const { return port_; }

  // Stops the service; true when it returned within a few seconds.
  bool stop() {
    thread_.request_stop();
    return result_.wait_for(5s) == std::future_status::ready;
  }

  // The listener's result once it has ended (a bind failure ends it at once).
  Status result() {
    if (result_.wait_for(5s) != std::future_status::ready) return fail("still running");
    return result_.get();
  }

 private:
  std::uint16_t port_ = 0;
  std::future<Status> result_;
  std::jthread thread_;
};

inline os::Socket connect_to(std::uint16_t port) {
  auto socket = os::connect_tcp("127.0.0.1", port, 2s);
  EXPECT_TRUE(socket) << socket.error();
  return socket ? std::move(*socket) : os::Socket();
}

// Everything the service sends until it closes; "" when it closes without a reply.
inline std::string read_to_end(os::Socket& socket) {
  std::string received;
  char buffer[4096];
  while (true) {
    auto got = socket.receive_within(buffer, 5s);
    if (!got) {
      ADD_FAILURE() << "no end of reply: " << got.error();
      return received;
    }
    if (*got == 0) return received;
    received.append(buffer, *got);
  }
}

inline std::string exchange(std::uint16_t port, std::string_view request) {
  os::Socket socket = connect_to(port);
  if (!socket.valid()) return {};
  (void)socket.send_all(request);
  return read_to_end(socket);
}

}  // namespace ombrelin::http
