// SPDX-License-Identifier: MIT
#include "http_server/routes.h"

#include <array>

#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/files/file_chunk_routes.h"
#include "http_server/files/file_finish_routes.h"
#include "http_server/gates.h"
#include "http_server/handlers_builtin.h"
#include "http_server/identity/auth_route.h"
#include "http_server/messages/f2f_routes.h"
#include "http_server/messages/message_routes.h"
#include "http_server/pairing/pair_route.h"
#include "http_server/share/share_routes.h"

namespace ombrelin::http {
namespace {

// Used for "/s/icon": an exact route wins over the "/s/" prefix, so that path is not taken for a
// share code.
Result<std::string> answer_not_found(ServiceContext&, const HttpRequest&) {
  return not_found_reply();
}

// method, path, match, handler; who may call each route is checked inside it, by the gates.
const auto kRoutes = std::to_array<Route>({
    {"GET", "/", Match::exact, BytesRoute{handle_banner}, true},
    {"GET", "/api/v1/info", Match::exact, BytesRoute{handle_device_info}, true},
    {"GET", "/api/v1/heartbeat", Match::exact, JsonRoute{handle_heartbeat}, true},
    {"POST", "/api/v1/files/upload", Match::exact, JsonRoute{handle_legacy_upload}, true},
    {"POST", "/api/v1/pair", Match::exact, JsonRoute{handle_pair_request}, false, nullptr,
     kOpenRouteBodyBytes},
    {"POST", "/api/v1/messages", Match::exact, JsonRoute{handle_message}, false, screen_message},
    {"POST", "/api/v1/clipboard", Match::exact, JsonRoute{handle_clipboard}, false,
     screen_clipboard},
    {"POST", "/api/v1/f2f/request", Match::exact, JsonRoute{handle_f2f_request}, false,
     screen_f2f_request, kOpenRouteBodyBytes},
    {"POST", "/api/v1/auth", Match::exact, JsonRoute{handle_auth_challenge}, false, nullptr,
     kOpenRouteBodyBytes},
    // Incoming files.
    {"POST", "/api/v1/files/chunk", Match::exact, BodyTakingRoute{handle_file_chunk}, false,
     screen_file_chunk},
    {"GET", "/api/v1/files/offset", Match::exact, JsonRoute{handle_file_offset}},
    {"POST", "/api/v1/files/finish", Match::exact, JsonRoute{handle_file_finish}},
    {"POST", "/api/v1/files/cancel", Match::exact, JsonRoute{handle_file_cancel}},
    // Share links, for browsers.
    {"GET", "/s", Match::exact, BytesRoute{handle_share_query_page}},
    {"GET", "/s/", Match::prefix, BytesRoute{handle_share_code_page}},
    {"GET", "/s/info", Match::exact, JsonRoute{handle_share_info}},
    // Neither a code page nor an icon.
    {"GET", "/s/icon", Match::exact, BytesRoute{answer_not_found}},
    {"GET", "/s/submit", Match::exact, JsonRoute{handle_share_submit}},
    {"GET", "/s/approval-check", Match::exact, JsonRoute{handle_share_approval_check}},
    {"GET", "/s/dl/", Match::prefix, AnsweringRoute{handle_share_download}},
});

// Every JSON value goes out with status 200, refusals included, so the peer must read the body to
// learn the outcome. A failure passes through to the caller unanswered.
Result<RouteOutcome> json_outcome(Result<Json> value) {
  if (!value) return value.failure();
  return RouteOutcome::reply_with(write_json_response(200, *value));
}

// The outcome of a route that only reads the request; nothing for the other kinds.
std::optional<Result<RouteOutcome>> run_reading_route(const RouteHandler& handler,
                                                      ServiceContext& service,
                                                      const HttpRequest& request) {
  if (const auto* json_route = std::get_if<JsonRoute>(&handler)) {
    return json_outcome((*json_route)(service, request));
  }
  // A bytes route builds its complete response itself, status included, so its text is sent on as
  // it is.
  if (const auto* bytes_route = std::get_if<BytesRoute>(&handler)) {
    auto bytes = (*bytes_route)(service, request);
    if (!bytes) return bytes.failure();
    return RouteOutcome::reply_with(std::move(*bytes));
  }
  return std::nullopt;
}

// The request is not const here because a body-taking route may move the body out. Reading routes
// are tried first; they and the body-taking ones yield a reply to send.
Result<RouteOutcome> run_route(const RouteHandler& handler, ServiceContext& service,
                               os::Socket& socket, HttpRequest& request) {
  if (auto outcome = run_reading_route(handler, service, request)) return std::move(*outcome);
  if (const auto* taking_route = std::get_if<BodyTakingRoute>(&handler)) {
    return json_outcome((*taking_route)(service, request));
  }
  // What remains must be an AnsweringRoute. A new handler kind needs its own branch above, since
  // std::get throws for any other alternative.
  auto answered = std::get<AnsweringRoute>(handler)(service, socket, request);
  if (!answered) return answered.failure();
  // The route was given the socket and has written its answer there, so no reply text is returned.
  return RouteOutcome::answered_by_route();
}

}  // namespace

// The span points at a table that lives as long as the program, so the routes found in it stay
// valid between calls.
std::span<const Route> route_table() {
  return kRoutes;
}

// An exact match returns at once; otherwise the longest matching prefix wins, wherever it stands
// in the table. For "/s/dl/abc", "/s/" with 3 characters is remembered first and "/s/dl/" with 6
// replaces it. A known path with another method finds nothing and is answered as not found. The
// result points into `table`.
const Route* find_route(std::span<const Route> table, std::string_view method,
                        std::string_view path) {
  const Route* best_prefix = nullptr;
  for (const Route& route : table) {
    if (route.method != method) continue;
    if (route.match == Match::exact) {
      if (route.path == path) return &route;
    } else if (path.starts_with(route.path) &&
               (best_prefix == nullptr || route.path.size() > best_prefix->path.size())) {
      best_prefix = &route;
    }
  }
  return best_prefix;
}

std::string not_found_reply() {
  return write_json_response(404,
                             error_json(error_code::kRouteNotFound, error_message::kRouteNotFound));
}

// Nothing means that the request must go on to dispatch_request. That holds for a route not marked
// quick, and also for a quick one whose handler is not a reading kind, as this function has
// neither a socket nor a request it may change.
std::optional<Result<RouteOutcome>> dispatch_quick(ServiceContext& service,
                                                   const HttpRequest& request) {
  // A table in the service replaces the built-in one entirely; the two are not merged. The other
  // functions that look up a route choose in the same way, so one request meets the same route at
  // each stage.
  const std::span<const Route> table = service.routes.empty() ? route_table() : service.routes;
  const Route* route = find_route(table, request.method, request.path);
  if (route == nullptr) return RouteOutcome::reply_with(not_found_reply());
  if (!route->quick) return std::nullopt;
  return run_reading_route(route->handler, service, request);
}

// Needs only the method and path, so it can be asked before the body is read. Nothing means that
// the route sets no cap of its own, which a `max_body` of 0 stands for, or that there is no such
// route.
std::optional<std::size_t> body_cap_of(ServiceContext& service, const HttpRequest& head) {
  const std::span<const Route> table = service.routes.empty() ? route_table() : service.routes;
  const Route* route = find_route(table, head.method, head.path);
  if (route == nullptr || route->max_body == 0) return std::nullopt;
  return route->max_body;
}

std::optional<std::string> screen_request(ServiceContext& service, const HttpRequest& head) {
  const std::span<const Route> table = service.routes.empty() ? route_table() : service.routes;
  // Tested before the lookup, so a web page's post gets the same refusal whether or not the path
  // exists.
  if (posted_by_web_page(head)) return write_json_response(200, web_page_refusal());
  const Route* route = find_route(table, head.method, head.path);
  // An unknown path is not refused at this stage; the dispatch functions answer it.
  if (route == nullptr || route->screen == nullptr) return std::nullopt;
  auto refusal = route->screen(service, head);
  // The screen found no reason in the headers, so the decision is left to the handler, which also
  // sees the body.
  if (!refusal) return std::nullopt;
  return write_json_response(200, *refusal);
}

// Repeats the web page test, so it holds without an earlier call to screen_request. The route's
// own screen is not run here: a handler must make those checks itself and cannot count on the
// screen having run.
Result<RouteOutcome> dispatch_request(ServiceContext& service, os::Socket& socket,
                                      HttpRequest& request) {
  const std::span<const Route> table = service.routes.empty() ? route_table() : service.routes;
  if (posted_by_web_page(request)) {
    return RouteOutcome::reply_with(write_json_response(200, web_page_refusal()));
  }
  const Route* route = find_route(table, request.method, request.path);
  if (route == nullptr) return RouteOutcome::reply_with(not_found_reply());
  return run_route(route->handler, service, socket, request);
}

}  // namespace ombrelin::http
