// SPDX-License-Identifier: MIT
#include "transport/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "unit/support/temp_dir.h"

namespace ombrelin::transport {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Starts real servers on loopback TCP or a Unix socket and compares what plain clients receive. A
// test builds its handlers and limits, starts the server, connects from a chosen loopback address
// and mostly reads until the server closes, which marks the end of a reply. The source address
// matters because slots and body budgets are shared out per address. Handlers return bare strings
// that are compared as they arrive, without an HTTP status line. Counters and budgets change on
// the server's side while a test runs, so tests wait for a figure by polling, and these objects
// must outlive the server.
constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\n\r\n";

// A blocking client socket from a chosen loopback source address.
tcp::socket connect_from(asio::io_context& io, std::string_view source, std::uint16_t port) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind({asio::ip::make_address(source), 0});
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Everything until the server closes; "" when it closes without a reply.
std::string read_all(tcp::socket& socket) {
  std::string received;
  std::error_code error;
  char buffer[1024];
  // The end of the stream arrives as an error with 0 bytes, so the last append adds nothing. A
  // reset ends the loop in the same way as an orderly close.
  while (!error) {
    const std::size_t got = socket.read_some(asio::buffer(buffer), error);
    received.append(buffer, got);
  }
  return received;
}

// Polls for about one second, 100 tries 10 ms apart. A byte that arrives also gives true, so this
// suits sockets that expect no reply. The socket is left non-blocking.
bool closed_by_server(tcp::socket& socket) {
  socket.non_blocking(true);
  char byte = 0;
  std::error_code error;
  for (int i = 0; i < 100; ++i) {
    (void)socket.read_some(asio::buffer(&byte, 1), error);
    if (error != asio::error::would_block) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

Handlers quick_ok() {
  Handlers handlers;
  // The reply carries the peer address, which shows that the server saw the address the client was
  // bound to.
  handlers.quick = [](const http::HttpRequest& request) -> std::optional<std::string> {
    return "ok " + request.peer_ip;
  };
  return handlers;
}

// Port 0 gives a free port, which callers read back with port(). A failed start is recorded here
// and returns null, so callers must check the pointer before using it.
std::unique_ptr<Server> start_on_loopback(Handlers handlers, SlotLimits slots) {
  ServerOptions options;
  options.endpoint = TcpEndpoint{"127.0.0.1", 0};
  options.slots = slots;
  auto server = Server::start(std::move(options), std::move(handlers));
  EXPECT_TRUE(server) << server.error();
  return server ? std::move(*server) : nullptr;
}

TEST(Server, AFullServiceStillServesANewAddressBySheddingTheBusiestIdleOne) {
  // With both limits at 4, a single address can take up the whole service.
  auto server = start_on_loopback(quick_ok(), {.total = 4, .per_address = 4});
  ASSERT_TRUE(server);
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(connect_from(io, "127.0.0.3", server->port()));
    std::this_thread::sleep_for(20ms);  // the first one has waited longest
  }
  // A fifth from the same address finds no room.
  tcp::socket same = connect_from(io, "127.0.0.3", server->port());
  // This attempt has to come before the newcomer's, which sheds one of this address's connections
  // and so changes how many it holds.
  asio::write(same, asio::buffer(kRequest));
  EXPECT_EQ(read_all(same), "");

  tcp::socket newcomer = connect_from(io, "127.0.0.2", server->port());
  asio::write(newcomer, asio::buffer(kRequest));
  EXPECT_EQ(read_all(newcomer), "ok 127.0.0.2");
  // The newcomer's place comes from the address holding the most connections, and there from the
  // one that has waited longest.
  EXPECT_TRUE(closed_by_server(idle.front()));
  server->stop();
}

TEST(Server, OneAddressHoldsAtMostItsShare) {
  // The total of 16 leaves plenty of room, so the third connection can be refused only for its
  // address's share.
  auto server = start_on_loopback(quick_ok(), {.total = 16, .per_address = 2});
  ASSERT_TRUE(server);
  asio::io_context io;
  // The vector keeps both sockets open; if they closed, their slots could be given back.
  std::vector<tcp::socket> held;
  for (int i = 0; i < 2; ++i)
    held.push_back(connect_from(io, "127.0.0.4", server->port()));
  tcp::socket third = connect_from(io, "127.0.0.4", server->port());
  asio::write(third, asio::buffer(kRequest));
  EXPECT_EQ(read_all(third), "");
  tcp::socket other = connect_from(io, "127.0.0.5", server->port());
  asio::write(other, asio::buffer(kRequest));
  EXPECT_EQ(read_all(other), "ok 127.0.0.5");
  server->stop();
}

TEST(Server, WorkersGetTheRequestAndMayWriteTheSocketThemselves) {
  Handlers handlers;
  // A returned string is sent as the reply, while nullopt means the handler has already written to
  // the socket itself.
  handlers.serve = [](http::HttpRequest& request,
                      os::Socket& socket) -> std::optional<std::string> {
    if (request.path == "/stream") {
      (void)socket.send_all("part one, ");
      (void)socket.send_all("part two");
      return std::nullopt;
    }
    // A process started while the connection is open must not inherit it.
    if (request.path == "/inherited") {
      return (::fcntl(socket.fd(), F_GETFD) & FD_CLOEXEC) != 0 ? "closed on exec" : "inherited";
    }
    return "body of " + std::to_string(request.body.size());
  };
  auto server = start_on_loopback(std::move(handlers), {});
  ASSERT_TRUE(server);
  asio::io_context io;
  tcp::socket streamed = connect_from(io, "127.0.0.1", server->port());
  asio::write(streamed, asio::buffer(std::string_view("GET /stream HTTP/1.1\r\n\r\n")));
  EXPECT_EQ(read_all(streamed), "part one, part two");

  // The server closes after a reply, which read_all relies on, so each request needs a new
  // connection.
  tcp::socket posted = connect_from(io, "127.0.0.1", server->port());
  const std::string body(300'000, 'b');
  asio::write(posted, asio::buffer("POST /p HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + body));
  EXPECT_EQ(read_all(posted), "body of 300000");

  tcp::socket checked = connect_from(io, "127.0.0.1", server->port());
  asio::write(checked, asio::buffer(std::string_view("GET /inherited HTTP/1.1\r\n\r\n")));
  EXPECT_EQ(read_all(checked), "closed on exec");
  server->stop();
}

// What arrives within `wait`, without waiting for the server to close.
std::string read_for(tcp::socket& socket, std::chrono::milliseconds wait) {
  socket.non_blocking(true);
  std::string received;
  char buffer[1024];
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code error;
    const std::size_t got = socket.read_some(asio::buffer(buffer), error);
    received.append(buffer, got);
    // A close or a real error ends the wait early; would_block just means that nothing has arrived
    // yet.
    if (error && error != asio::error::would_block) break;
    if (!error) continue;
    std::this_thread::sleep_for(5ms);
  }
  // Blocking mode is restored for a later read_all, which would otherwise stop at the first
  // would_block and return too little.
  socket.non_blocking(false);
  return received;
}

// Serves each body's size; refuses on its head any request to "/refused".
Handlers screened_sizes(std::atomic<int>& served) {
  Handlers handlers;
  // Screening sees the head alone. A string refuses the request with that reply, and nullopt lets
  // it go on to serve.
  handlers.screen = [](const http::HttpRequest& head) -> std::optional<std::string> {
    if (head.path == "/refused") return "refused";
    return std::nullopt;
  };
  handlers.serve = [&served](http::HttpRequest& request,
                             os::Socket&) -> std::optional<std::string> {
    // Counting the calls lets a test prove that a refused request never got this far.
    ++served;
    return "body of " + std::to_string(request.body.size());
  };
  return handlers;
}

TEST(Server, AnExpectationIsAnsweredWithContinueOrTheRefusalAtOnce) {
  std::atomic<int> served = 0;
  auto server = start_on_loopback(screened_sizes(served), {});
  ASSERT_TRUE(server);
  asio::io_context io;

  tcp::socket admitted = connect_from(io, "127.0.0.2", server->port());
  asio::write(admitted, asio::buffer(std::string_view(
                            "POST /x HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n")));
  // The server keeps the connection open while it waits for the body, so read_all would hang here.
  // The body is sent after this interim reply has been seen.
  EXPECT_EQ(read_for(admitted, 500ms), "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(admitted, asio::buffer(std::string_view("hello")));
  EXPECT_EQ(read_all(admitted), "body of 5");

  // Refused on its head: the 20 MiB body is never asked for, and the route never runs.
  tcp::socket refused = connect_from(io, "127.0.0.2", server->port());
  asio::write(refused, asio::buffer(std::string_view("POST /refused HTTP/1.1\r\nContent-Length: "
                                                     "20971520\r\nExpect: 100-continue\r\n\r\n")));
  EXPECT_EQ(read_all(refused), "refused");

  // Without the expectation the body is read off, not kept, and the refusal follows.
  tcp::socket plain = connect_from(io, "127.0.0.2", server->port());
  const std::string body(300'000, 'x');
  // Closing a TCP socket with unread bytes can reset the connection and lose the reply, so the
  // body is read off first.
  asio::write(plain, asio::buffer("POST /refused HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + body));
  EXPECT_EQ(read_all(plain), "refused");
  // Of the three requests, just the admitted one reached serve.
  EXPECT_EQ(served, 1);
  server->stop();
}

// A loopback server whose bodies are counted against `budget`.
ServerOptions counted_against(BodyBudget& budget) {
  ServerOptions options;
  options.endpoint = TcpEndpoint{"127.0.0.1", 0};
  // Only a pointer is stored, so the budget has to outlive the server.
  options.body_budget = &budget;
  return options;
}

TEST(Server, LargeBodiesBeyondTheBudgetAreRefusedUnread) {
  // One body of 100,000 bytes fits in 150,000, but two do not.
  BodyBudget budget(150'000);
  std::atomic<int> served = 0;
  auto started = Server::start(counted_against(budget), screened_sizes(served));
  ASSERT_TRUE(started) << started.error();
  auto& server = *started;
  asio::io_context io;
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 100000\r\n";

  tcp::socket first = connect_from(io, "127.0.0.2", server->port());
  // With 1000 of its 100,000 bytes sent, this request stays unfinished and keeps its share of the
  // budget.
  asio::write(first, asio::buffer(head + "\r\n" + std::string(1000, 'x')));
  for (int i = 0; i < 3000 && budget.in_use() == 0; ++i) std::this_thread::sleep_for(10ms);
  // A declared length is counted in full at the start, not by the 1000 bytes that have arrived.
  EXPECT_EQ(budget.in_use(), 100'000u);

  tcp::socket second = connect_from(io, "127.0.0.3", server->port());
  asio::write(second, asio::buffer(head + "Expect: 100-continue\r\n\r\n"));
  EXPECT_TRUE(read_all(second).starts_with("HTTP/1.1 503 ")) << "no room for a second one";

  asio::write(first, asio::buffer(std::string(99'000, 'x')));
  EXPECT_EQ(read_all(first), "body of 100000");
  // The room may be returned slightly after the client sees the reply, so the test polls, for 30
  // seconds at most.
  for (int i = 0; i < 3000 && budget.in_use() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(budget.in_use(), 0u) << "the room is given back with the body";
  // Small bodies are not counted.
  tcp::socket small = connect_from(io, "127.0.0.3", server->port());
  asio::write(small, asio::buffer(std::string_view("POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab")));
  EXPECT_EQ(read_all(small), "body of 2");
  server->stop();
}

// Waits until the budget holds a figure `fits` accepts; the last figure seen.
std::size_t budget_when(const BodyBudget& budget, const std::function<bool(std::size_t)>& fits) {
  std::size_t held = budget.in_use();
  // Gives up after about five seconds and returns the last figure even if it does not fit, so
  // callers must check the result.
  for (int i = 0; i < 500 && !fits(held); ++i) {
    std::this_thread::sleep_for(10ms);
    held = budget.in_use();
  }
  return held;
}

// Makes a single chunk: chunk_of(2) is "2", CRLF, "cc", CRLF. Callers add the closing zero chunk
// themselves.
std::string chunk_of(std::size_t size, char fill = 'c') {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, fill) + "\r\n";
}

TEST(Server, ARequestsOwnCapRefusesAChunkedBodyOnceWhatArrivedPassesIt) {
  std::atomic<int> served = 0;
  Handlers handlers = screened_sizes(served);
  // The cap is chosen per request from its head, together with the reply for a body that passes
  // it. With nullopt the server's own limit applies.
  handlers.body_cap = [](const http::HttpRequest& head) -> std::optional<BodyCap> {
    if (head.path != "/capped") return std::nullopt;
    return BodyCap{1000, "too large"};
  };
  auto server = start_on_loopback(std::move(handlers), {});
  ASSERT_TRUE(server);
  asio::io_context io;
  const std::string chunked = "POST /capped HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string reply;
  };
  // Chunks of 600 and 400 make exactly 1000 and pass. With 600 and 600 the sum is 1200, so the
  // request is refused, but the 5000 after them are still read before the reply. The declared 1001
  // is refused with no body sent at all.
  const Case cases[] = {
      {"a streamed 2-byte body", {chunked, chunk_of(2), "0\r\n\r\n"}, "body of 2"},
      {"a streamed body at the cap", {chunked + chunk_of(600), chunk_of(400) + "0\r\n\r\n"},
       "body of 1000"},
      {"a streamed body past the cap, read to its end",
       {chunked + chunk_of(600), chunk_of(600), chunk_of(5000) + "0\r\n\r\n"}, "too large"},
      {"a declared length past the cap",
       {"POST /capped HTTP/1.1\r\nContent-Length: 1001\r\nExpect: 100-continue\r\n\r\n"},
       "too large"},
      {"a declared length within it", {"POST /capped HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
       "body of 3"},
      {"another route keeps the server's limit",
       {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk_of(5000) + "0\r\n\r\n"},
       "body of 5000"},
  };
  for (const Case& c : cases) {
    tcp::socket client = connect_from(io, "127.0.0.2", server->port());
    for (const std::string& piece : c.pieces) {
      asio::write(client, asio::buffer(piece));
      // The pause makes it likely that the pieces reach the server in separate receives.
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(read_all(client), c.reply) << c.name;
  }
  server->stop();
}

TEST(Server, AChunkedBodyHoldsTheBudgetByWhatArrivedAndOneAddressOnlyItsShare) {
  BodyBudget budget(300'000);
  std::atomic<int> served = 0;
  ServerOptions options = counted_against(budget);
  options.body_budget_per_address = 200'000;
  // A small reserve keeps the budget figure close to what has arrived, which makes the narrow
  // range checked below possible.
  options.limits.body_reserve_ahead = 1000;
  options.busy_reply = "busy";
  auto started = Server::start(std::move(options), screened_sizes(served));
  ASSERT_TRUE(started) << started.error();
  auto& server = *started;
  asio::io_context io;

  // A chunked upload is admitted whatever it might grow to, and holds what arrived.
  tcp::socket streaming = connect_from(io, "127.0.0.2", server->port());
  asio::write(streaming, asio::buffer("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      chunk_of(70'000)));
  // The chunked body is left without its zero chunk, so the request stays open and goes on holding
  // its room.
  const std::size_t held = budget_when(budget, [](std::size_t in_use) { return in_use >= 70'000; });
  EXPECT_GE(held, 70'000u);
  // The 2,000 bytes of slack cover room reserved ahead. Charging for the largest possible body
  // would go far beyond them.
  EXPECT_LE(held, 72'000u);

  // Its address has 130,000 left of its share; another address the rest of the budget.
  const std::string large = "POST /x HTTP/1.1\r\nContent-Length: 150000\r\nExpect: 100-continue\r\n\r\n";
  tcp::socket same = connect_from(io, "127.0.0.2", server->port());
  asio::write(same, asio::buffer(large));
  // 70,000 held plus 150,000 declared is 220,000, over the share of 200,000 although the whole
  // budget of 300,000 could take it.
  EXPECT_EQ(read_all(same), "busy") << "one address holds at most its share";
  tcp::socket other = connect_from(io, "127.0.0.3", server->port());
  asio::write(other, asio::buffer(large));
  // The interim reply is exactly 25 bytes. Reading that many returns without waiting for a close,
  // which will not come before the body is sent.
  char continued[25] = {};
  asio::read(other, asio::buffer(continued));
  EXPECT_EQ(std::string_view(continued, sizeof continued), "HTTP/1.1 100 Continue\r\n\r\n");

  // Growing past what is left, the streamed body is read off and refused; its room goes back.
  asio::write(streaming, asio::buffer(chunk_of(100'000) + "0\r\n\r\n"));
  // The stream would hold 170,000, within its share, but with the other address's 150,000 that
  // makes 320,000, over the whole budget.
  EXPECT_EQ(read_all(streaming), "busy");
  // What remains is the 150,000 of the other address, still waiting for its body.
  EXPECT_EQ(budget_when(budget, [](std::size_t in_use) { return in_use == 150'000; }), 150'000u);
  asio::write(other, asio::buffer(std::string(150'000, 'o')));
  EXPECT_EQ(read_all(other), "body of 150000");
  EXPECT_EQ(budget_when(budget, [](std::size_t in_use) { return in_use == 0; }), 0u);
  // The two busy replies were given without calling serve.
  EXPECT_EQ(served, 1);
  server->stop();
}

TEST(Server, ServesAUnixSocketAndStopsWithAHandlerStillRunning) {
  testing::TempDir dir;
  std::atomic<bool> in_handler{false};
  Handlers handlers;
  handlers.serve = [&](http::HttpRequest&, os::Socket& socket) -> std::optional<std::string> {
    // Set before the blocking receive, so the test knows the handler has been entered when it
    // calls stop.
    in_handler = true;
    char byte = 0;
    // Blocks until the server shuts the socket down on stop.
    (void)socket.receive(std::span<char>(&byte, 1));
    return std::nullopt;
  };
  ServerOptions options;
  options.endpoint = UnixEndpoint{dir.path() / "s.sock"};
  auto server = Server::start(std::move(options), std::move(handlers));
  ASSERT_TRUE(server) << server.error();
  // The client stays open to the end of the test and sends nothing after its request, so the
  // receive in the handler cannot end through the client's doing.
  auto client = os::connect_unix(dir.path() / "s.sock");
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send_all(kRequest));
  // Waits up to two seconds for the handler to start; stopping earlier would not test a stop with
  // a handler still running.
  for (int i = 0; i < 200 && !in_handler; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(in_handler);
  (*server)->stop();
}

}  // namespace
}  // namespace ombrelin::transport
