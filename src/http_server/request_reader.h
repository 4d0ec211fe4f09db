// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "http_server/http_request.h"
#include "state/result.h"

namespace ombrelin::http {

using Clock = std::chrono::steady_clock;

// Where request bytes come from: a socket in the service, a string in tests and the fuzzer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // One receive of at most `buffer.size()` bytes, waiting no later than `deadline`; 0 means the
  // peer closed. A time-out or any other receive failure is an error.
  virtual Result<std::size_t> receive(std::span<char> buffer, Clock::time_point deadline) = 0;
};

// Watches the body of a request while it arrives (the chunk upload's cancel test and receive
// progress). Not called for chunked bodies.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  // Once, with the count of body bytes that arrived together with the header section.
  virtual void started(std::size_t bytes) = 0;
  // After each further receive; an error ends the request.
  virtual Status received(std::size_t bytes) = 0;
};

// Chooses an observer for a request once its header section is parsed; nullptr for none.
using ObserverFactory = std::function<std::unique_ptr<BodyObserver>(const HttpRequest& head)>;

struct RequestLimits {
  std::size_t read_size = 256 * 1024;
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_body_bytes = 20 * 1024 * 1024;
  // A chunk-size line longer than this is refused.
  std::size_t max_chunk_line_bytes = 4 * 1024;
  // The header section must be complete within this time of the first receive...
  std::chrono::milliseconds header_deadline{30'000};
  // ...and the body must keep at least this average rate after a grace period.
  std::chrono::milliseconds body_grace{30'000};
  std::size_t min_body_bytes_per_second = 8 * 1024;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The errors of reading a request, which the service drops without a reply.
namespace read_error {
inline constexpr std::string_view kHeadersTooLarge = "headers too large";
inline constexpr std::string_view kClosedBeforeHeaders = "connection closed before headers";
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kInvalidChunkedBody = "invalid chunked body";
inline constexpr std::string_view kTruncatedChunkedBody = "truncated chunked body";
inline constexpr std::string_view kInvalidChunkSize = "invalid chunk size: ";
inline constexpr std::string_view kTooSlow = "request too slow";
}  // namespace read_error

// Parses the header section (the bytes before the blank line): request line, query and headers.
HttpRequest parse_head(std::string_view head);

// Reads one request: the header section, then the body by Content-Length or chunked encoding.
Result<HttpRequest> read_request(ByteSource& source, std::string peer_ip,
                                 const RequestLimits& limits = {},
                                 const ObserverFactory& observe = {});

}  // namespace ombrelin::http
