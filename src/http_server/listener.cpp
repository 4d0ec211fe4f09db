// SPDX-License-Identifier: MIT
#include "http_server/listener.h"

#include <condition_variable>
#include <mutex>

#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/gates.h"
#include "http_server/files/chunk_upload_hooks.h"
#include "http_server/routes.h"
#include "state/log.h"
#include "transport/server.h"

namespace ombrelin::http {
namespace {

// Joins the peer routes to the transport server and keeps that server running until a stop is
// requested. server_options translates the settings, service_handlers supplies the callbacks that
// screen, cap and dispatch requests, and reply_of turns a route's outcome into bytes. The
// callbacks hold a reference to the ServiceContext, which must therefore live until
// run_http_listener returns.
transport::ServerOptions server_options(const ListenerOptions& options) {
  // Designated initializers must follow the order in which ServerOptions declares its members. The
  // busy reply is built once as finished bytes and carries status 200, so a client learns of the
  // refusal from the code in the body.
  return {
      .endpoint = transport::TcpEndpoint{options.address, options.port},
      .backlog = options.backlog,
      .loop_threads = options.loop_threads,
      .max_workers = options.max_workers,
      .slots = {.total = options.max_connections, .per_address = options.max_per_address},
      .limits = options.limits,
      .request_deadline = options.request_deadline,
      .send_timeout = options.send_timeout,
      .accept_retry_delay = options.accept_retry_delay,
      .on_accept_error =
          [](std::string_view error) {
            log_err(std::string(log_text::kAcceptFailed) + std::string(error));
          },
      .body_budget_per_address = transport::kBodyBudgetPerAddress,
      .busy_reply = write_json_response(
          200, error_json(error_code::kRateLimited, error_message::kBodyBudgetFull)),
  };
}

// The reply bytes of a route's outcome; nothing for a route that answered, or that failed
// (logged, and the connection closes unanswered).
std::optional<std::string> reply_of(Result<RouteOutcome> outcome) {
  if (!outcome) {
    log_err(std::string(log_text::kRequestFailed) + outcome.error());
    return std::nullopt;
  }
  // The route has already written to the socket itself; a second reply would corrupt what the
  // client reads.
  if (outcome->answered) return std::nullopt;
  return std::move(outcome->reply);
}

transport::Handlers service_handlers(ServiceContext& service) {
  return {
      .quick = [&service](const HttpRequest& request) -> std::optional<std::string> {
        auto outcome = dispatch_quick(service, request);
        // Nothing means that this is no quick route and the request still has to be served. An
        // empty string, as made below, means that it is finished with nothing to send, so the two
        // must stay distinct.
        if (!outcome) return std::nullopt;
        // A failed quick route closes unanswered, like any other route.
        return reply_of(std::move(*outcome)).value_or(std::string());
      },
      .serve = [&service](HttpRequest& request,
                          os::Socket& socket) -> std::optional<std::string> {
        return reply_of(dispatch_request(service, socket, request));
      },
      .observe = chunk_upload_observer(service.state, service.chunk_hooks),
      .screen = [&service](const HttpRequest& head) { return screen_request(service, head); },
      .body_cap = [&service](const HttpRequest& head) -> std::optional<transport::BodyCap> {
        const auto cap = body_cap_of(service, head);
        if (!cap) return std::nullopt;
        return transport::BodyCap{*cap, write_json_response(200, oversized_body_refusal())};
      },
  };
}

}  // namespace

Status run_http_listener(ServiceContext& service, const ListenerOptions& options,
                         std::stop_token stop) {
  auto server = transport::Server::start(server_options(options), service_handlers(service));
  if (!server) {
    log_err(std::string(log_text::kFailedToBind) + std::to_string(options.port) + ": " +
            server.error());
    return server.failure();
  }
  // The port is asked of the server, not taken from the options, because port 0 lets the system
  // choose one. The callback runs on this thread before the wait begins.
  if (options.on_listening) options.on_listening((*server)->port());

  std::mutex mutex;
  std::condition_variable stopped;
  // If the stop was requested earlier, this callback runs at once on this thread, so the mutex
  // must not be held here. Taking the mutex before notifying keeps the wake-up from falling
  // between the waiter's test and its sleep. The callback is declared after the mutex and the
  // condition variable so that it is destroyed before them.
  const std::stop_callback wake(stop, [&] {
    const std::lock_guard lock(mutex);
    stopped.notify_all();
  });
  {
    // The block ends the lock before the server is stopped, so a stop callback on another thread
    // does not wait for the shutdown.
    std::unique_lock lock(mutex);
    // The token itself is tested, which covers spurious wake-ups and a stop requested before the
    // wait. With the default token no stop can come, and the wait does not end.
    stopped.wait(lock, [&] { return stop.stop_requested(); });
  }
  (*server)->stop();
  return {};
}

}  // namespace ombrelin::http
