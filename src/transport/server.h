// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "os/socket.h"
#include "state/result.h"
#include "transport/body_budget.h"
#include "transport/http_request.h"
#include "transport/request_reader.h"
#include "transport/slot_policy.h"

namespace ombrelin::transport {

// An IPv4 address and TCP port (0 picks a free port).
struct TcpEndpoint {
  std::string address = "0.0.0.0";
  std::uint16_t port = 0;
};
// A Unix-domain socket file, created with the given permission bits (a stale file is replaced).
struct UnixEndpoint {
  std::filesystem::path path;
  std::filesystem::perms mode =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
};
using Endpoint = std::variant<TcpEndpoint, UnixEndpoint>;

// What a server does with a complete request.
//
// `quick` runs on an event-loop thread and must never block or wait for a lock that is held
// long: it answers what it can answer at once (reply bytes), or gives nothing to pass the
// request on to `serve`. Without it every request goes to `serve`.
//
// `serve` runs on a bounded pool of worker threads with the connection's socket in blocking mode
// (sends give up after `ServerOptions::send_timeout`): it gives the reply bytes to send, or
// nothing when it has written to the socket itself (a streamed reply, Server-Sent Events) or
// wants the connection closed unanswered. It must not close the socket; the server closes it
// after the handler returns.
//
// `observe` watches bodies while they arrive (on the loop thread; keep it quick too).
//
// `screen` sees each request's header section before its body is read (on the loop thread;
// quick too): reply bytes refuse the request with that reply, and its body is never kept. A
// request with "Expect: 100-continue" gets the refusal at once, or "100 Continue" once admitted.
//
// `body_cap` gives a request a smaller largest body than the server's, and the reply that refuses
// a larger one: a declared length above it is refused on the header section, a chunked body once
// the bytes that arrived pass it (the rest is read off, not kept).
struct BodyCap {
  std::size_t bytes = 0;
  std::string refusal;
};
struct Handlers {
  std::function<std::optional<std::string>(const http::HttpRequest&)> quick;
  std::function<std::optional<std::string>(http::HttpRequest&, os::Socket&)> serve;
  http::ObserverFactory observe;
  std::function<std::optional<std::string>(const http::HttpRequest& head)> screen;
  std::function<std::optional<BodyCap>(const http::HttpRequest& head)> body_cap;
};

struct ServerOptions {
  Endpoint endpoint;
  int backlog = 1024;
  // Event-loop threads reading requests; one listening socket is shared by all of them.
  std::size_t loop_threads = 2;
  // Workers running `serve`; requests beyond them wait their turn.
  std::size_t max_workers = 64;
  SlotLimits slots;
  http::RequestLimits limits;
  // Reading a request ends after this long, however it progresses.
  std::chrono::milliseconds request_deadline{std::chrono::minutes(10)};
  // A reply written by the server, and each send of a worker, gives up after this long.
  std::chrono::milliseconds send_timeout{10'000};
  // After a failed accept (descriptors exhausted), the pause before the next one.
  std::chrono::milliseconds accept_retry_delay{100};
  // Told each failed accept's error text (the service's log line).
  std::function<void(std::string_view error)> on_accept_error;
  // Where large bodies are counted: a declared length as a whole before its body is read, a
  // chunked body as it arrives. A body that does not fit gets `busy_reply`: at once when its
  // length was declared (its body read off first unless it expects "100 Continue"), else once
  // the rest of it has been read off.
  BodyBudget* body_budget = &BodyBudget::process();
  // What one source address may hold of the budget.
  std::size_t body_budget_per_address = SIZE_MAX;
  std::string busy_reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
};

// A server of one HTTP/1.1 request per connection: event loops read requests without blocking
// and within their deadlines, admit connections by fair slots (slot_policy.h), and hand each
// complete request to the handlers. A silent or slow client costs a descriptor and the bytes it
// sent, never a thread.
class Server {
 public:
  // Binds the endpoint and starts serving; the error when it cannot be bound.
  static Result<std::unique_ptr<Server>> start(ServerOptions options, Handlers handlers);

  virtual ~Server() = default;
  // The bound TCP port (0 for a Unix socket).
  virtual std::uint16_t port() const = 0;
  // Stops accepting, ends every connection (a handler's socket is shut down) and waits for the
  // handlers to return. A Unix socket file stays for the caller to remove.
  virtual void stop() = 0;
};

}  // namespace ombrelin::transport
