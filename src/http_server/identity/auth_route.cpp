// SPDX-License-Identifier: MIT
#include "http_server/identity/auth_route.h"

#include <algorithm>

#include "discovery/identity_proof.h"
#include "http_server/envelope.h"
#include "http_server/gates.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/sealed_box.h"
#include "state/log.h"

namespace ombrelin::http {
namespace {

// Answers a challenge by sealing a text made of this device's id, the address the challenger
// reached and its nonce, under the session key kept for that challenger. The body goes through
// read_challenge, then the binding check, then a comparison with own_ipv4_addresses, and the key
// is read last. Refusals the peer should understand are Json with a code, while database and
// sealing errors leave as a failed Result.
struct Challenge {
  std::string source_device_id;
  std::string nonce;
  std::string target_ip;
};

// Absent members are read as empty strings, so one test below refuses both absent and empty ids
// and addresses; the nonce is left to valid_nonce.
std::optional<Challenge> read_challenge(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  Challenge challenge{json_text(body, "sourceDeviceId").value_or(""),
                      json_text(body, "nonce").value_or(""),
                      json_text(body, "targetIp").value_or("")};
  if (!discovery::valid_nonce(challenge.nonce) || challenge.target_ip.empty() ||
      challenge.source_device_id.empty()) {
    return std::nullopt;
  }
  return challenge;
}

Json bad_request(std::string_view message) {
  return error_json("PROTO_BAD_REQUEST", message);
}

}  // namespace

std::vector<std::string> own_ipv4_addresses(const discovery::AddressFacts& facts) {
  std::vector<std::string> addresses;
  auto interfaces = facts.interfaces();
  // An empty list makes the challenge handler refuse with AUTH_IP_MISMATCH, so unreadable adapters
  // never lead to a proof.
  if (!interfaces) return addresses;
  for (const auto& interface : *interfaces) {
    const auto& a = interface.address;
    if (a[0] == 127 || (a[0] == 169 && a[1] == 254)) continue;
    std::string text = os::dotted(a);
    if (std::ranges::find(addresses, text) == addresses.end()) addresses.push_back(std::move(text));
  }
  return addresses;
}

Result<Json> handle_auth_challenge(ServiceContext& service, const HttpRequest& request) {
  const auto body = parse_json(request.body);
  if (!body) return bad_request("invalid json body");
  const auto challenge = read_challenge(*body);
  if (!challenge) return bad_request("invalid challenge");
  AppState& state = service.state;

  if (!is_device_bound(state, challenge->source_device_id)) {
    log_err("[auth] Rejecting challenge from unbound device: " + challenge->source_device_id);
    return error_json("AUTH_NOT_BOUND", "Device is not bound");
  }
  const auto own = own_ipv4_addresses(service.addresses);
  // The comparison is text against text, so targetIp must be written in plain dotted form. Without
  // this test the device would seal a proof for an address that is not its own.
  if (std::ranges::find(own, challenge->target_ip) == own.end()) {
    log_err("[auth] Rejecting challenge: " + challenge->target_ip + " is not one of our addresses");
    return error_json("AUTH_IP_MISMATCH", "targetIp is not a local address");
  }

  const std::string plaintext =
      discovery::proof_plaintext(state.device_id, challenge->target_ip, challenge->nonce);
  auto key = state.db.with(
      [&](db::Connection& db) { return session_key_for_device(db, challenge->source_device_id); });
  // Two levels are tested: a failed read here, then a peer without a key. The double dereference
  // below needs both to have passed.
  if (!key) return key.failure();
  if (!*key) return error_json("E2E_SESSION_MISSING", "No session key for this peer");
  auto box = seal_box(**key, as_bytes(plaintext));
  if (!box) return box.failure();
  return Json{{"data", std::move(*box)}, {"success", true}};
}

}  // namespace ombrelin::http
