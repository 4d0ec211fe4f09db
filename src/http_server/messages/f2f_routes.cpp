// SPDX-License-Identifier: MIT
#include "http_server/messages/f2f_routes.h"

#include "discovery/device_info.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/gates.h"
#include "http_server/messages/f2f_grants.h"
#include "identity_auth/digest.h"
#include "identity_auth/random.h"
#include "state/clock.h"

namespace ombrelin::http {
namespace {

// Lets a device that is not bound ask for a temporary right to send, with the local user deciding.
// handle_f2f_request turns away what it can without the user, claims a prompt for the peer's
// address, emits the question and blocks until an answer or the time limit. An acceptance becomes
// a grant, and it is announced only once it is stored. The mode is tested again at that point
// because it can change while the user decides.
constexpr std::string_view kAnswerEventPrefix = "f2f-response-";
constexpr std::string_view kUnknownDevice = "unknown";

Json mode_off_reply() {
  return error_json(error_code::kRouteNotFound, error_message::kF2fNotActive);
}

// The body's "device" when the body is an object that has one, else the whole body.
Json requester_device(const Json& body) {
  // {"device":{"id":"a"}} gives {"id":"a"}, and a bare {"id":"a"} is returned whole. An array also
  // comes back whole and is refused by the caller's object test.
  if (body.is_object()) {
    if (const auto device = body.find("device"); device != body.end()) return *device;
  }
  return body;
}

bool accepts(const Json& answer) {
  // An answer without "accepted" compares unequal to true and so counts as declined.
  return json_bool(answer, "accepted") == true;
}

Json accepted_reply(ServiceContext& service, const F2fGrant& grant) {
  Json info = discovery::device_info_json(service.state, service.addresses);
  return Json{{"data", Json{{"device", std::move(info["data"])},
                            {"expiresAt", grant.expires_at},
                            {"token", grant.token}}},
              {"success", true}};
}

F2fGrant issue_grant(const ServiceContext& service, std::string device_id, std::string ip) {
  std::string token = new_f2f_token(now_millis());
  // The lifetime runs from the acceptance, not from the request. Issued at 1000000 with 600000 ms,
  // the grant expires at 1600000 and still holds in that very millisecond, since the check removes
  // it only when the clock is past it.
  const std::int64_t expires_at = now_millis() + service.f2f_grant_lifetime.count();
  return F2fGrant{std::move(token), std::move(device_id), std::move(ip), expires_at};
}

}  // namespace

std::string new_f2f_request_id() {
  return "f2f-req-" + std::to_string(now_millis()) + "-" + to_hex(random_bytes(4));
}

std::optional<Json> screen_f2f_request(ServiceContext& service, const HttpRequest&) {
  if (!service.state.f2f_active) return mode_off_reply();
  return std::nullopt;
}

Result<Json> handle_f2f_request(ServiceContext& service, const HttpRequest& request) {
  AppState& state = service.state;
  if (!state.f2f_active) return mode_off_reply();
  const auto body = parse_json(request.body);
  if (!body) return fail("invalid JSON in face-to-face request");
  const Json device = requester_device(*body);
  if (!device.is_object()) return error_json(error_code::kBadRequest, error_message::kF2fBadDevice);
  // Devices that send no id share "unknown", so a grant for one of them replaces the grant of
  // another.
  std::string device_id = json_text(device, "id").value_or(std::string(kUnknownDevice));
  // A grant under a bound device's id would let its holder act as that device.
  if (is_device_bound(state, device_id)) {
    return error_json(error_code::kAlreadyBound, error_message::kF2fBoundId);
  }
  if (service.shell == nullptr) return fail("face-to-face requests cannot reach the user");

  // The claim stays in scope until the route returns and so covers the whole wait for the user.
  const auto claim = service.f2f_prompts.claim(request.peer_ip);
  if (!claim) return error_json(error_code::kRateLimited, error_message::kTooManyF2fRequests);

  const std::string request_id = new_f2f_request_id();
  // The listener must exist before the question is emitted, or a very quick answer would be
  // missed.
  shell::PendingEvent answer_event(*service.shell, std::string(kAnswerEventPrefix) + request_id);
  (void)service.shell->emit("f2f-request-received",
                            Json{{"device", device}, {"requestId", request_id}});
  const std::optional<Json> answer = answer_event.wait(service.prompt_wait);
  // A timeout carries the same code as a refusal by the user; the message alone tells them apart.
  if (!answer) return error_json(error_code::kTransferDeclined, error_message::kF2fTimeout);
  if (!accepts(*answer))
    return error_json(error_code::kTransferDeclined, error_message::kF2fDeclined);

  const F2fGrant grant = issue_grant(service, std::move(device_id), request.peer_ip);
  // A copy is stored because the token and the expiry are still needed below. When the mode went
  // off during the wait, nothing is stored and no authorization is announced.
  if (!store_f2f_grant_while_active(state, grant)) return mode_off_reply();
  (void)service.shell->emit("f2f-peer-authorized",
                            Json{{"device", device}, {"token", grant.token}});
  return accepted_reply(service, grant);
}

}  // namespace ombrelin::http
