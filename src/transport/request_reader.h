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

#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

using Clock = std::chrono::steady_clock;

// Where request bytes come from for the pulling reader: a socket, a string in tests and the
// fuzzer. (The event-driven server pushes bytes into a RequestParser instead.)
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // One receive of at most `buffer.size()` bytes, waiting no later than `deadline`; 0 means the
  // peer closed. A time-out or any other receive failure is an error.
  virtual Result<std::size_t> receive(std::span<char> buffer, Clock::time_point deadline) = 0;
};

// Watches the body of a request while it arrives (the chunk upload's cancel test and receive
// progress). Not called for chunked bodies, nor once a body is being dropped.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  // Once, with the count of body bytes that arrived together with the header section.
  virtual void started(std::size_t bytes) = 0;
  // After each further receive; an error ends the request.
  virtual Status received(std::size_t bytes) = 0;
  // Asked after each receive: true reads the rest of the declared body off and drops it, so the
  // route can still answer (the request arrives with `body_dropped`). No more calls follow.
  virtual bool dropping() const { return false; }
};

// Chooses an observer for a request once its header section is parsed; nullptr for none.
using ObserverFactory = std::function<std::unique_ptr<BodyObserver>(const HttpRequest& head)>;

// What the reader does with a request's body, chosen once its header section is parsed.
struct BodyPlan {
  std::unique_ptr<BodyObserver> observer;  // nullptr for none
  // A body that grows past this many bytes is read off to its end without being kept.
  std::size_t keep_at_most = SIZE_MAX;
  // Asked before the memory kept for the body grows, with the bytes it would hold then in all;
  // false reads the rest off without keeping it.
  std::function<bool(std::size_t bytes)> grow;
};
using BodyPlanner = std::function<BodyPlan(const HttpRequest& head)>;

// The plan that only watches the body with the factory's observer.
BodyPlanner observing(ObserverFactory observe);

// Why a body was read off without being kept.
enum class Dropped {
  no,
  by_observer,  // the observer asked for it (a cancelled chunk upload)
  over_limit,   // it grew past the plan's `keep_at_most`
  no_room,      // the plan's `grow` refused more memory
};

// The largest request body the peer service reads (exactly this much is accepted).
inline constexpr std::size_t kMaxBodyBytes = 20 * 1024 * 1024;

struct RequestLimits {
  std::size_t read_size = 256 * 1024;
  // The blank line that ends the header section must end within this many bytes.
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_body_bytes = kMaxBodyBytes;
  // A chunk-size line longer than this is refused.
  std::size_t max_chunk_line_bytes = 4 * 1024;
  // The header section must be complete within this time of its first byte (and the first byte
  // must come within this time of the start).
  std::chrono::milliseconds header_deadline{10'000};
  // After the header section, every window of this length must bring `body_window_bytes` body
  // bytes, or the rest of the body when less is missing.
  std::chrono::milliseconds body_window{10'000};
  std::size_t body_window_bytes = 8 * 1024;
  // Room kept ahead of the body bytes that arrived; a declared length never reserves more.
  std::size_t body_reserve_ahead = 1024 * 1024;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The errors of reading a request, which the services drop without a reply.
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

// Reads one request from bytes pushed into it as they arrive, without ever waiting itself. It
// keeps what arrived and little more: a declared length reserves at most `body_reserve_ahead`
// beyond the bytes that came, or twice those bytes when that is more, a chunked body is decoded as
// it arrives, and the body is handed over without a copy.
class RequestParser {
 public:
  enum class State { reading, complete, failed };

  RequestParser(const RequestLimits& limits, std::string peer_ip, BodyPlanner plan = {},
                Clock::time_point started = Clock::now());
  ~RequestParser();
  RequestParser(RequestParser&&) noexcept;
  RequestParser& operator=(RequestParser&&) noexcept;

  // Takes the bytes of one receive that came at `now`.
  State feed(std::string_view bytes, Clock::time_point now);
  // The peer closed its side: a body by declared length ends short, anything else fails.
  State feed_end();
  // When the read fails unless more bytes come first.
  Clock::time_point deadline() const;
  // Fails the request now when its deadline has passed.
  State check_deadline(Clock::time_point now);

  State state() const;
  bool head_complete() const;
  std::size_t body_bytes() const;
  // Whether, and why, the body is being read off without being kept.
  Dropped dropped() const;
  const std::string& error() const;
  // The request once complete (the parser is spent afterwards).
  HttpRequest take_request();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads one request by pulling from `source`: the header section, then the body by
// Content-Length or chunked encoding.
Result<HttpRequest> read_request(ByteSource& source, std::string peer_ip,
                                 const RequestLimits& limits = {},
                                 const ObserverFactory& observe = {});

}  // namespace ombrelin::http
