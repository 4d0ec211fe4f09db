// SPDX-License-Identifier: MIT
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "state/result.h"

namespace ombrelin::os {

// One short request to a host: connect, send the bytes, read until the host closes.
struct ProbeRequest {
  std::string ip;  // IPv4 literal
  std::uint16_t port = 0;
  std::string bytes;
};

struct ProbeLimits {
  std::size_t parallel = 64;                    // connections open at once
  std::chrono::milliseconds step_timeout{350};  // connect, and each wait for the next bytes
  std::chrono::milliseconds deadline{700};      // the whole of one request
  std::size_t max_response_bytes = 64 * 1024;
  // The system's poll; a test gives one that fails.
  int (*poll)(pollfd*, nfds_t, int) = ::poll;
};

// Called on the prober's thread as each request ends, in the order they end: the request's
// index and everything the host sent (once it closed, or once it fell silent after sending
// something), or why nothing usable came.
using ProbeDone = std::function<void(std::size_t index, Result<std::string> response)>;

// Runs every request on non-blocking sockets from the calling thread, at most `parallel` at once;
// returns when all have ended. Should waiting fail, every request not ended yet ends with that
// failure, so each is still reported once.
void run_probes(std::span<const ProbeRequest> requests, const ProbeLimits& limits,
                const ProbeDone& done);

}  // namespace ombrelin::os
