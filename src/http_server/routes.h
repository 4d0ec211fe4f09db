// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "http_server/service.h"
#include "os/socket.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// What the connection does once a route is done: send the reply bytes, or nothing when the route
// wrote its reply to the socket itself. (A route's error text instead closes the connection
// unanswered.) The connection closes the socket either way.
struct RouteOutcome {
  static RouteOutcome reply_with(std::string bytes) { return {std::move(bytes), false}; }
  static RouteOutcome answered_by_route() { return {{}, true}; }

  std::string reply;
  bool answered = false;
};

// The three shapes of route. A JSON route's value is written with requested status 200, so a
// failure body's code sets the status. A bytes route frames its own reply with the writers of
// envelope.h. An answering route writes to the socket (for replies streamed from disk); it must
// not close the socket.
using JsonRoute = Result<Json> (*)(ServiceContext& service, const HttpRequest& request);
using BytesRoute = Result<std::string> (*)(ServiceContext& service, const HttpRequest& request);
using AnsweringRoute = Status (*)(ServiceContext& service, os::Socket& socket,
                                  const HttpRequest& request);
// A JSON route that may take the request's body for its own (large chunk bodies are worked on
// where they lie rather than copied).
using BodyTakingRoute = Result<Json> (*)(ServiceContext& service, HttpRequest& request);
using RouteHandler = std::variant<JsonRoute, BytesRoute, AnsweringRoute, BodyTakingRoute>;

enum class Match {
  exact,   // the path is exactly the route's
  prefix,  // the path begins with the route's; the route reads the rest itself
};

// One line of the route table. Methods and paths compare case-sensitively; an exact route wins
// over a prefix route, and a longer prefix over a shorter one. A quick route answers at once
// from memory (no database, no waiting, no socket of its own) and runs on the service's event
// loop; every other route runs on a worker.
// A refusal that a request's header section already earns, read before its body arrives;
// nothing to read the body and run the route.
using HeadScreen = std::optional<Json> (*)(ServiceContext& service, const HttpRequest& head);

struct Route {
  std::string_view method;
  std::string_view path;
  Match match;
  RouteHandler handler;
  bool quick = false;
  HeadScreen screen = nullptr;
  // The largest body the route takes, when smaller than the service's; 0 for the service's.
  std::size_t max_body = 0;
};

// The service's routes.
std::span<const Route> route_table();

// The route for a method and path; nullptr when none matches (the request is then not found).
const Route* find_route(std::span<const Route> table, std::string_view method,
                        std::string_view path);

// Routes one request through the service's table: the route's outcome, the not-found reply, or
// the route's error text.
Result<RouteOutcome> dispatch_request(ServiceContext& service, os::Socket& socket,
                                      HttpRequest& request);
// The same for a request the caller keeps: a route that takes the body gets a copy.
inline Result<RouteOutcome> dispatch_request(ServiceContext& service, os::Socket& socket,
                                             const HttpRequest& request) {
  HttpRequest copy = request;
  return dispatch_request(service, socket, copy);
}

// The outcome of a request whose route is quick (not-found included); nothing for a request that
// needs a worker (dispatch_request then).
std::optional<Result<RouteOutcome>> dispatch_quick(ServiceContext& service,
                                                   const HttpRequest& request);

// The reply that refuses a request on its header section alone (a web page's post, a route's
// own screen); nothing when its body is to be read.
std::optional<std::string> screen_request(ServiceContext& service, const HttpRequest& head);

// The largest body the request's route takes, when the route has a limit of its own.
std::optional<std::size_t> body_cap_of(ServiceContext& service, const HttpRequest& head);

// The reply to a request that no route takes.
std::string not_found_reply();

}  // namespace ombrelin::http
