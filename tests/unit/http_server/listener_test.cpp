// SPDX-License-Identifier: MIT
#include "http_server/listener.h"

#include <cstdio>
#include <future>
#include <system_error>
#include <thread>

#include "http_server/gates.h"
#include "http_server/routes.h"
#include "unit/http_server/running_listener.h"
#include "unit/http_server/service_fixture.h"
#include "unit/support/captured_log.h"

namespace ombrelin::http {
namespace {
using namespace std::chrono_literals;

// A complete request without a body or a device id, which the service answers for any client. The
// tests use it to ask whether the listener still has a free slot.
constexpr std::string_view kHeartbeat = "GET /api/v1/heartbeat HTTP/1.1\r\nHost: x\r\n\r\n";

// Looks at the status line alone. An empty reply, which is what a refused connection gives, is
// therefore not ok.
bool is_ok_reply(std::string_view reply) {
  return reply.starts_with("HTTP/1.1 200 OK\r\n");
}

// Retries until a request is answered, for slots that free up asynchronously.
bool eventually_answered(std::uint16_t port) {
  // The pauses add up to 100 * 50 ms = 5 s at most, on top of the time the exchanges take.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (is_ok_reply(exchange(port, kHeartbeat))) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

using ListenerTest = ServiceTest;

// Port 0 lets the system choose a free port, which the tests read back from the listener. The
// default cap of 256 stays out of the way of tests that are not about it.
ListenerOptions on_port(std::uint16_t port, std::size_t max_connections = 256) {
  ListenerOptions options;
  options.port = port;
  options.max_connections = max_connections;
  return options;
}

// Two requests are sent at once on one connection. The second must be left unanswered, since the
// reply to the first announces the close.
TEST_F(ListenerTest, AnswersOneRequestPerConnectionAndCloses) {
  RunningListener listener(service, on_port(0));
  ASSERT_NE(listener.port(), 0);
  const std::string reply =
      exchange(listener.port(), std::string(kHeartbeat) + "GET /api/v1/info HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(is_ok_reply(reply)) << reply;
  EXPECT_TRUE(reply.contains("\r\nConnection: close\r\n"));
  // The search starts at 1 to pass over the status line at position 0; any other hit would be a
  // second reply.
  EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one reply only";
  const Json body = *parse_json(reply.substr(reply.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["data"]["deviceId"], "device-self");

  // A request with a chunked body that ends in 404 still gets a full reply and not just a closed
  // connection.
  const std::string posted = exchange(listener.port(),
                                      "POST /api/v1/files/upload HTTP/1.1\r\nTransfer-Encoding: "
                                      "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_TRUE(posted.starts_with("HTTP/1.1 404 Not Found\r\n")) << posted;
  EXPECT_TRUE(listener.stop());
}

TEST_F(ListenerTest, RequestsThatFailTheirGatesAreRefusedBeforeTheirBody) {
  RunningListener listener(service, on_port(0));
  struct Case {
    std::string head;
    std::string code;
  };
  // 20971520 bytes is 20 MiB, the largest length that is not dropped as unreadable. The size alone
  // therefore does not end the request, and the client announces that it waits for a go-ahead
  // before sending the body.
  const std::string huge = "Content-Length: 20971520\r\nExpect: 100-continue\r\n\r\n";
  // An unknown device, a forged token and a transfer id without a sender are all unbound. The pair
  // route refuses with PROTO_BAD_REQUEST, with or without an Origin.
  const Case cases[] = {
      {"POST /api/v1/messages HTTP/1.1\r\nX-Source-Device-Id: stranger\r\n", "AUTH_NOT_BOUND"},
      {"POST /api/v1/clipboard HTTP/1.1\r\nX-F2F-Token: forged\r\n", "AUTH_NOT_BOUND"},
      {"POST /api/v1/files/chunk HTTP/1.1\r\nX-Transfer-Id: t\r\n", "AUTH_NOT_BOUND"},
      {"POST /api/v1/pair HTTP/1.1\r\n", "PROTO_BAD_REQUEST"},
      {"POST /api/v1/pair HTTP/1.1\r\nOrigin: http://page.example\r\n", "PROTO_BAD_REQUEST"},
  };
  for (const Case& c : cases) {
    // Only the head is sent: the refusal comes without the body, and no "100 Continue".
    const std::string reply = exchange(listener.port(), c.head + huge);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 ")) << c.head;
    EXPECT_FALSE(reply.contains(" 100 Continue")) << c.head;
    EXPECT_TRUE(reply.contains(c.code)) << c.head << reply;
  }
  EXPECT_TRUE(listener.stop());
}

TEST_F(ListenerTest, UnreadableRequestsAreDroppedSilently) {
  testing::CapturedLog log;
  RunningListener listener(service, on_port(0));
  // In order: 70,000 bytes of head without an end, a Content-Length one byte above 20 MiB, a chunk
  // size that is not hexadecimal, and a head without its blank line.
  for (const std::string& request :
       {std::string(70'000, 'h'),
        std::string("POST / HTTP/1.1\r\nContent-Length: 20971521\r\n\r\nx"),
        std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
        std::string("GET / HTTP/1.1\r\n")}) {
    os::Socket socket = connect_to(listener.port());
    (void)socket.send_all(request);
    // Closes only the sending side. The service then sees the end of the unfinished head at once,
    // while this side can still read whatever might come back.
    socket.shutdown_write();
    EXPECT_EQ(read_to_end(socket), "") << request.substr(0, 40);
  }
  EXPECT_TRUE(listener.stop());
  EXPECT_TRUE(log.lines(LogStream::err).empty());
}

// Encodes a body in chunks of at most piece bytes, which must not be 0 or the loop would never
// advance. 2500 bytes in pieces of 1000 become chunks headed 3e8, 3e8 and 1f4, followed by the
// closing 0. An empty body is the closing chunk alone.
std::string chunked_body(std::string_view body, std::size_t piece) {
  std::string encoded;
  char line[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string_view part = body.substr(at, piece);
    std::snprintf(line, sizeof line, "%zx\r\n", part.size());
    encoded.append(line).append(part).append("\r\n");
  }
  return encoded + "0\r\n\r\n";
}

// Gives an empty text both for a reply without a blank line and for one with an empty body, so
// callers check the status line as well.
std::string body_of_reply(const std::string& reply) {
  const std::size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? "" : reply.substr(blank + 4);
}

TEST_F(ListenerTest, TheOpenRoutesTakeStreamedBodiesAndRefuseThemByWhatArrives) {
  RunningListener listener(service, on_port(0));
  // Sends the same body either with its length declared or in chunks of 1000 bytes, so that the
  // two replies can be compared.
  const auto post = [&](std::string_view body, bool streamed) {
    std::string request = "POST /api/v1/auth HTTP/1.1\r\n";
    request += streamed ? "Transfer-Encoding: chunked\r\n\r\n" + chunked_body(body, 1000)
                        : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              std::string(body);
    return exchange(listener.port(), request);
  };
  const std::string challenge =
      R"({"challenge":"c","sourceDeviceId":"stranger","targetIp":"192.168.1.20","timestamp":1})";
  // Padded with white space to just under the routes' 64 KiB.
  const std::string padded = challenge + std::string(kOpenRouteBodyBytes - challenge.size(), ' ');
  // All three bodies are refused with some 4xx status. What matters is that the streamed form gets
  // the same reply body as the declared one.
  for (const std::string& body : {std::string("{}"), challenge, padded}) {
    const std::string declared = post(body, false);
    EXPECT_TRUE(declared.starts_with("HTTP/1.1 4")) << declared;
    EXPECT_EQ(body_of_reply(post(body, true)), body_of_reply(declared)) << body.substr(0, 20);
  }
  // padded fills kOpenRouteBodyBytes exactly, so one more space is the smallest body over the
  // limit. Streamed, it declares no total and each chunk is small, so the excess shows only by
  // adding up what arrives.
  const std::string too_large = post(padded + " ", true);
  EXPECT_TRUE(too_large.starts_with("HTTP/1.1 400 ")) << too_large;
  EXPECT_EQ(parse_json(body_of_reply(too_large)).value_or(Json()).value("message", ""),
            "request body too large");
  EXPECT_TRUE(listener.stop());
}

// Each head reserves room for 20 MiB. Six make 120 MiB and are granted; a seventh would make 140
// MiB and goes over the share of one address.
TEST_F(ListenerTest, ABusyBodyBudgetIsToldInTheReplyEnvelope) {
  RunningListener listener(service, on_port(0));
  const std::string head =
      "POST /api/v1/files/chunk HTTP/1.1\r\nX-Source-Device-Id: device-a\r\nX-Transfer-Id: t\r\n"
      "Content-Length: 20971520\r\nExpect: 100-continue\r\n\r\n";
  // One address may hold half the process's budget: six such bodies, not a seventh.
  std::vector<os::Socket> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(connect_to(listener.port()));
    ASSERT_TRUE(held.back().send_all(head));
    // "HTTP/1.1 100 Continue" and its blank line are 21 + 4 = 25 bytes. Waiting for it shows that
    // the room was granted before the next connection asks.
    char continued[25] = {};
    auto got = held.back().receive_within(std::span<char>(continued, sizeof continued), 5s);
    ASSERT_TRUE(got && *got > 0) << i;
    EXPECT_TRUE(std::string_view(continued, *got).starts_with("HTTP/1.1 100 Continue")) << i;
  }
  // The same head from the same address now gets an error reply in place of the go-ahead, so the
  // client learns why it must wait.
  const std::string refused = exchange(listener.port(), head);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 429 ")) << refused;
  const Json body = parse_json(body_of_reply(refused)).value_or(Json());
  EXPECT_EQ(body.value("code", ""), "RATE_LIMITED") << refused;
  EXPECT_FALSE(body.value("message", "").empty());
  held.clear();
  EXPECT_TRUE(listener.stop());
}

// Fails as a route does when its work breaks down, which is different from returning a JSON
// refusal.
Result<Json> broken_route(ServiceContext&, const HttpRequest&) {
  return fail("database is locked");
}
const auto kBrokenRoutes =
    std::to_array<Route>({{"GET", "/", Match::exact, JsonRoute{broken_route}}});

TEST_F(ListenerTest, FailedRouteIsLoggedAndUnanswered) {
  testing::CapturedLog log;
  // The routes are replaced before the listener starts, so it never serves with the usual table
  // here.
  service.routes = kBrokenRoutes;
  RunningListener listener(service, on_port(0));
  // The client sees only a closed connection; the reason goes to the log.
  EXPECT_EQ(exchange(listener.port(), "GET / HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(listener.stop());
  EXPECT_EQ(log.lines(LogStream::err),
            std::vector<std::string>{"[qelvo/http] request failed: database is locked"});
}

TEST_F(ListenerTest, ConnectionsBeyondTheCapAreClosedUnread) {
  RunningListener listener(service, on_port(0, 3));
  std::vector<os::Socket> idle;
  for (int i = 0; i < 3; ++i)
    idle.push_back(connect_to(listener.port()));
  // The fourth is accepted after the three idle ones, so it finds every slot taken.
  EXPECT_EQ(exchange(listener.port(), kHeartbeat), "");

  // The slot comes back only once the service notices the close, at a moment the test cannot know.
  // That is why the next line retries.
  idle.front().close();
  EXPECT_TRUE(eventually_answered(listener.port()));
  EXPECT_TRUE(listener.stop()) << "idle connections are ended on stop";
}

TEST_F(ListenerTest, RestartBindsTheSamePortAtOnce) {
  // Kept outside the block, because the first listener must be gone before the second one binds
  // its port.
  std::uint16_t port = 0;
  {
    RunningListener first(service, on_port(0));
    port = first.port();
    // The service closes first, leaving its side of the connection waiting out TIME_WAIT.
    ASSERT_TRUE(is_ok_reply(exchange(port, kHeartbeat)));
    EXPECT_TRUE(first.stop());
  }
  RunningListener second(service, on_port(port));
  ASSERT_EQ(second.port(), port);
  EXPECT_TRUE(is_ok_reply(exchange(port, kHeartbeat)));
  EXPECT_TRUE(second.stop());
}

TEST_F(ListenerTest, BindFailureIsLoggedAndEndsOnlyTheService) {
  // Holds the port for the whole test, so the listener's own bind has to fail.
  auto taken = os::Listener::bind_tcp("127.0.0.1", 0, {});
  ASSERT_TRUE(taken);
  testing::CapturedLog log;
  RunningListener listener(service, on_port(taken->port()));
  // The failure comes back as a Status, and the log must carry the same error text after the port.
  const Status result = listener.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(log.lines(LogStream::err),
            std::vector<std::string>{"[qelvo/http] failed to bind " +
                                     std::to_string(taken->port()) + ": " + result.error()});
}

TEST_F(ListenerTest, TricklingPeerIsCutOffAtTheDeadline) {
  ListenerOptions options = on_port(0);
  // Shortened so that the test does not have to wait for the usual deadline.
  options.limits.header_deadline = 300ms;
  RunningListener listener(service, options);
  os::Socket socket = connect_to(listener.port());
  // The head is cut in the middle and the sending side stays open, unlike in the test of
  // unreadable requests. Only the deadline can end this connection, and it does so without a
  // reply.
  ASSERT_TRUE(socket.send_all("GET / HT"));
  EXPECT_EQ(read_to_end(socket), "");
  EXPECT_TRUE(listener.stop());
}

// 200 clients compete for 32 slots, so some may be closed unread. The test asks only that some are
// answered and that the listener recovers.
TEST_F(ListenerTest, ManySimultaneousClientsLeaveItAnswering) {
  RunningListener listener(service, on_port(0, 32));
  std::atomic<int> answered{0};
  {
    // The threads join when the vector leaves this block, so the count below is final when it is
    // read.
    std::vector<std::jthread> clients;
    for (int i = 0; i < 200; ++i) {
      clients.emplace_back([&] {
        auto socket = os::connect_tcp("127.0.0.1", listener.port(), 5s);
        // A client that cannot connect or send just gives up, as the cap makes that an expected
        // outcome here.
        if (!socket || !socket->send_all(kHeartbeat)) return;
        std::string reply;
        char buffer[1024];
        while (true) {
          auto got = socket->receive_within(buffer, 5s);
          // A read of zero bytes is the service's close and marks the end of the reply. An error
          // or a timeout ends the loop too, and what has arrived so far is judged.
          if (!got || *got == 0) break;
          reply.append(buffer, *got);
        }
        if (is_ok_reply(reply)) ++answered;
      });
    }
  }
  EXPECT_GT(answered.load(), 0);
  // Slots taken by the burst must be given back, or this request would find none free.
  EXPECT_TRUE(eventually_answered(listener.port()));
  EXPECT_TRUE(listener.stop());
}

}  // namespace
}  // namespace ombrelin::http
