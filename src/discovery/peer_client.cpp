// SPDX-License-Identifier: MIT
#include "discovery/peer_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <vector>

#include "os/socket.h"
#include "state/text.h"

namespace ombrelin::discovery {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Carries out one blocking HTTP exchange with a peer and turns the reply into JSON or an error
// text. The request function checks the address, fixes a deadline for the whole call, then drives
// an exchange object through connect, send, head and body in that order. Bytes that arrive behind
// the head are handed on as the start of the body. A chunked body is decoded after it has been
// received whole, and the status matters only when the body does not parse as JSON.
constexpr std::size_t kReadSize = 8192;
constexpr std::size_t kMaxHeadBytes = 65536;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Lower case because `read_head` searches a lower-cased copy of the head.
constexpr std::string_view kChunkedLine = "transfer-encoding: chunked";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Four decimal octets without leading zeros, as a socket address reader takes them.
bool is_ipv4_literal(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || error != std::errc() ||
        end != part.data() + part.size() || value > 255 || (part.size() > 1 && part[0] == '0')) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // A text without a dot still counts as one part, and five good octets reach this line too, so
  // the count decides.
  return parts == 4;
}

// The whole text must be the number: one leading plus is allowed, while empty text, trailing
// characters and values beyond 64 bits give nothing. "+1f" in base 16 gives 31.
std::optional<std::uint64_t> read_unsigned(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Why a chunk-size text is not a number, in the words of a number reader.
std::string chunk_size_fault(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "cannot parse integer from empty string";
  const bool digits_only = std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  // Called after `read_unsigned` has refused the text, so when all characters are hex digits,
  // overflow is the one reason left, as with seventeen times "f".
  return digits_only ? "number too large to fit in target type" : "invalid digit found in string";
}

struct ResponseHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

// The lines are views into `head`, so its text must outlive them. Even an empty head yields one
// (empty) line, which is why `read_head` may take `front()` without a check. Lines ending in a
// bare line feed are split as well.
std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) return lines;
    head.remove_prefix(lf + 1);
  }
}

// "HTTP/1.1 200 OK" gives 200. A missing, unreadable or too large status becomes 0, which
// `json_answer` treats like any status outside 200 to 299.
std::uint16_t status_of(std::string_view status_line) {
  const auto words = split_whitespace(status_line);
  if (words.size() < 2) return 0;
  const auto status = read_unsigned(words[1], 10);
  if (!status || *status > std::numeric_limits<std::uint16_t>::max()) return 0;
  return static_cast<std::uint16_t>(*status);
}

// Only the first Content-Length line counts; a value that does not read means no length.
std::optional<std::uint64_t> content_length_of(const std::vector<std::string_view>& lines) {
  for (const std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(trim(line.substr(0, colon))) != "content-length") continue;
    return read_unsigned(trim(line.substr(colon + 1)), 10);
  }
  return std::nullopt;
}

ResponseHead read_head(std::string_view head_bytes) {
  const std::string head = utf8_lossy(head_bytes);
  const auto lines = head_lines(head);
  // The result holds numbers and a flag, no views, so it stays valid when the local `head` is
  // destroyed.
  return ResponseHead{status_of(lines.front()), content_length_of(lines),
                      ascii_lower(head).find(kChunkedLine) != std::string::npos};
}

// Why `parse_json` refused the text. Nesting beyond the limit is told without parsing: parsing
// it whole is what the limit is there to spare.
std::string json_fault(std::string_view text) {
  if (!json_depth_within(text, kMaxJsonDepth)) return "nesting too deep";
  try {
    // Parsed a second time just to obtain the parser's message; the last return covers text that
    // the parser takes but `parse_json` refused.
    const Json parsed = Json::parse(text);
    (void)parsed;
  } catch (const std::exception& error) {
    return error.what();
  }
  return "not a JSON value";
}

// The socket time-outs take at most this many milliseconds.
constexpr milliseconds kLongestTimeout{4'294'967'295};

// One exchange on one connection, every step bounded by the step time-out and the deadline.
class Exchange {
 public:
  Exchange(milliseconds timeout, Clock::time_point deadline, std::size_t max_body)
      : timeout_(timeout), deadline_(deadline), max_body_(max_body) {}

  // Must succeed before any other step, since it puts the socket in place that sending and
  // receiving use.
  Status connect(std::string_view address, std::uint16_t port) {
    auto socket = os::connect_tcp(address, port, step_wait());
    if (!socket) return socket.failure();
    socket_ = std::move(*socket);
    (void)socket_.set_receive_timeout(timeout_);
    (void)socket_.set_send_timeout(timeout_);
    return {};
  }

  // The send time-out is set again because connecting has used up part of the deadline.
  Status send(std::string_view request) {
    (void)socket_.set_send_timeout(step_wait());
    return socket_.send_all(request);
  }

  // Appends what one receive gives; 0 when the peer closed the stream.
  Result<std::size_t> receive_into(std::string& buffer) {
    if (Clock::now() >= deadline_) return deadline_failure();
    std::array<char, kReadSize> chunk{};
    auto got = socket_.receive_within(chunk, step_wait());
    // A receive cut short by the deadline fails like a step time-out; looking at the clock again
    // lets the caller see the real reason.
    if (!got) return Clock::now() >= deadline_ ? deadline_failure() : got.failure();
    buffer.append(chunk.data(), *got);
    return *got;
  }

  // Returns the head without its closing blank line and puts what followed it into `rest`, because
  // one receive may bring the head and the start of the body together.
  Result<std::string> receive_head(std::string& rest) {
    std::string buffer;
    while (true) {
      auto got = receive_into(buffer);
      if (!got) return got.failure();
      // The whole buffer is searched after each receive, so an end mark split over two receives is
      // still found.
      if (const std::size_t end = buffer.find(kHeadEnd); end != std::string::npos) {
        rest = buffer.substr(end + kHeadEnd.size());
        buffer.resize(end);
        return buffer;
      }
      // Tested after the search, so the limit stops a head whose end has not shown yet; one
      // completed by the latest receive is accepted even if it runs slightly past 65536 bytes.
      if (buffer.size() > kMaxHeadBytes) return fail("response headers too large");
      if (*got == 0) return fail("connection closed before response headers");
    }
  }

  Result<std::string> receive_body(const ResponseHead& head, std::string body) {
    if (head.content_length) {
      // Refused on the declared number alone, before more is read. The check also comes ahead of
      // the conversion to `size_t`.
      if (*head.content_length > max_body_) return body_too_large();
      const auto length = static_cast<std::size_t>(*head.content_length);
      while (body.size() < length) {
        auto got = receive_into(body);
        if (!got) return got.failure();
        // A peer that closes early leaves a body shorter than declared; it is passed on as it is,
        // and the JSON reader judges it.
        if (*got == 0) break;
      }
      // The last receive, or the bytes that came with the head, may reach past the declared
      // length.
      if (body.size() > length) body.resize(length);
      return body;
    }
    const bool chunked = head.chunked;
    // Each pass looks for the last chunk only in what is new, plus the few bytes it may straddle.
    std::size_t searched = 0;
    while (!chunked || body.find(kLastChunk, searched) == std::string::npos) {
      // The mark has 5 bytes, so up to 4 of them may already be at the end. With 100 bytes held,
      // the next search starts at 96.
      searched = body.size() < kLastChunk.size() ? 0 : body.size() - kLastChunk.size() + 1;
      if (body.size() > max_body_) return body_too_large();
      auto got = receive_into(body);
      if (!got) {
        // Without framing the body ends where reading ends, the deadline included.
        if (chunked) return got.failure();
        break;
      }
      if (*got == 0) break;
    }
    // The loop tests the size before it receives, so the bytes of the final receive are measured
    // here.
    if (body.size() > max_body_) return body_too_large();
    return body;
  }

 private:
  milliseconds step_wait() const {
    // Rounded up, so a wait cut short by the deadline ends at or after it.
    const auto left = std::chrono::ceil<milliseconds>(deadline_ - Clock::now());
    // Past the deadline this still gives 1 ms rather than zero or a negative wait. `clamp` needs
    // its lower bound not above its upper one, which holds because `http_request_json` raises the
    // time-out to at least 1 ms.
    return std::clamp(left, milliseconds(1), timeout_);
  }
  static Failure deadline_failure() { return fail("deadline exceeded"); }
  static Failure body_too_large() { return fail("response body too large"); }

  milliseconds timeout_;
  Clock::time_point deadline_;
  std::size_t max_body_;
  os::Socket socket_;
};

Result<Json> json_answer(std::uint16_t status, std::string_view body) {
  // Parsing comes before the status check, so a peer's JSON error object reaches the caller as an
  // answer even with status 500.
  if (auto value = parse_json(body)) return std::move(*value);
  if (status >= 200 && status <= 299) return fail("invalid json response: " + json_fault(body));
  return fail("http status " + std::to_string(status));
}

}  // namespace

Result<Json> http_request_json(std::string_view address, std::uint16_t port,
                               std::chrono::milliseconds timeout, std::string_view request,
                               const PeerCallLimits& limits) {
  if (!is_ipv4_literal(address)) return fail("invalid address: invalid socket address syntax");
  // Any time-out a caller passes stays within what the clock arithmetic can hold.
  timeout = std::clamp(timeout, milliseconds(1), kLongestTimeout);
  // A `timeout` of 3000 ms without a given deadline allows 6000 ms for the whole call. The
  // time-out is clamped first so that doubling it cannot overflow, and the upper bound is twice
  // the longest step, so the default is not cut.
  const auto deadline =
      Clock::now() + std::clamp(limits.deadline.value_or(2 * timeout), milliseconds(1),
                                2 * kLongestTimeout);
  Exchange exchange(timeout, deadline, limits.max_body_bytes);
  if (auto connected = exchange.connect(address, port); !connected) return connected.failure();
  if (auto sent = exchange.send(request); !sent) return sent.failure();
  std::string rest;
  auto head_bytes = exchange.receive_head(rest);
  if (!head_bytes) return head_bytes.failure();
  const ResponseHead head = read_head(*head_bytes);
  auto body = exchange.receive_body(head, std::move(rest));
  if (!body) return body.failure();
  if (head.chunked) {
    auto decoded = decode_chunked_body(*body);
    if (!decoded) return decoded.failure();
    return json_answer(head.status, *decoded);
  }
  return json_answer(head.status, *body);
}

// For "3\r\nabc\r\n0\r\n" the size line ends at 1, the data starts at 3 and the next chunk at 3 +
// 3 + 2 = 8, where the size 0 ends the loop with "abc".
Result<std::string> decode_chunked_body(std::string_view body) {
  std::string output;
  std::size_t position = 0;
  while (true) {
    if (body.size() - position < 2) return fail("invalid chunked body");
    const std::size_t line_end = body.find("\r\n", position);
    if (line_end == std::string_view::npos) return fail("invalid chunked body");
    std::string line = utf8_lossy(body.substr(position, line_end - position));
    // Cuts off a chunk extension; without a semicolon `find` gives the largest `size_t`, and the
    // minimum keeps the whole line.
    line.resize(std::min(line.find(';'), line.size()));
    const std::string_view size_text = trim(line);
    const auto size = read_unsigned(size_text, 16);
    if (!size) return fail("invalid chunk size: " + chunk_size_fault(size_text));
    // The output is returned as soon as size 0 is read, so nothing behind that line is looked at.
    if (*size == 0) return output;
    const std::size_t data_start = line_end + 2;
    // Compared by what is left, so a huge size cannot wrap the sum around.
    if (*size > body.size() - data_start) return fail("truncated chunked body");
    const auto length = static_cast<std::size_t>(*size);
    output.append(body.substr(data_start, length));
    // Two bytes must follow the data, or `position` would pass the end of the body and the
    // subtraction at the top of the loop would wrap around.
    if (body.size() - data_start - length < 2) return fail("invalid chunked body");
    position = data_start + length + 2;
  }
}

// "Connection: close" matters to `receive_body`: a reply with neither a length nor chunks ends
// when the peer closes the stream, and otherwise would be held until a time-out.
std::string peer_get_request(std::string_view path, std::string_view address, std::uint16_t port) {
  std::string request = "GET ";
  request += path;
  request += " HTTP/1.1\r\nHost: ";
  request += address;
  request += ':';
  request += std::to_string(port);
  request += "\r\nConnection: close\r\nAccept: application/json\r\n\r\n";
  return request;
}

}  // namespace ombrelin::discovery
