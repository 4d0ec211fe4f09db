// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "http_server/request_reader.h"
#include "http_server/service.h"
#include "platform/socket.h"
#include "state/result.h"

namespace ombrelin::http {

struct ListenerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 38888;
  int backlog = 128;
  // Connections served at once; one beyond this is closed unread.
  std::size_t max_connections = 256;
  // Each wait for data, and each send, gives up after this long.
  std::chrono::milliseconds socket_timeout{10'000};
  // After a failed accept, before the next one.
  std::chrono::milliseconds accept_retry_delay{100};
  RequestLimits limits;
  // Told the bound port once the listener is up (tests bind port 0).
  std::function<void(std::uint16_t port)> on_listening;
  // Runs one connection's work on a thread of its own; may throw when no thread can be started.
  std::function<void(std::function<void()> work)> start_thread = [](std::function<void()> work) {
    std::thread(std::move(work)).detach();
  };
};

// The peer service: binds, then accepts and serves one request per connection, each on its own
// thread, until `stop` is requested; then it ends the connections still open and returns once
// their threads are done. Returns an error only when binding failed (logged).
Status run_http_listener(ServiceContext& service, const ListenerOptions& options = {},
                         std::stop_token stop = {});

// Reads one request from an accepted socket, routes it and writes the reply; the error of a
// failed route (the caller logs it and closes the socket). A request that cannot be read is
// dropped without a reply and is no error.
Status handle_connection(ServiceContext& service, platform::Socket& socket,
                         const ListenerOptions& options);

}  // namespace ombrelin::http
