// SPDX-License-Identifier: MIT
#include "transport/request_reader.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "unit/support/memory_source.h"

namespace ombrelin::http {
namespace {

using testing::MemorySource;

// Checks how HTTP requests are built from bytes: request heads and URL decoding on their own, then
// whole requests pulled from a MemorySource, then RequestParser fed directly with a body plan.
// Whole-request tests mostly go through read(), which passes its pieces to read_request with a
// fixed peer address. The pieces decide where the byte stream is split, so a test can cut a
// request at an awkward spot. The outcome is a request or an error whose text is compared word for
// word. The deadline test builds its own sources because it needs their receive hook to move a
// fake clock.
Result<HttpRequest> read(std::vector<std::string> pieces, const RequestLimits& limits = {},
                         const ObserverFactory& observe = {}) {
  MemorySource source(std::move(pieces));
  return read_request(source, "10.0.0.9", limits, observe);
}

TEST(ParseHead, RequestLineTargetAndQuery) {
  struct Case {
    std::string head;
    // The path is expected as it was sent, so /p%20x keeps its escape, while query names and
    // values are decoded: k%41 becomes kA and a plus sign becomes a space. The method keeps its
    // case too.
    std::string method, path;
    std::map<std::string, std::string> query;
  };
  // Nothing here is an error: a missing target becomes "/" and an empty head gives an empty
  // method. The target splits at its first question mark, so code=x?y keeps the second one. In the
  // /q row the later a=5 replaces the bare a, the empty pair in && is dropped, and c=1=2 splits at
  // its first equals sign.
  const Case cases[] = {
      {"GET", "GET", "/", {}},
      {"", "", "/", {}},
      {"GET /s/abcd?code=x?y HTTP/1.1", "GET", "/s/abcd", {{"code", "x?y"}}},
      {"GET /q?a&&b=&c=1=2&a=5 HTTP/1.1", "GET", "/q", {{"a", "5"}, {"b", ""}, {"c", "1=2"}}},
      {"GET /p%20x?k%41=%E4%BD%A0+z", "GET", "/p%20x", {{"kA", "\xE4\xBD\xA0 z"}}},
      {"  post\t/api/v1/pair  HTTP/1.1 extra", "post", "/api/v1/pair", {}},
      {"GET\xC2\xA0/nbsp", "GET", "/nbsp", {}},  // U+00A0 separates tokens too
  };
  for (const Case& c : cases) {
    const HttpRequest request = parse_head(c.head);
    EXPECT_EQ(request.method, c.method) << c.head;
    EXPECT_EQ(request.path, c.path) << c.head;
    EXPECT_EQ(request.query, c.query) << c.head;
  }
}

TEST(ParseHead, HeadersLowerCasedTrimmedLaterWins) {
  // The parser does not stop at an empty line: Host comes after one and is still read, so finding
  // the end of the header section is up to the caller. A line that starts with spaces is a header
  // of its own, not a continuation of the line before.
  const HttpRequest request = parse_head(
      "POST / HTTP/1.1\r\nContent-Length :  12 \r\nX-Transfer-Id: a\r\nx-transfer-id: b\r\n"
      "no colon line\r\n\r\nHost:h:1\r\n  Folded: x");
  EXPECT_EQ(request.headers.at("content-length"), "12");
  EXPECT_EQ(request.headers.at("x-transfer-id"), "b");
  EXPECT_EQ(request.headers.at("host"), "h:1");
  EXPECT_EQ(request.headers.at("folded"), "x");
  // header_value ignores the case of the name it is given, while a direct lookup in the map needs
  // the lower-case form.
  EXPECT_EQ(header_value(request, "X-TRANSFER-ID"), "b");
  EXPECT_EQ(header_value(request, "missing"), std::nullopt);
  // Seven lines follow the request line, but the repeated name, the line without a colon and the
  // empty line add no entries of their own.
  EXPECT_EQ(request.headers.size(), 4u);
}

TEST(UrlDecode, Cases) {
  // Broken escapes pass through unchanged instead of failing: zz is not hex, and the last %4 lacks
  // its second digit.
  EXPECT_EQ(url_decode("%41%zz+%4"), "A%zz %4");
  EXPECT_EQ(url_decode("%E4%BD%A0"), "\xE4\xBD\xA0");
  // A lone FF byte is not valid UTF-8, so it is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(url_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(url_decode("100%"), "100%");
  EXPECT_EQ(url_decode("%2"), "%2");
  EXPECT_EQ(url_decode("a%2fb"), "a/b");
}

TEST(ReadRequest, ContentLengthForms) {
  // One leading plus and surrounding spaces are accepted. A value that does not parse, or the
  // twenty nines that exceed 64 bits, counts as no body, and the request still succeeds.
  const std::pair<std::string, std::string> cases[] = {
      {"+10", "0123456789"}, {"-10", ""}, {"1e3", ""}, {"", ""},    {"4", "0123"},
      {"  4  ", "0123"},     {"0x4", ""}, {"++4", ""}, {"4 4", ""}, {"99999999999999999999", ""}};
  for (const auto& [length, body] : cases) {
    auto request = read({"POST /x HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n0123456789"});
    ASSERT_TRUE(request) << length;
    EXPECT_EQ(request->body, body) << length;
  }
  // With neither a length nor chunked encoding, bytes after the blank line are not taken as a
  // body.
  auto no_length = read({"POST /x HTTP/1.1\r\n\r\nbody that follows"});
  ASSERT_TRUE(no_length);
  EXPECT_EQ(no_length->body, "");
  EXPECT_EQ(no_length->peer_ip, "10.0.0.9");
}

TEST(ReadRequest, BodyLimitExactlyAtAndOver) {
  // This is 20,971,520 bytes, the default of RequestLimits that read() applies here. A changed
  // default has to be changed here and in the chunked tests below as well.
  const std::size_t limit = 20 * 1024 * 1024;
  auto at_limit = read({"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n",
                        std::string(limit, 'x')});
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body.size(), limit);

  // The declared length is enough to refuse the request, since just five body bytes follow. It is
  // checked even when chunked encoding is also present, although that chunked body is empty and
  // would fit.
  for (const char* encoding : {"", "Transfer-Encoding: chunked\r\n"}) {
    auto over = read({"POST / HTTP/1.1\r\n" + std::string(encoding) +
                      "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n0\r\n\r\n"});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "request body too large");
  }
}

// A body cut short is a success here, unlike a truncated chunked one. Code that needs all 1000
// bytes has to compare the body size with the declared length itself.
TEST(ReadRequest, PeerClosingEarlyGivesTheShorterBody) {
  auto request = read({"POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", std::string(600, 'b')});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body.size(), 600u);
}

TEST(ReadRequest, HeaderSectionLimit) {
  auto too_large = read({std::string(70'000, 'a')});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "headers too large");

  // The limit applies to the header section, not to what one receive brings: the blank line ends
  // at byte 500 and the other 99,500 bytes are filler.
  std::string first = "GET /big HTTP/1.1\r\nX-Pad: " + std::string(470, 'p') + "\r\n\r\n";
  first.resize(100'000, 'z');
  auto accepted = read({first});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->path, "/big");

  auto closed = read({"GET / HTTP/1.1\r\n"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "connection closed before headers");
}

// A request whose header section (blank line included) is exactly `length` bytes long.
std::string head_of_length(std::size_t length) {
  // The 4 subtracted below is the closing CRLF CRLF. The start is 27 bytes, so a length of 65,536
  // gets 65,505 bytes of padding. A length below 31 would wrap the unsigned subtraction.
  const std::string start = "GET /edge HTTP/1.1\r\nX-Pad: ";
  return start + std::string(length - start.size() - 4, 'p') + "\r\n\r\n";
}

TEST(ReadRequest, HeaderLimitHoldsHoweverTheBytesAreSplit) {
  // The blank line may end at byte 65,536 and no later, whatever the receives look like.
  const std::string at_limit = head_of_length(64 * 1024);
  const std::string over_limit = head_of_length(64 * 1024 + 1);
  // The splits run from 10 bytes before the limit to 1 byte before it, so some fall ahead of the
  // blank line and some inside its four bytes.
  for (std::size_t split = 64 * 1024 - 10; split < 64 * 1024; ++split) {
    auto accepted = read({at_limit.substr(0, split), at_limit.substr(split)});
    ASSERT_TRUE(accepted) << "split at " << split << ": " << accepted.error();
    EXPECT_EQ(accepted->path, "/edge");

    auto refused = read({over_limit.substr(0, split), over_limit.substr(split)});
    ASSERT_FALSE(refused) << "split at " << split;
    EXPECT_EQ(refused.error(), "headers too large") << "split at " << split;
  }
  // Here the first piece is exactly 65,536 bytes and lacks nothing but the final LF, which would
  // end the section one byte too late.
  EXPECT_FALSE(read({over_limit.substr(0, 64 * 1024), over_limit.substr(64 * 1024)}));
  // In one receive, together with body bytes, and byte by byte around the edge.
  EXPECT_TRUE(read({at_limit + "trailing"}));
  EXPECT_FALSE(read({over_limit + "trailing"}));
  // 65,532 bytes come at once, then five pieces of one byte: the last padding byte and the four of
  // the blank line.
  std::vector<std::string> bytewise = {over_limit.substr(0, 64 * 1024 - 4)};
  for (std::size_t i = 64 * 1024 - 4; i < over_limit.size(); ++i)
    bytewise.emplace_back(1, over_limit[i]);
  EXPECT_FALSE(read(bytewise));
}

TEST(ReadRequest, BlankLineSplitAcrossReceives) {
  // The four bytes that end the headers are spread over three pieces, so a search confined to the
  // newest piece would miss them.
  auto request = read({"GET /a HTTP/1.1\r", "\n\r", "\nbody"});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/a");
}

TEST(ReadRequest, ChunkedBodies) {
  // Chunked is recognised in any letter case and after another coding in the list. The gzip coding
  // is not undone: the bodies below are the plain chunk bytes.
  const std::string head = "POST /c HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n";
  struct Case {
    std::vector<std::string> body_pieces;
    std::optional<std::string> body;  // nothing: the request fails with `error`
    std::string error;
  };
  // Sizes are hexadecimal: 1a is 26, +A is 10, and 1400001 is 20,971,521, one byte over the
  // default limit, refused before its data arrives. A body may end right after the zero chunk's
  // own CRLF, as in the third row, but not before it. The size with sixteen zeros is 2^64, one
  // more than 64 bits hold.
  const Case cases[] = {
      {{"5\r\nhello\r\n0\r\n\r\n"}, "hello", ""},
      {{"1a;name=value\r\n", std::string(26, 'q') + "\r\n0\r\nTrailer: x\r\n\r\n"},
       std::string(26, 'q'),
       ""},
      {{"+A\r\n0123456789\r\n", "3", "\r\nabc\r\n0\r\n"}, "0123456789abc", ""},
      {{" 2 \r\nhi\r\n0"}, std::nullopt, "truncated chunked body"},  // no CRLF after the 0
      {{"2\r\nhiXX0\r\n\r\n"}, std::nullopt, "invalid chunked body"},
      {{"zz\r\n"}, std::nullopt, "invalid chunk size: invalid digit found in string"},
      {{";ext\r\n"}, std::nullopt, "invalid chunk size: cannot parse integer from empty string"},
      {{"10000000000000000\r\n"},
       std::nullopt,
       "invalid chunk size: number too large to fit in target type"},
      {{"5\r\nhel"}, std::nullopt, "truncated chunked body"},
      {{"1400001\r\n"}, std::nullopt, "request body too large"},
      {{std::string(5000, '0')}, std::nullopt, "invalid chunk size: line too long"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces = {head};
    pieces.insert(pieces.end(), c.body_pieces.begin(), c.body_pieces.end());
    auto request = read(pieces);
    if (c.body) {
      ASSERT_TRUE(request) << c.body_pieces[0] << ": " << request.error();
      EXPECT_EQ(request->body, *c.body);
    } else {
      ASSERT_FALSE(request) << c.body_pieces[0];
      EXPECT_EQ(request.error(), c.error) << c.body_pieces[0];
    }
  }
}

TEST(ReadRequest, ChunkedBodyExactlyAtAndOverTheLimit) {
  const std::size_t limit = 20 * 1024 * 1024;
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Hexadecimal 1400000 is 20,971,520, the limit itself.
  auto at_limit = read({head, "1400000\r\n", std::string(limit, 'c'), "\r\n0\r\n\r\n"});
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->body.size(), limit);

  // Neither chunk is too large alone: 13FFFFF is 20,971,519, and the 2 bytes after it bring the
  // sum to one over the limit.
  auto over = read({head, "13FFFFF\r\n", std::string(limit - 1, 'c'), "\r\n2\r\nxx\r\n0\r\n\r\n"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "request body too large");
}

TEST(ReadRequest, ChunkSizeLineCap) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A size line of exactly 4 KiB (extensions included) whose CR and LF arrive apart is read.
  const std::string line = "3;" + std::string(4 * 1024 - 2, 'e');
  auto at_cap = read({head, line + "\r", "\nabc\r\n0\r\n\r\n"});
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->body, "abc");

  auto over_cap = read({head, line + "e\r", "\nabc\r\n0\r\n\r\n"});
  ASSERT_FALSE(over_cap);
  EXPECT_EQ(over_cap.error(), "invalid chunk size: line too long");
}

TEST(ReadRequest, ChunkedSumOverLimitSaturates) {
  RequestLimits limits;
  // The small limit would expose a wrapping sum: 5 bytes plus FFFFFFFFFFFFFFFF comes to 4 in 64
  // bits, which is under 8 and would be let through.
  limits.max_body_bytes = 8;
  auto request = read({"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5\r\nhello\r\nFFFFFFFFFFFFFFFF\r\n"},
                      limits);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "request body too large");
}

// Writes each call into a log owned by the test, which can still be read after the reader has
// destroyed the observer.
class RecordingObserver : public BodyObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>& log, std::size_t cancel_after)
      : log_(log), cancel_after_(cancel_after) {}
  void started(std::size_t bytes) override { log_.push_back("start " + std::to_string(bytes)); }
  Status received(std::size_t bytes) override {
    log_.push_back("got " + std::to_string(bytes));
    // An error returned here ends the request with the same text. The count must start at 1 or
    // more, because decrementing 0 wraps around to a huge value.
    if (--cancel_after_ == 0) return fail("TRANSFER_CANCELLED");
    return {};
  }

 private:
  std::vector<std::string>& log_;
  std::size_t cancel_after_;
};

TEST(ReadRequest, ObserverSeesEachReceiveAndCanStopTheBody) {
  std::vector<std::string> log;
  // The factory runs once the head is parsed, so it can choose by path. Returning null leaves the
  // body unobserved.
  const ObserverFactory observe = [&](const HttpRequest& head) -> std::unique_ptr<BodyObserver> {
    if (head.path != "/api/v1/files/chunk") return nullptr;
    return std::make_unique<RecordingObserver>(log, 2);
  };
  // The abc that came with the head is reported through started, not received. Then def takes the
  // count from 2 to 1 and ghi takes it to 0. The request fails although all 9 declared bytes have
  // arrived by then.
  auto cancelled =
      read({"POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", "def", "ghi"}, {},
           observe);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "TRANSFER_CANCELLED");
  EXPECT_EQ(log, (std::vector<std::string>{"start 3", "got 3", "got 3"}));

  log.clear();
  auto other = read({"POST /other HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "abc"}, {}, observe);
  ASSERT_TRUE(other);
  EXPECT_TRUE(log.empty());
}

// What a plan makes of one request fed in pieces: the state, why the body was dropped, and the
// body kept.
struct Planned {
  RequestParser::State state;
  Dropped dropped;
  std::string body;
  std::vector<std::size_t> asked;  // what `grow` was asked for
};

Planned feed_planned(const std::vector<std::string>& pieces, std::size_t keep_at_most,
                     std::size_t room, const RequestLimits& limits = {}) {
  // Declared before the parser because the plan's grow callback writes into it while feed runs.
  Planned planned{RequestParser::State::reading, Dropped::no, "", {}};
  RequestParser parser(limits, "10.0.0.9", [&](const HttpRequest&) {
    BodyPlan plan;
    plan.keep_at_most = keep_at_most;
    plan.grow = [&](std::size_t bytes) {
      planned.asked.push_back(bytes);
      return bytes <= room;
    };
    return plan;
  });
  for (const std::string& piece : pieces) {
    // Pieces after the parser has completed or failed are not fed to it.
    if (parser.feed(piece, Clock::now()) != RequestParser::State::reading) break;
  }
  planned.state = parser.state();
  planned.dropped = parser.dropped();
  // The request is taken from a completed parser alone; in other states the body stays empty.
  if (planned.state == RequestParser::State::complete) planned.body = parser.take_request().body;
  return planned;
}

std::string chunked(std::initializer_list<std::size_t> sizes) {
  std::string body;
  char size_line[32];
  for (const std::size_t size : sizes) {
    // The size is written in hex without a prefix, so {2} gives "2", CRLF, "cc", CRLF and the
    // ending. A size of 0 in the list would end the body early.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
    body += size_line + std::string(size, 'c') + "\r\n";
  }
  return body + "0\r\n\r\n";
}

TEST(RequestParser, APlanKeepsWhatFitsAndReadsTheRestOffByWhatArrived) {
  using ParserState = RequestParser::State;
  const std::string chunked_head = "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string small = chunked({2});
  const std::string large = chunked({40'000, 40'000});
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    // SIZE_MAX in this field or in room switches that bound off, so a row tests one reason for
    // dropping at a time.
    std::size_t keep_at_most;
    std::size_t room;
    ParserState state;
    Dropped dropped;
    std::size_t kept;
  };
  // A dropped body still ends in complete, and none of it is kept, not even the part that fitted.
  // In the memory row the two chunks of 40,000 exceed the 70,000 bytes of room only together.
  const Case cases[] = {
      {"a small chunked body under the cap", {chunked_head, small}, 65536, SIZE_MAX,
       ParserState::complete, Dropped::no, 2},
      {"a chunked body passing the cap is read to its end", {chunked_head, large.substr(0, 50'000),
       large.substr(50'000)}, 65536, SIZE_MAX, ParserState::complete, Dropped::over_limit, 0},
      {"exactly the cap is kept", {chunked_head, chunked({65536})}, 65536, SIZE_MAX,
       ParserState::complete, Dropped::no, 65536},
      {"memory refused half way", {chunked_head, large.substr(0, 30'000), large.substr(30'000)},
       SIZE_MAX, 70'000, ParserState::complete, Dropped::no_room, 0},
      {"a declared length above the cap", {"POST /p HTTP/1.1\r\nContent-Length: 70000\r\n\r\n",
       std::string(70'000, 'd')}, 65536, SIZE_MAX, ParserState::complete, Dropped::over_limit, 0},
      {"a declared length within the cap", {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
       "hello"}, 65536, SIZE_MAX, ParserState::complete, Dropped::no, 5},
  };
  for (const Case& c : cases) {
    const Planned planned = feed_planned(c.pieces, c.keep_at_most, c.room);
    EXPECT_EQ(planned.state, c.state) << c.name;
    EXPECT_EQ(planned.dropped, c.dropped) << c.name;
    EXPECT_EQ(planned.body.size(), c.kept) << c.name;
  }
}

TEST(RequestParser, AChunkedBodyAsksForMemoryAsItArrivesNotForTheLargestBody) {
  const std::string head = "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  RequestLimits limits;
  limits.body_reserve_ahead = 1000;
  // Hexadecimal 3e8 announces 1000 bytes and 500 arrive, so the parser is still reading. The last
  // figure asked for must stay within that chunk, far below the largest body allowed.
  const Planned planned =
      feed_planned({head, "3e8\r\n" + std::string(500, 'a')}, SIZE_MAX, SIZE_MAX, limits);
  EXPECT_EQ(planned.state, RequestParser::State::reading);
  ASSERT_FALSE(planned.asked.empty());
  EXPECT_LE(planned.asked.back(), 1000u) << "no more than the announced chunk";

  // Dropped or not, a chunked body larger than the largest body fails.
  limits.max_body_bytes = 100;
  // The two chunks add up to 120 bytes against a limit of 100. The body passed its cap of 10 long
  // before, so the count has to go on after the drop.
  EXPECT_EQ(feed_planned({head, chunked({60, 60})}, 10, SIZE_MAX, limits).state,
            RequestParser::State::failed);
}

TEST(ReadRequest, TricklingPeerMeetsTheDeadlines) {
  // A fake clock that advances one second per receive.
  Clock::time_point now{};
  RequestLimits limits;
  limits.now = [&] { return now; };

  // Forty bytes never make a blank line. Without a deadline the source would run dry and give the
  // error for a connection closed before headers.
  std::vector<std::string> header_bytes(40, "G");
  MemorySource header_source(header_bytes);
  header_source.on_receive = [&] { now += std::chrono::seconds(1); };
  auto slow_headers = read_request(header_source, "", limits);
  ASSERT_FALSE(slow_headers);
  EXPECT_EQ(slow_headers.error(), "request too slow");
  // At one second per receive, the reader has to give up by the 31st of the 40 pieces.
  EXPECT_LE(header_source.receives, 31);

  std::vector<std::string> body_bytes = {"POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"};
  // 200 of the 1000 declared bytes are on offer. Running out of them would give a shorter body and
  // a success, so the error must come from the deadline.
  body_bytes.insert(body_bytes.end(), 200, "b");
  MemorySource body_source(body_bytes);
  body_source.on_receive = [&] { now += std::chrono::seconds(1); };
  auto slow_body = read_request(body_source, "", limits);
  ASSERT_FALSE(slow_body);
  EXPECT_EQ(slow_body.error(), "request too slow");
}

}  // namespace
}  // namespace ombrelin::http
