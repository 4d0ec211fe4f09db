// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "http_server/service.h"
#include "state/result.h"
#include "transport/request_reader.h"

namespace ombrelin::http {

struct ListenerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 38888;
  int backlog = 1024;
  // Connections served at once, and by one source address; see transport/slot_policy.h.
  std::size_t max_connections = 256;
  std::size_t max_per_address = 32;
  std::size_t loop_threads = 2;
  // Routes that wait (pairing, face-to-face, downloads) run on at most this many workers.
  std::size_t max_workers = 64;
  // Each send of a reply gives up after this long.
  std::chrono::milliseconds send_timeout{10'000};
  // Reading one request ends after this long, however it progresses.
  std::chrono::milliseconds request_deadline{std::chrono::minutes(10)};
  // After a failed accept, before the next one.
  std::chrono::milliseconds accept_retry_delay{100};
  RequestLimits limits;
  // Told the bound port once the listener is up (tests bind port 0).
  std::function<void(std::uint16_t port)> on_listening;
};

// The peer service: binds, then serves one request per connection until `stop` is requested;
// then it ends the connections still open and returns once their routes are done. Returns an
// error only when binding failed (logged).
Status run_http_listener(ServiceContext& service, const ListenerOptions& options = {},
                         std::stop_token stop = {});

}  // namespace ombrelin::http
