// SPDX-License-Identifier: MIT
#include "discovery/peer_client.h"

#include <gtest/gtest.h>

#include "unit/support/scripted_peer.h"

namespace ombrelin::discovery {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedPeer;

// Runs the peer HTTP client against a scripted peer on the loopback address and compares each
// result as one line of text. The scripted reply goes out over a real socket, the client frames,
// limits and parses it, and outcome_text turns the value or the error into "ok ..." or "error
// ...". The later tests vary when bytes arrive and whether the peer closes, so that exactly one
// limit (step time-out, deadline, head size or body size) can end the call. The chunk decoder is
// also driven directly, without a socket.
constexpr std::string_view kJson = R"({"a":1})";

// The time-out bounds one step of the call; the limits hold the deadline for the whole of it and
// the body cap. Tests that need one of them to fire keep the other well out of reach.
Result<Json> call(ScriptedPeer& peer, std::chrono::milliseconds timeout = 2000ms,
                  PeerCallLimits limits = {}) {
  return http_request_json("127.0.0.1", peer.port(), timeout,
                           peer_get_request("/api/v1/info", "127.0.0.1", peer.port()), limits);
}

Result<Json> answer_to(std::string reply) {
  ScriptedPeer peer({{std::move(reply)}});
  return call(peer);
}

// A value is serialised again rather than shown as received, so an expected "ok" text must have
// the spacing and key order that to_json_text writes.
std::string outcome_text(const Result<Json>& outcome) {
  return outcome ? "ok " + to_json_text(*outcome) : "error " + outcome.error();
}

TEST(PeerClient, SendsTheGetRequestTextAsIs) {
  // The declared length 7 is the size of kJson, so the body is complete without waiting for the
  // peer to close.
  ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + std::string(kJson)}});
  ASSERT_TRUE(call(peer));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0],
            "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                "\r\nConnection: close\r\nAccept: application/json\r\n\r\n");
}

// Status and framing: what a reply becomes.
TEST(PeerClient, StatusAndFramingTable) {
  const std::string envelope = R"({"code":"ROUTE_NOT_FOUND","service":"ombrelin","success":false})";
  struct Case {
    std::string name, reply, outcome;
  };
  // Sizes worth following: "3;x=y" takes "[1," and hex A takes the next ten bytes "2,3,4,5,6]".
  // With Content-Length 15 the cut keeps the 13 bytes of chunked framing plus "ex", and decoding
  // stops at the zero chunk before reaching them. The truncated case announces 8 bytes and brings
  // 7. Seventeen F digits do not fit 64 bits, while sixteen do, so that size has to be refused by
  // comparing it with what is left, without an addition that could wrap.
  const Case cases[] = {
      {"json error envelope with 404 is an answer",
       "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" +
           envelope,
       "ok " + envelope},
      {"html with 404", "HTTP/1.1 404 Not Found\r\n\r\n<html></html>", "error http status 404"},
      {"no readable status", "HTTP/1.1\r\n\r\n<html>", "error http status 0"},
      {"content-length cuts the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + std::string(kJson) + "garbage",
       "ok " + std::string(kJson)},
      {"short body is parsed as received", "HTTP/1.1 500 X\r\nContent-Length: 50\r\n\r\n[1]",
       "ok [1]"},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n" + std::string(kJson) +
           "\r\n0\r\n\r\n",
       "ok " + std::string(kJson)},
      {"chunk extension and upper-case hex",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: "
       "chunked\r\n\r\n3;x=y\r\n[1,\r\nA\r\n2,3,4,5,6]\r\n0\r\n\r\n",
       "ok [1,2,3,4,5,6]"},
      {"bad content-length falls back to chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n" +
           std::string(kJson) + "\r\n0\r\n\r\n",
       "ok " + std::string(kJson)},
      {"valid content-length and chunked: cut, then decoded",
       "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\n[1]\r\n0\r\n\r\nextra",
       "ok [1]"},
      {"two spaces after the colon is not chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked\r\n\r\n" + std::string(kJson),
       "ok " + std::string(kJson)},
      {"truncated chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n" + std::string(kJson),
       "error truncated chunked body"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n0\r\n\r\n",
       "error invalid chunk size: invalid digit found in string"},
      {"chunk size that overflows",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\nab\r\n0\r\n\r\n",
       "error invalid chunk size: number too large to fit in target type"},
      {"chunk size just below the top of the range",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nab\r\n0\r\n\r\n",
       "error truncated chunked body"},
      {"empty body with 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "error invalid json response: "},
      {"closed before the head ends", "HTTP/1.1 200 OK\r\n",
       "error connection closed before response headers"},
  };
  for (const Case& c : cases) {
    const std::string outcome = outcome_text(answer_to(c.reply));
    // An expected text ending in ": " is only a prefix, because the JSON parser's own wording
    // follows it.
    if (c.outcome.ends_with(": ")) {
      EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.name;
    }
  }
}

TEST(PeerClient, HeadWithoutEndIsRefusedPastItsLimit) {
  // The peer leaves the connection open after 70000 bytes of header, so the error can come only
  // from the size limit and not from a close.
  ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'), {}, true}});
  EXPECT_EQ(outcome_text(call(peer)), "error response headers too large");
}

// The peer keeps the connection open: a client that waited for the close would end timed out.
TEST(PeerClient, ZeroContentLengthDoesNotWaitForTheClose) {
  ScriptedPeer peer({{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", {}, true}});
  EXPECT_EQ(outcome_text(call(peer, 3000ms)), "error http status 404");
}

TEST(PeerClient, BodyAboveTheCapFails) {
  const PeerCallLimits small{.deadline = std::nullopt, .max_body_bytes = 1000};
  // With its brackets this is 2002 bytes, 7D2 in hex, and valid JSON: without the cap of 1000 the
  // unframed reply would parse.
  const std::string big = "[" + std::string(2000, ' ') + "]";
  // Only two body bytes arrive and the connection stays open, so the refusal has to rest on the
  // declared length. 5000000000 does not fit 32 bits; a narrower length would wrap and be compared
  // as a smaller number.
  ScriptedPeer declared({{"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n[]", {}, true}});
  EXPECT_EQ(outcome_text(call(declared, 2000ms, small)), "error response body too large");
  ScriptedPeer unframed({{"HTTP/1.1 200 OK\r\n\r\n" + big}});
  EXPECT_EQ(outcome_text(call(unframed, 2000ms, small)), "error response body too large");
  // The terminating chunk is left out. If the framing were judged before the cap, a framing error
  // would be told instead.
  ScriptedPeer chunked({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7D2\r\n" + big}});
  EXPECT_EQ(outcome_text(call(chunked, 2000ms, small)), "error response body too large");
}

// Each byte comes within the step time-out, so only the deadline ends the call (without it the
// head would grow to its limit long after).
TEST(PeerClient, TricklingPeerMeetsTheDeadline) {
  ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'a'), 20ms}});
  const auto started = std::chrono::steady_clock::now();
  const PeerCallLimits limits{.deadline = 400ms};
  EXPECT_EQ(outcome_text(call(peer, 2000ms, limits)), "error deadline exceeded");
  // Rules out a call that ended early for another reason. The bound lies 50 ms under the deadline
  // to leave room for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
}

TEST(PeerClient, SilentPeerTimesOutAfterTheStepTimeOut) {
  // The peer sends nothing and does not close. No deadline is set here, so the step time-out of
  // 300 ms is what ends the call.
  ScriptedPeer peer({{"", {}, false, true}});
  EXPECT_EQ(outcome_text(call(peer, 300ms)), "error timed out");
}

// A reply without framing from a peer that keeps the connection open is what arrived by the
// deadline.
TEST(PeerClient, AnUnframedReplyIsParsedAsReceivedAtTheDeadline) {
  ScriptedPeer peer({{"HTTP/1.1 200 OK\r\n\r\n" + std::string(kJson), {}, true}});
  // The deadline lies below the step time-out and so fires first. In the trickling test it strikes
  // inside the head and is an error; here the head is complete, and it marks the end of the body
  // instead.
  const PeerCallLimits limits{.deadline = 1500ms};
  EXPECT_EQ(outcome_text(call(peer, 5000ms, limits)), "ok " + std::string(kJson));
}

TEST(PeerClient, TooDeepANestingIsToldWithoutParsingIt) {
  // Unbalanced on purpose: a parse would describe it as a syntax error instead.
  std::string deep(100, '[');
  deep += '1';
  // The 100 open brackets are never closed, so the expected text can come only from a depth check
  // made ahead of the parser.
  EXPECT_EQ(outcome_text(answer_to("HTTP/1.1 200 OK\r\n\r\n" + deep)),
            "error invalid json response: nesting too deep");
}

TEST(PeerClient, AnyTimeOutIsClampedNotOverflowed) {
  ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + std::string(kJson)}});
  // The largest millisecond count cannot be turned into the clock's finer ticks, nor added to the
  // present time, without overflow. It has to be cut down before a deadline is computed from it.
  EXPECT_EQ(outcome_text(call(peer, std::chrono::milliseconds::max())),
            "ok " + std::string(kJson));
}

TEST(PeerClient, AddressMustBeAnIpv4Literal) {
  // The list holds a valid IPv6 address, a name that would need a lookup, an octet with a leading
  // zero, three parts instead of four, an octet above 255, and nothing at all. All give one and
  // the same error text.
  for (const std::string_view address :
       {"::1", "localhost", "127.0.0.01", "1.2.3", "1.2.3.256", ""}) {
    EXPECT_EQ(outcome_text(http_request_json(address, 38888, 100ms, "")),
              "error invalid address: invalid socket address syntax")
        << address;
  }
}

TEST(DecodeChunkedBody, FramingFaults) {
  struct Case {
    std::string body, outcome;
  };
  // The two bytes after a chunk's data must be there but are not compared: "2\r\nab" fails for
  // lack of them, while "XY" in their place passes. A zero-size line ends the body, so the closing
  // blank line may be missing and trailers are ignored. A bare line break is an empty size, which
  // is a number error and not a framing error.
  const Case cases[] = {
      {"", "error invalid chunked body"},
      {"5", "error invalid chunked body"},
      {"2\r\nab", "error invalid chunked body"},
      {"2\r\nab\r\n0\r\n", "ok ab"},
      {"2\r\nabXY0\r\n\r\n", "ok ab"},
      {"0\r\ntrailer: x\r\n\r\n", "ok "},
      {"\r\n", "error invalid chunk size: cannot parse integer from empty string"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_chunked_body(c.body);
    EXPECT_EQ(decoded ? "ok " + *decoded : "error " + decoded.error(), c.outcome) << c.body;
  }
}

}  // namespace
}  // namespace ombrelin::discovery
