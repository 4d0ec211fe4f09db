// SPDX-License-Identifier: MIT
#include "http_server/pairing/pair_route.h"

#include <chrono>

#include "db/device_store.h"
#include "discovery/device_info.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "identity_auth/digest.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/random.h"
#include "state/clock.h"

namespace ombrelin::http {
namespace {

// The name an answer comes back under is this prefix plus the request id that the pages were
// given, so each waiting request listens for its own answer.
constexpr std::string_view kAnswerEventPrefix = "pair-response-";

// `device` stays as the peer sent it. An empty `public_key` means that the body named none, which
// store_pair_keys takes as a pair without keys.
struct PairRequest {
  Json device;
  std::string public_key;
};

// The body's "device" when the body is an object that has one, else the whole body.
PairRequest read_pair_request(const Json& body) {
  PairRequest request;
  const bool wrapped = body.is_object() && body.contains("device");
  request.device = wrapped ? body.at("device") : body;
  // Read from the outer object in both forms: beside "device" when the body is wrapped, among the
  // device's own fields when it is not.
  request.public_key = json_text(body, "publicKey").value_or("");
  return request;
}

// A refusal is a value and not a failure, so it travels as an ordinary JSON reply that the peer
// can read the reason from.
Json refusal(std::string_view reason, std::string_view message) {
  return Json{{"code", "PAIR_REJECTED"},
              {"details", Json{{"reason", reason}}},
              {"message", message},
              {"success", false}};
}

// Called for every answer whose "accepted" is not true. The message is the same in both cases;
// only the reason tells a blacklisted peer from a declined one.
Json refusal_for_answer(const Json& answer) {
  const bool blacklist = json_bool(answer, "blacklist").value_or(false);
  return refusal(blacklist ? "blacklisted" : "user_declined", "User declined pairing request");
}

// The three fields are set after the copy, so they replace whatever the peer sent under the same
// names.
Json stored_record(const Json& device, std::string_view peer_ip) {
  Json record = device;
  record["ip"] = peer_ip;
  record["status"] = "online";
  record["lastSeen"] = now_millis();
  return record;
}

// The pair's keys, derived and stored; the own public key to publish once they are, else the
// empty text. A peer key that gives no sound secret stores nothing: the pair then talks in plain.
Result<std::string> store_pair_keys(db::Connection& db, std::string_view device_id,
                                    std::string_view peer_public_key) {
  // Only a failing load of the own keys is passed on as a failure. No own pair, an unusable peer
  // key or a failing save all end in the empty text, so no key is published that this side holds
  // no stored counterpart for.
  if (peer_public_key.empty()) return std::string();
  auto own = db::load_identity_keypair(db);
  if (!own) return own.failure();
  if (!*own) return std::string();
  auto device_key = pair_device_key((*own)->private_key, peer_public_key);
  if (!device_key) return std::string();
  if (!db::save_device_keys(db, device_id, peer_public_key, *device_key)) return std::string();
  return (*own)->public_key;
}

// Stores the accepted peer and its keys under one hold of the database, telling the pages as it
// goes; the public key the reply publishes.
Result<std::string> accept_peer(ServiceContext& service, const PairRequest& pair,
                                const std::string& device_id, std::string_view peer_ip) {
  return service.state.db.with([&](db::Connection& db) -> Result<std::string> {
    const Json record = stored_record(pair.device, peer_ip);
    // Stored before the first event, so a failing write returns before the pages hear of a device
    // that the database does not hold.
    if (auto stored = db::upsert_device(db, record); !stored) return stored.failure();
    (void)service.shell->emit("device-bound-passive", Json{{"autoAdd", true}, {"device", record}});
    // The key step runs inside the same hold, and "device-list-changed" follows only when it has
    // not failed.
    auto published = store_pair_keys(db, device_id, pair.public_key);
    if (!published) return published.failure();
    (void)service.shell->emit("device-list-changed", nullptr);
    return published;
  });
}

// An empty `public_key` still appears in the reply, as the sign that no keys were stored for this
// pair.
Json accepted_reply(ServiceContext& service, std::string public_key) {
  Json info = discovery::device_info_json(service.state, service.addresses);
  return Json{{"data", Json{{"accepted", true},
                            {"device", std::move(info["data"])},
                            {"publicKey", std::move(public_key)}}},
              {"success", true}};
}

}  // namespace

std::string new_pair_request_id() {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // A clock set before 1970 counts as 0, which keeps a minus sign out of the id. The four random
  // bytes add eight hex digits.
  return "pair-" + std::to_string(nanos < 0 ? 0 : nanos) + "-" + to_hex(random_bytes(4));
}

// The body, the shell and the device id are checked before a prompt place is taken, so a malformed
// request neither uses up a place nor reaches the user.
Result<Json> handle_pair_request(ServiceContext& service, const HttpRequest& request) {
  const auto body = parse_json(request.body);
  if (!body) return fail("invalid JSON in pairing request");
  if (service.shell == nullptr) return fail("pairing requests cannot reach the user");
  const PairRequest pair = read_pair_request(*body);
  const auto device_id = json_text(pair.device, "id");
  if (!device_id || device_id->empty()) {
    return error_json(error_code::kBadRequest, error_message::kPairWithoutDevice);
  }

  // Held in a local until the function returns: a second request from the same address is refused
  // during the wait and the storing, and every return path gives the place back.
  const auto claim = service.pairing_prompts.claim(request.peer_ip);
  if (!claim) return error_json(error_code::kRateLimited, error_message::kTooManyPairRequests);

  const std::string request_id = new_pair_request_id();
  // Created before the question is emitted, so that an answer given at once already finds its
  // listener.
  shell::PendingEvent answer_event(*service.shell, std::string(kAnswerEventPrefix) + request_id);
  (void)service.shell->emit("pair-request-received",
                            Json{{"device", pair.device}, {"requestId", request_id}});
  const std::optional<Json> answer = answer_event.wait(service.prompt_wait);
  if (!answer) return refusal("timeout", "Timeout waiting for user confirmation");
  // Compares an optional with true, so an answer without a readable "accepted" counts as a
  // refusal.
  if (json_bool(*answer, "accepted") != true) return refusal_for_answer(*answer);

  auto published = accept_peer(service, pair, *device_id, request.peer_ip);
  if (!published) return published.failure();
  // Comes after the storing has succeeded; when that fails, the peer's face-to-face grants stay as
  // they were.
  end_f2f_grants_of(service.state, {*device_id});
  return accepted_reply(service, std::move(*published));
}

}  // namespace ombrelin::http
