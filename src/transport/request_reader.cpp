// SPDX-License-Identifier: MIT
#include "transport/request_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include "state/text.h"

namespace ombrelin::http {
namespace {

// Parses an HTTP request from pieces of any size, as they arrive. read_request feeds received
// bytes to the parser, which gathers the head up to its blank line, asks the planner how to treat
// the body, and then reads it by declared length or by chunks. The state leaves "reading" once,
// for complete or failed, and later input is ignored. A dropped body is still counted to its end,
// so the request can complete without it. take_request then moves the result out.
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kChunkLineTooLong = "invalid chunk size: line too long";

// Gives -1 for anything but a hex digit, which url_decode uses to tell a real escape from a plain
// percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits before decoding, so an escaped "&" or "=" stays part of its key or value. Empty pieces
// are skipped, a key without "=" gets an empty value, and the last of repeated keys wins:
// "a=1&&b&a=2" gives a = "2" and b = "".
void parse_query(std::string_view query, std::map<std::string, std::string>& into) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    into.insert_or_assign(url_decode(key), url_decode(value));
  }
}

}  // namespace

struct RequestParser::Impl {
  // A request goes from head to sized_body, or to chunk_line, chunk_data and chunk_end in a cycle
  // until a chunk of size zero.
  enum class Phase { head, sized_body, chunk_line, chunk_data, chunk_end };

  Impl(const RequestLimits& request_limits, std::string peer, BodyPlanner planner,
       Clock::time_point start)
      : limits(request_limits),
        peer_ip(std::move(peer)),
        plan_body(std::move(planner)),
        started(start) {}

  State fail_with(std::string_view text) {
    state = State::failed;
    error = std::string(text);
    return state;
  }

  // The head has one fixed deadline, counted from its first byte, that further bytes do not
  // extend. The body's deadline moves on each time count_progress restarts the window.
  Clock::time_point deadline() const {
    if (phase == Phase::head) return (first_byte ? *first_byte : started) + limits.header_deadline;
    return window_start + limits.body_window;
  }

  State check_deadline(Clock::time_point now) {
    if (state == State::reading && now >= deadline()) return fail_with(read_error::kTooSlow);
    return state;
  }

  State feed(std::string_view bytes, Clock::time_point now) {
    // The deadline is checked before the bytes are looked at, so data that comes too late does not
    // rescue the request.
    if (check_deadline(now) != State::reading || bytes.empty()) return state;
    if (phase == Phase::head) return feed_head(bytes, now);
    count_progress(bytes.size(), now);
    if (phase == Phase::sized_body) {
      // Read before take_sized, which may itself start dropping: the observer still hears of that
      // piece, but of none after it.
      const bool watched = dropped == Dropped::no;
      take_sized(bytes);
      if (observer && watched) {
        if (auto go_on = observer->received(bytes.size()); !go_on) return fail_with(go_on.error());
        if (observer->dropping()) start_dropping(Dropped::by_observer);
      }
      // Comes after the observer, so its refusal of the last piece fails the request instead of
      // completing it.
      if (taken == declared) state = State::complete;
      return state;
    }
    return take_chunked(bytes);
  }

  State feed_end() {
    if (state != State::reading) return state;
    switch (phase) {
      case Phase::head:
        return fail_with(read_error::kClosedBeforeHeaders);
      case Phase::sized_body:  // the peer closed early: the shorter body is used
        return state = State::complete;
      // In the chunk phases only a chunk of size zero marks the end, so closing earlier leaves the
      // body incomplete.
      default:
        return fail_with(read_error::kTruncatedChunkedBody);
    }
  }

  State feed_head(std::string_view bytes, Clock::time_point now) {
    if (!first_byte) first_byte = now;
    head.append(bytes);
    // The blank line may straddle two receives.
    const std::size_t found = head.find(kBlankLine, searched >= 3 ? searched - 3 : 0);
    if (found == std::string::npos) {
      // The next search goes back three bytes from here: after 10 searched bytes it resumes at 7,
      // and so finds a blank line of which only the last byte was still to come.
      searched = head.size();
      // From here on a blank line could only end beyond the limit.
      if (head.size() >= limits.max_header_bytes) return fail_with(read_error::kHeadersTooLarge);
      return state;
    }
    const std::size_t head_end = found + kBlankLine.size();
    // The limit includes the blank line. This catches a head whose end arrived in the same piece
    // that crossed the limit.
    if (head_end > limits.max_header_bytes) return fail_with(read_error::kHeadersTooLarge);
    request = parse_head(std::string_view(head).substr(0, found));
    request.peer_ip = std::move(peer_ip);
    // Bytes behind the blank line already belong to the body. They are copied out because the head
    // buffer is emptied before they are used.
    std::string rest = head.substr(head_end);
    head = std::string();
    return start_body(rest, now);
  }

  State start_body(std::string_view rest, Clock::time_point now) {
    // The word may stand anywhere in the value and in any case, as in "gzip, Chunked". It then
    // decides how the body is read, and the declared length serves only for the size check below.
    const bool chunked =
        ascii_lower(header_value(request, "transfer-encoding").value_or("")).find("chunked") !=
        std::string::npos;
    // Without a length the body counts as 0 bytes, so a request with neither header completes at
    // the end of this method.
    declared = parse_unsigned(header_value(request, "content-length").value_or(""), 10).value_or(0);
    if (declared > limits.max_body_bytes) return fail_with(read_error::kBodyTooLarge);
    // The planner sees the parsed head before any body byte is kept, so its limits hold from the
    // first byte on.
    if (plan_body) {
      BodyPlan plan = plan_body(request);
      observer = std::move(plan.observer);
      keep_at_most = plan.keep_at_most;
      grow = std::move(plan.grow);
    }
    // Body bytes that came along with the head are reported here and not through received.
    if (observer) observer->started(rest.size());
    window_start = now;
    window_bytes = 0;
    if (chunked) {
      phase = Phase::chunk_line;
      return take_chunked(rest);
    }
    phase = Phase::sized_body;
    // A length already over the plan's limit drops the body at once, rather than after filling
    // memory up to that limit.
    if (declared > keep_at_most) start_dropping(Dropped::over_limit);
    take_sized(rest);
    if (taken == declared) state = State::complete;
    return state;
  }

  // The rest of the body is counted, not kept.
  void start_dropping(Dropped why) {
    // The first reason stands, even if another one follows.
    if (dropped == Dropped::no) dropped = why;
    body = std::string();
  }

  void count_progress(std::size_t bytes, Clock::time_point now) {
    window_bytes += bytes;
    // A sender must bring this many bytes within each window to get a new one. With 1000 required,
    // pieces of 400, 400 and 300 restart it at 1100, and the extra 100 are not carried over.
    if (window_bytes >= limits.body_window_bytes) {
      window_start = now;
      window_bytes = 0;
    }
  }

  // Room for `more` bytes, never reserving further than `body_reserve_ahead` past them or twice
  // what they make (whichever is more), nor past `most`. Doubling keeps the copies of a growing
  // multi-megabyte body to about its own size. False when the plan refuses the memory: the body
  // is dropped from then on.
  bool make_room(std::size_t more, std::uint64_t most) {
    const std::size_t needed = body.size() + more;
    if (body.capacity() >= needed) return true;
    // With 1000 bytes held at capacity 1000, 500 more, 4000 ahead and most 3000, needed is 1500,
    // wanted is 5500 and the room becomes 3000.
    const std::size_t wanted = std::max(needed + limits.body_reserve_ahead, body.capacity() * 2);
    const auto room = static_cast<std::size_t>(
        std::max<std::uint64_t>(needed, std::min<std::uint64_t>(most, wanted)));
    // The plan is asked for the total capacity, not the increase, and before the memory is
    // allocated.
    if (grow && !grow(room)) {
      start_dropping(Dropped::no_room);
      return false;
    }
    body.reserve(room);
    return true;
  }

  // Keeps bytes of the body unless it is being dropped.
  void keep(std::string_view bytes, std::uint64_t most) {
    if (dropped != Dropped::no) return;
    // A body of exactly keep_at_most bytes is kept. One byte more drops all of it, not just the
    // excess.
    if (body.size() + bytes.size() > keep_at_most) {
      start_dropping(Dropped::over_limit);
      return;
    }
    if (make_room(bytes.size(), std::min<std::uint64_t>(most, keep_at_most))) body.append(bytes);
  }

  void take_sized(std::string_view bytes) {
    // Bytes past the declared length are ignored: with 10 declared and 8 taken, a piece of 5 gives
    // 2.
    const std::size_t take =
        std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(declared - taken));
    // Counted even while dropping, since the end of the body is found by this number.
    taken += take;
    keep(bytes.substr(0, take), declared);
  }

  State take_chunked(std::string_view in) {
    // Also stops once the state changes, so bytes after the final chunk-size line stay unread.
    while (!in.empty() && state == State::reading) {
      switch (phase) {
        case Phase::chunk_line:
          in = take_chunk_line(in);
          break;
        case Phase::chunk_data: {
          const std::size_t take = static_cast<std::size_t>(
              std::min<std::uint64_t>(chunk_left, static_cast<std::uint64_t>(in.size())));
          // The limit passed on is the body's size at the end of this chunk. It must be worked out
          // before chunk_left is reduced, or it would fall short by this piece.
          keep(in.substr(0, take), body.size() + chunk_left);
          decoded += take;
          in.remove_prefix(take);
          chunk_left -= take;
          if (chunk_left == 0) phase = Phase::chunk_end;
          break;
        }
        default: {
          // The CR and LF may come in separate pieces, so pending gathers up to two bytes. It is
          // empty here at first, because take_chunk_line clears it before a chunk's data begins.
          const std::size_t take = std::min(in.size(), kLineEnd.size() - pending.size());
          pending.append(in.substr(0, take));
          in.remove_prefix(take);
          if (pending.size() < kLineEnd.size()) break;
          if (pending != kLineEnd) return fail_with(read_error::kInvalidChunkedBody);
          pending.clear();
          phase = Phase::chunk_line;
        }
      }
    }
    return state;
  }

  // Takes bytes of a chunk-size line up to its line feed; gives what is left.
  std::string_view take_chunk_line(std::string_view in) {
    const std::size_t feed_at = in.find('\n');
    const std::size_t take = feed_at == std::string_view::npos ? in.size() : feed_at + 1;
    pending.append(in.substr(0, take));
    in.remove_prefix(take);
    // Searches all that was gathered, since the CR may have come in an earlier piece. A line feed
    // without a CR does not end the line.
    const std::size_t line_end = pending.find(kLineEnd);
    if (line_end == std::string::npos) {
      // A line as long as the cap may still end when its CR has arrived without its LF.
      if (pending.size() > limits.max_chunk_line_bytes + 1) fail_with(kChunkLineTooLong);
      return in;
    }
    if (line_end > limits.max_chunk_line_bytes) {
      fail_with(kChunkLineTooLong);
      return in;
    }
    const std::string line = utf8_lossy(std::string_view(pending).substr(0, line_end));
    pending.clear();
    // Anything after a semicolon is an extension and is ignored: "1A;x=y" leaves "1A", a chunk of
    // 26 bytes.
    const std::string_view size_text = trim(std::string_view(line).substr(0, line.find(';')));
    auto size = parse_unsigned(size_text, 16);
    if (!size) {
      fail_with(std::string(read_error::kInvalidChunkSize) + size.error());
    } else if (*size == 0) {
      state = State::complete;  // trailer fields and the last line are not read
    } else if (*size > limits.max_body_bytes - decoded) {
      // Each chunk passes this test before its data is read, so decoded never exceeds the maximum
      // and the subtraction cannot wrap. With a maximum of 100 and 60 decoded, a chunk of 41
      // fails.
      fail_with(read_error::kBodyTooLarge);
    } else {
      chunk_left = *size;
      phase = Phase::chunk_data;
    }
    return in;
  }

  RequestLimits limits;
  std::string peer_ip;
  BodyPlanner plan_body;
  // Starts the head's deadline until a first byte arrives.
  Clock::time_point started;
  std::optional<Clock::time_point> first_byte;
  Clock::time_point window_start{};
  std::size_t window_bytes = 0;

  State state = State::reading;
  std::string error;
  Phase phase = Phase::head;
  std::string head;
  // How much of head is known to hold no complete blank line.
  std::size_t searched = 0;
  HttpRequest request;
  std::unique_ptr<BodyObserver> observer;
  // Unless a plan sets it lower, only max_body_bytes limits what is kept.
  std::size_t keep_at_most = SIZE_MAX;
  // When empty, the body grows without asking.
  std::function<bool(std::size_t)> grow;
  std::uint64_t declared = 0;
  std::uint64_t taken = 0;    // body bytes by declared length, kept or dropped
  std::uint64_t decoded = 0;  // chunk data bytes, kept or dropped
  Dropped dropped = Dropped::no;
  std::string body;
  std::string pending;  // a chunk-size line or the CR LF after chunk data, as it arrives
  // Bytes of the current chunk still to come.
  std::uint64_t chunk_left = 0;
};

BodyPlanner observing(ObserverFactory observe) {
  // An empty factory gives an empty planner, which start_body skips.
  if (!observe) return {};
  return [observe = std::move(observe)](const HttpRequest& head) {
    BodyPlan plan;
    plan.observer = observe(head);
    return plan;
  };
}

Result<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  // from_chars accepts no plus sign, so one is removed here; a second one fails as an invalid
  // digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error == std::errc::result_out_of_range) {
    return fail("number too large to fit in target type");
  }
  // from_chars stops at the first character it cannot use, so "12a" in base 10 parses as 12 and is
  // caught only by the end check.
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail("invalid digit found in string");
  }
  return value;
}

std::string url_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Both digits must be present, so "%4" at the end stays as it is. A decoded byte is not looked
    // at again: "%2541" becomes "%41".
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
  // Repair waits until all escapes are decoded, because one character may span several, as in
  // "%C3%A9".
  return utf8_lossy(out);
}

std::optional<std::string> header_value(const HttpRequest& request, std::string_view name) {
  // parse_head stores names in lower case, so only the name asked for needs lowering.
  const auto it = request.headers.find(ascii_lower(name));
  if (it == request.headers.end()) return std::nullopt;
  return it->second;
}

HttpRequest parse_head(std::string_view head) {
  HttpRequest request;
  // The views below all point into this local text, so whatever goes into the request is copied
  // from it.
  const std::string text = utf8_lossy(head);
  std::string_view rest = text;
  const std::size_t first_end = rest.find(kLineEnd);
  const std::string_view request_line = rest.substr(0, first_end);
  rest = first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 2);

  const auto tokens = split_whitespace(request_line);
  if (!tokens.empty()) request.method = tokens[0];
  // A request line with no target is read as one for "/".
  const std::string_view target = tokens.size() > 1 ? tokens[1] : std::string_view("/");
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);

  while (!rest.empty()) {
    const std::size_t end = rest.find(kLineEnd);
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first colon separates, so "Host: a:80" keeps "a:80". The last of repeated headers
    // wins.
    request.headers.insert_or_assign(ascii_lower(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

// Defaulted here because moving or destroying the parser needs the complete Impl. A moved-from
// parser has no Impl and must not be used until it is assigned again.
RequestParser::RequestParser(RequestParser&&) noexcept = default;
RequestParser& RequestParser::operator=(RequestParser&&) noexcept = default;
RequestParser::~RequestParser() = default;

RequestParser::RequestParser(const RequestLimits& limits, std::string peer_ip, BodyPlanner plan,
                             Clock::time_point started)
    : impl_(std::make_unique<Impl>(limits, std::move(peer_ip), std::move(plan), started)) {}

RequestParser::State RequestParser::feed(std::string_view bytes, Clock::time_point now) {
  return impl_->feed(bytes, now);
}
RequestParser::State RequestParser::feed_end() {
  return impl_->feed_end();
}
Clock::time_point RequestParser::deadline() const {
  return impl_->deadline();
}
RequestParser::State RequestParser::check_deadline(Clock::time_point now) {
  return impl_->check_deadline(now);
}
RequestParser::State RequestParser::state() const {
  return impl_->state;
}
bool RequestParser::head_complete() const {
  // Stays false when the declared length is refused, as the phase changes only after that check.
  return impl_->phase != Impl::Phase::head;
}
std::size_t RequestParser::body_bytes() const {
  // Bytes kept so far, which is 0 once the body is dropped.
  return impl_->body.size();
}
Dropped RequestParser::dropped() const {
  return impl_->dropped;
}
const std::string& RequestParser::error() const {
  return impl_->error;
}
HttpRequest RequestParser::take_request() {
  // Moves the parts out, so call it once, after the state is complete.
  impl_->request.body = std::move(impl_->body);
  impl_->request.body_dropped = impl_->dropped != Dropped::no;
  return std::move(impl_->request);
}

Result<HttpRequest> read_request(ByteSource& source, std::string peer_ip,
                                 const RequestLimits& limits, const ObserverFactory& observe) {
  RequestParser parser(limits, std::move(peer_ip), observing(observe), limits.now());
  // The buffer is left uninitialised, as only the bytes reported as received are read from it.
  const auto scratch = std::make_unique_for_overwrite<char[]>(limits.read_size);
  using State = RequestParser::State;
  while (parser.check_deadline(limits.now()) == State::reading) {
    auto got = source.receive(std::span<char>(scratch.get(), limits.read_size), parser.deadline());
    if (!got) return got.failure();
    // Receiving zero bytes means that the peer has closed. feed would ignore an empty piece, so
    // the end has its own call, which always leaves the reading state and ends the loop.
    if (*got == 0) {
      parser.feed_end();
    } else {
      parser.feed(std::string_view(scratch.get(), *got), limits.now());
    }
  }
  if (parser.state() == State::failed) return fail(parser.error());
  return parser.take_request();
}

}  // namespace ombrelin::http
