// SPDX-License-Identifier: MIT
#include "http_server/request_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "state/text.h"

namespace ombrelin::http {
namespace {

// read_header_section returns where this mark begins, and read_request adds its four bytes to find
// the start of the body.
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kChunkLineTooLong = "invalid chunk size: line too long";

// The digit's value from 0 to 15, or -1 for any other character, which url_decode uses to tell a
// real escape from a plain percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty pieces are skipped and a repeated key keeps its last value: "a=1&&b&a=2" gives a = "2" and
// b = "".
void parse_query(std::string_view query, std::map<std::string, std::string>& into) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first '=' separates, so "k=a=b" gives k the value "a=b". Splitting comes before
    // decoding, so an escaped '&' or '=' stays part of its key or value.
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    into.insert_or_assign(url_decode(key), url_decode(value));
  }
}

// Reads from the source with deadlines, keeping the undecoded bytes in one buffer.
class Reader {
 public:
  // The source and the limits are kept by reference and must outlive the reader.
  Reader(ByteSource& source, const RequestLimits& limits)
      : source_(source),
        limits_(limits),
        scratch_(std::make_unique_for_overwrite<char[]>(limits.read_size)) {}

  // The functions below keep offsets into this text across receives, not views, because an append
  // may move its bytes.
  std::string buffer;

  // Appends one receive of at most `want` bytes (capped at the read size); 0 means the peer
  // closed. Receives go through one scratch block, so nothing is zero-filled per receive.
  Result<std::size_t> receive_more(std::size_t want, Clock::time_point deadline) {
    // Checked before every receive, so a peer that trickles bytes is stopped at the deadline even
    // if each single receive succeeds.
    if (limits_.now() >= deadline) return fail(std::string(read_error::kTooSlow));
    auto got = source_.receive(std::span<char>(scratch_.get(), std::min(want, limits_.read_size)),
                               deadline);
    if (got) buffer.append(scratch_.get(), *got);
    return got;
  }

  // The whole seconds and the remainder are computed apart, so that `bytes` itself is never
  // multiplied by 1000. At a rate of 3000, 10000 bytes give 3 * 1000 + 1000 * 1000 / 3000 = 3333
  // ms on top of the grace. A rate of zero counts as 1, which avoids a division by zero.
  Clock::time_point body_deadline(Clock::time_point body_start, std::size_t bytes) const {
    const auto rate = std::max<std::size_t>(limits_.min_body_bytes_per_second, 1);
    const auto allowance =
        std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
    return body_start + limits_.body_grace + allowance;
  }

 private:
  ByteSource& source_;
  const RequestLimits& limits_;
  std::unique_ptr<char[]> scratch_;
};

// Returns the offset of the blank line. Bytes received after it stay in the buffer as the
// beginning of the body. One deadline covers the whole section, however many receives it takes.
Result<std::size_t> read_header_section(Reader& reader, const RequestLimits& limits) {
  const Clock::time_point deadline = limits.now() + limits.header_deadline;
  std::size_t searched = 0;
  while (true) {
    auto got = reader.receive_more(limits.read_size, deadline);
    if (!got) return got.failure();
    if (*got == 0) return fail(std::string(read_error::kClosedBeforeHeaders));
    // The blank line may straddle two receives.
    const std::size_t from = searched >= 3 ? searched - 3 : 0;
    // After 100 searched bytes the search resumes at 97, where a mark with three bytes already
    // received would begin.
    const std::size_t found = reader.buffer.find(kBlankLine, from);
    if (found != std::string::npos) return found;
    searched = reader.buffer.size();
    // Tested only once the search has failed, because a buffer that holds the blank line may also
    // hold body bytes, which do not count as headers.
    if (reader.buffer.size() > limits.max_header_bytes) {
      return fail(std::string(read_error::kHeadersTooLarge));
    }
  }
}

// Decodes the chunks from offset `start` into one text. Each round reads a size line, waits for
// the data and its line end, and moves on; a chunk of size zero ends the body.
Result<std::string> read_chunked_body(Reader& reader, std::size_t start,
                                      const RequestLimits& limits) {
  const Clock::time_point body_start = limits.now();
  std::string body;
  // The offset of the next undecoded byte in the buffer.
  std::size_t at = start;
  // Receives until `ready` holds. The deadline is worked out anew from the same start with the
  // total expected so far, so each chunk adds time for its own size while the grace is granted
  // once.
  const auto need = [&](auto ready, std::size_t expected) -> Status {
    while (!ready()) {
      auto got = reader.receive_more(limits.read_size, reader.body_deadline(body_start, expected));
      if (!got) return got.failure();
      if (*got == 0) return fail(std::string(read_error::kTruncatedChunkedBody));
    }
    return {};
  };
  while (true) {
    std::size_t line_end = std::string::npos;
    auto line_ready = [&] {
      line_end = reader.buffer.find(kLineEnd, at);
      // A line as long as the cap may still end when its CR has arrived without its LF.
      return line_end != std::string::npos ||
             reader.buffer.size() - at > limits.max_chunk_line_bytes + 1;
    };
    // The wait also ends when the line is too long, so the peer cannot keep it going by never
    // sending a line end.
    if (auto ready = need(line_ready, body.size() + limits.max_chunk_line_bytes); !ready) {
      return ready.failure();
    }
    // With a cap of 10, ten characters and a CR make 11 bytes and the wait goes on; a twelfth byte
    // without a line end is refused here. The second test catches a long line that arrived whole.
    if (line_end == std::string::npos || line_end - at > limits.max_chunk_line_bytes) {
      return fail(std::string(kChunkLineTooLong));
    }
    // Anything after a ';' is a chunk extension and is dropped: "1A;x=y" is read as 1A, which is
    // 26 bytes.
    const std::string line = utf8_lossy(std::string_view(reader.buffer).substr(at, line_end - at));
    const std::string_view size_text = trim(std::string_view(line).substr(0, line.find(';')));
    auto size = parse_unsigned(size_text, 16);
    if (!size) return fail(std::string(read_error::kInvalidChunkSize) + size.error());
    // Returns at once, without reading trailers or the closing line end.
    if (*size == 0) return body;
    // Subtracting is sound because `body` never grows past the cap, and it keeps a huge size from
    // wrapping around as a sum would. The offsets computed below rely on this bound.
    if (*size > limits.max_body_bytes - body.size()) {
      return fail(std::string(read_error::kBodyTooLarge));
    }
    const std::size_t data_start = line_end + kLineEnd.size();
    const std::size_t data_end = data_start + *size;
    // Waits for the line end after the data too, so that the comparison below has both its bytes.
    auto data_ready = [&] { return reader.buffer.size() >= data_end + kLineEnd.size(); };
    if (auto ready = need(data_ready, body.size() + *size + kLineEnd.size()); !ready) {
      return ready.failure();
    }
    body.append(reader.buffer, data_start, *size);
    if (std::string_view(reader.buffer).substr(data_end, kLineEnd.size()) != kLineEnd) {
      return fail(std::string(read_error::kInvalidChunkedBody));
    }
    at = data_end + kLineEnd.size();
    // Keep the buffer from holding the whole encoded body beside the decoded one.
    if (at > limits.read_size) {
      // Erasing shifts the remaining bytes to the front, so `at` must return to 0. Doing so only
      // past the read size spares a move for every small chunk.
      reader.buffer.erase(0, at);
      at = 0;
    }
  }
}

// Expects `declared` to be within the body cap already, as read_request ensures, since that much
// memory is reserved up front. The deadline is fixed once, from the declared length.
Result<std::string> read_sized_body(Reader& reader, std::size_t start, std::uint64_t declared,
                                    BodyObserver* observer, const RequestLimits& limits) {
  const Clock::time_point deadline =
      reader.body_deadline(limits.now(), static_cast<std::size_t>(declared));
  reader.buffer.reserve(start + static_cast<std::size_t>(declared));
  while (reader.buffer.size() - start < declared) {
    const std::size_t missing = static_cast<std::size_t>(declared) - (reader.buffer.size() - start);
    auto got = reader.receive_more(std::min(limits.read_size, missing), deadline);
    if (!got) return got.failure();
    if (*got == 0) break;  // the peer closed early: the shorter body is used
    // Told of each receive as it arrives, the observer can end the reading by returning a failure.
    if (observer != nullptr) {
      if (auto go_on = observer->received(*got); !go_on) return go_on.failure();
    }
  }
  // The header receives may have brought more than was declared, and an early close leaves less:
  // of 5 declared bytes, 8 buffered give 5 and 3 buffered give 3.
  const std::size_t length =
      std::min(reader.buffer.size() - start, static_cast<std::size_t>(declared));
  return reader.buffer.substr(start, length);
}

}  // namespace

// The leading '+' is removed by hand because std::from_chars does not accept one. Only one is
// taken, and a '-' or a "0x" prefix is refused as an invalid digit.
Result<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error == std::errc::result_out_of_range) {
    return fail("number too large to fit in target type");
  }
  // from_chars stops at the first character it cannot use, so "12ab" parses as 12 and is caught
  // only by comparing `end`.
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail("invalid digit found in string");
  }
  return value;
}

// An incomplete or invalid escape is kept as it stands: "100%" and "%zz" come out unchanged. A '+'
// becomes a space, while "%2B" gives a real plus.
std::string url_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  // Repaired only after the loop, since one UTF-8 character may be spread over several escapes, as
  // in "%C3%A9".
  return utf8_lossy(out);
}

// parse_head stores the names in lower case, so lowering `name` makes the lookup ignore case.
std::optional<std::string> header_value(const HttpRequest& request, std::string_view name) {
  const auto it = request.headers.find(ascii_lower(name));
  if (it == request.headers.end()) return std::nullopt;
  return it->second;
}

// Lenient by design of its steps: a missing target becomes "/", an empty head leaves the method
// empty, and nothing is reported as an error. The views below point into `text`, which must stay
// alive until the end.
HttpRequest parse_head(std::string_view head) {
  HttpRequest request;
  const std::string text = utf8_lossy(head);
  std::string_view rest = text;
  const std::size_t first_end = rest.find(kLineEnd);
  const std::string_view request_line = rest.substr(0, first_end);
  rest = first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 2);

  const auto tokens = split_whitespace(request_line);
  if (!tokens.empty()) request.method = tokens[0];
  const std::string_view target = tokens.size() > 1 ? tokens[1] : std::string_view("/");
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);

  while (!rest.empty()) {
    const std::size_t end = rest.find(kLineEnd);
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // Splits at the first colon, so "Host: a:80" keeps "a:80" as its value. A line without a colon
    // is skipped, and a repeated header keeps its last value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.insert_or_assign(ascii_lower(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

// Reads the header section, parses it, lets `observe` see the parsed head, and then reads the body
// by chunks or by declared length. The body reader continues in the same buffer, because its first
// bytes may have arrived with the headers.
Result<HttpRequest> read_request(ByteSource& source, std::string peer_ip,
                                 const RequestLimits& limits, const ObserverFactory& observe) {
  Reader reader(source, limits);
  reader.buffer.reserve(16 * 1024);
  auto head_end = read_header_section(reader, limits);
  if (!head_end) return head_end.failure();

  HttpRequest request = parse_head(std::string_view(reader.buffer).substr(0, *head_end));
  request.peer_ip = std::move(peer_ip);
  const std::size_t body_start = *head_end + kBlankLine.size();

  const bool chunked =
      ascii_lower(header_value(request, "transfer-encoding").value_or("")).find("chunked") !=
      std::string::npos;
  // A missing or unreadable length counts as 0, which gives an empty body unless the request is
  // chunked.
  const std::uint64_t declared =
      parse_unsigned(header_value(request, "content-length").value_or(""), 10).value_or(0);
  // Must come before read_sized_body, which reserves memory for the declared length.
  if (declared > limits.max_body_bytes) return fail(std::string(read_error::kBodyTooLarge));

  std::unique_ptr<BodyObserver> observer = observe ? observe(request) : nullptr;
  // Reports the body bytes that came along with the headers; read_sized_body reports only those it
  // receives itself.
  if (observer) observer->started(reader.buffer.size() - body_start);

  Result<std::string> body =
      chunked ? read_chunked_body(reader, body_start, limits)
              : read_sized_body(reader, body_start, declared, observer.get(), limits);
  if (!body) return body.failure();
  request.body = std::move(*body);
  return request;
}

}  // namespace ombrelin::http
