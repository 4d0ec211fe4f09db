// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/json.h"
#include "state/result.h"

namespace ombrelin::discovery {

// What one exchange with a peer may cost at most, beyond the time-out of each single step.
struct PeerCallLimits {
  // The whole call, from connect to the last byte; twice the step time-out when not given, so a
  // peer that trickles its reply cannot hold the caller for ever.
  std::optional<std::chrono::milliseconds> deadline;
  // Peer replies are small JSON objects; a body (declared, chunked or read to the end) above this
  // fails the call.
  std::size_t max_body_bytes = std::size_t{4} << 20;
};

// One short JSON exchange with a peer's service: a new TCP connection to `address` (an IPv4
// literal) and `port`, the prepared request bytes sent whole, one HTTP/1.1 response read. Any
// body that is JSON is the answer, whatever the status; an error text means no JSON answer came.
// `timeout` bounds the connect and each single send or receive. Blocks the caller.
Result<Json> http_request_json(std::string_view address, std::uint16_t port,
                               std::chrono::milliseconds timeout, std::string_view request,
                               const PeerCallLimits& limits = {});

// The data of a chunked body, trailers ignored.
Result<std::string> decode_chunked_body(std::string_view body);

// The GET request text the peer queries send: no body, the connection closed after the reply.
std::string peer_get_request(std::string_view path, std::string_view address, std::uint16_t port);

}  // namespace ombrelin::discovery
