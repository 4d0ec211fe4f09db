// SPDX-License-Identifier: MIT
// The reading deadlines measure progress: the header section within 10 s of its first byte, then
// at least 8 KiB of body in every 10 s window (the last, shorter remainder within its window).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/request_reader.h"

namespace ombrelin::http {
namespace {

using namespace std::chrono_literals;
using State = RequestParser::State;

// One scripted arrival: `bytes` come `after` the previous one (or the start).
struct Arrival {
  std::chrono::milliseconds after;
  std::string bytes;
};

struct Outcome {
  State state;
  std::string error;
  std::size_t arrivals_taken;
};

// Plays the script into a parser on an injected clock, asking for the deadline between arrivals
// as the event loop's timer does.
Outcome play(const std::vector<Arrival>& script) {
  Clock::time_point now{};
  RequestParser parser(RequestLimits{}, "10.0.0.9", {}, now);
  std::size_t taken = 0;
  for (const Arrival& arrival : script) {
    const Clock::time_point next = now + arrival.after;
    if (parser.deadline() <= next) {
      parser.check_deadline(parser.deadline());
      break;
    }
    now = next;
    ++taken;
    if (parser.feed(arrival.bytes, now) != State::reading) break;
  }
  return {parser.state(), parser.error(), taken};
}

std::string sized_head(std::size_t length) {
  return "POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// `count` arrivals of `size` bytes, `every` apart.
void trickle(std::vector<Arrival>& script, std::size_t count, std::size_t size,
             std::chrono::milliseconds every) {
  for (std::size_t i = 0; i < count; ++i)
    script.push_back({every, std::string(size, 'b')});
}

struct DeadlineCase {
  std::string name;
  std::vector<Arrival> script;
  State expected;
};

std::vector<DeadlineCase> cases() {
  std::vector<DeadlineCase> all;
  auto add = [&](std::string name, std::vector<Arrival> script, State expected) {
    all.push_back({std::move(name), std::move(script), expected});
  };
  add("silent connection ends 10 s after the start", {{11s, "GET / HTTP/1.1\r\n\r\n"}},
      State::failed);
  add("first byte late but in time", {{9s, "G"}, {9s, "ET / HTTP/1.1\r\n\r\n"}}, State::complete);
  {
    // One byte every 4 s never finishes a header section within 10 s of its first byte.
    std::vector<Arrival> script;
    for (char c : std::string("GET / HTTP/1.1\r\n\r\n"))
      script.push_back({4s, std::string(1, c)});
    add("header section trickled a byte every 4 s", script, State::failed);
  }
  add("header section in pieces within 10 s",
      {{1s, "GET / HT"}, {4s, "TP/1.1\r\n"}, {4s, "Host: x\r\n\r\n"}}, State::complete);
  {
    // 8 KiB in each 10 s window: slow but steady, never cut off.
    std::vector<Arrival> script = {{0ms, sized_head(64 * 1024)}};
    trickle(script, 8, 8 * 1024, 9s);
    add("body at 8 KiB per 9 s", script, State::complete);
  }
  {
    std::vector<Arrival> script = {{0ms, sized_head(64 * 1024)}};
    trickle(script, 16, 4 * 1024, 6s);
    add("body at 4 KiB per 6 s", script, State::failed);
  }
  {
    // A declared 20 MiB does not buy more time: one byte every 4 s fails in the first window.
    std::vector<Arrival> script = {{0ms, sized_head(20 * 1024 * 1024)}};
    trickle(script, 5, 1, 4s);
    add("declared 20 MiB trickled a byte every 4 s", script, State::failed);
  }
  {
    // The last 100 bytes must come within their window...
    std::vector<Arrival> script = {{0ms, sized_head(8 * 1024 + 100)}};
    trickle(script, 1, 8 * 1024, 1s);
    trickle(script, 2, 50, 4s);
    add("short remainder within its window", script, State::complete);
  }
  {
    // ...not later, even though it is less than 8 KiB.
    std::vector<Arrival> script = {{0ms, sized_head(8 * 1024 + 100)}};
    trickle(script, 1, 8 * 1024, 1s);
    trickle(script, 2, 50, 6s);
    add("short remainder too late", script, State::failed);
  }
  {
    std::vector<Arrival> script = {
        {0ms, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n"}};
    trickle(script, 2, 4 * 1024, 4s);
    script.push_back({4s, "\r\n0\r\n\r\n"});
    add("chunked body at 8 KiB per 8 s", script, State::complete);
  }
  {
    std::vector<Arrival> script = {
        {0ms, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n"}};
    trickle(script, 4, 1024, 4s);
    add("chunked body trickled", script, State::failed);
  }
  return all;
}

TEST(ProgressDeadline, Table) {
  for (const DeadlineCase& c : cases()) {
    const Outcome outcome = play(c.script);
    EXPECT_EQ(outcome.state, c.expected) << c.name << " (" << outcome.error << ")";
    if (c.expected == State::failed) {
      EXPECT_EQ(outcome.error, "request too slow") << c.name;
    }
  }
}

TEST(ProgressDeadline, DeclaredLengthReservesOnlyWhatArrivesAndAMegabyteMore) {
  RequestParser parser(RequestLimits{}, "", {}, Clock::time_point{});
  parser.feed(sized_head(20 * 1024 * 1024) + "abc", Clock::time_point{});
  EXPECT_EQ(parser.body_bytes(), 3u);
  parser.feed(std::string(64 * 1024, 'b'), Clock::time_point{});
  ASSERT_EQ(parser.state(), State::reading);
  // The body's capacity is not visible; what is handed over must be exactly what came.
  parser.feed_end();
  ASSERT_EQ(parser.state(), State::complete);
  const HttpRequest request = parser.take_request();
  EXPECT_EQ(request.body.size(), 3u + 64 * 1024);
  EXPECT_LE(request.body.capacity(), 3u + 64 * 1024 + 1024 * 1024 + 64 * 1024);
}

}  // namespace
}  // namespace ombrelin::http
