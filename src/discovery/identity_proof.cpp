// SPDX-License-Identifier: MIT
#include "discovery/identity_proof.h"

#include <algorithm>
#include <chrono>

#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/random.h"
#include "state/log.h"

namespace ombrelin::discovery {
namespace {

// Checks that the host at a bound device's new address holds the session key stored for that
// device, so that a caller can decide whether to take over the address. The challenge carries a
// fresh nonce and the address it goes to; the peer must return both, with its device id, sealed
// with AES-GCM under that key. check_peer_before_ip_change relies on verify_peer_identity, which
// builds the request, sends it through the caller's PeerCall and hands the answer to
// judge_proof_reply. A reply must be judged with the same nonce and address that were sent.
constexpr std::chrono::milliseconds kChallengeTimeout{3000};
// The largest multiple of 62 that fits a byte: bytes from here on would bias the mapping.
constexpr unsigned kUnbiasedLimit = 256 / kNonceAlphabet.size() * kNonceAlphabet.size();

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

ProofOutcome failed(std::string reason) {
  return {ProofVerdict::failed, std::move(reason)};
}

struct SealedParts {
  Bytes iv;
  Bytes ciphertext;
  Bytes tag;
};

// The Base64 members of the proof's sealed box; a missing or non-text member is empty.
Result<SealedParts> sealed_parts(const Json& box) {
  SealedParts parts;
  const std::pair<const char*, Bytes*> members[] = {
      {"iv", &parts.iv}, {"ciphertext", &parts.ciphertext}, {"tag", &parts.tag}};
  for (const auto& [key, out] : members) {
    auto decoded = base64_decode(json_text(box, key).value_or(""));
    // The first malformed member ends the work; its name goes into the reason that is reported.
    if (!decoded) return fail(std::string("malformed ") + key);
    *out = std::move(*decoded);
  }
  return parts;
}

ProofOutcome open_proof(AppState& state, const Json& reply, std::string_view id,
                        std::string_view ip, std::string_view nonce) {
  if (!reply.contains("data")) return failed("missing proof envelope");
  auto parts = sealed_parts(reply.at("data"));
  if (!parts) return failed(parts.error());
  auto key = state.db.with([&](db::Connection& db) { return session_key_for_device(db, id); });
  // The first test catches a failed lookup, the second a lookup that worked but found no key.
  if (!key) return failed(key.error());
  if (!*key) return failed("no session key for this peer");
  // GCM checks the tag while decrypting, so text comes out only if it was sealed with this key and
  // arrived unaltered.
  auto opened = aes_gcm_decrypt(**key, parts->iv, parts->ciphertext, parts->tag);
  if (!opened) return failed("decryption failed (wrong key or forged proof)");
  const auto proof = parse_json(as_text(*opened));
  if (!proof) return failed("malformed proof");
  // The right key alone is not enough: a proof sealed for an earlier challenge or another address
  // would decrypt as well. A missing member compares unequal and so fails too.
  if (json_text(*proof, "nonce") != nonce || json_text(*proof, "ip") != ip ||
      json_text(*proof, "deviceId") != id) {
    return failed("proof mismatch (nonce / ip / deviceId)");
  }
  return {ProofVerdict::verified, {}};
}

}  // namespace

// Requests only as many bytes as characters are missing, and a byte adds at most one character.
// The limit is 248, so byte 247 gives index 61 ('Z') while 250 is skipped; seven bytes with one
// such value leave six characters and lead to a request for one more. The source must not return
// more than it is asked for, and must at some point yield bytes below 248 for the loop to end.
std::string nonce_from(const std::function<Bytes(std::size_t)>& random) {
  std::string nonce;
  while (nonce.size() < kNonceLength) {
    for (const std::uint8_t byte : random(kNonceLength - nonce.size())) {
      if (byte < kUnbiasedLimit) nonce += kNonceAlphabet[byte % kNonceAlphabet.size()];
    }
  }
  return nonce;
}

std::string random_nonce() {
  return nonce_from(random_bytes);
}

bool valid_nonce(std::string_view nonce) {
  return nonce.size() == kNonceLength && std::ranges::all_of(nonce, is_ascii_alnum);
}

// open_proof looks these members up by name, so the names here and there must change together.
std::string proof_plaintext(std::string_view device_id, std::string_view ip,
                            std::string_view nonce) {
  return to_json_text(Json{{"deviceId", device_id}, {"ip", ip}, {"nonce", nonce}});
}

std::string challenge_request(std::string_view ip, std::uint16_t port, std::string_view own_id,
                              std::string_view nonce) {
  // The body is built first because Content-Length needs its size in bytes.
  const std::string body =
      to_json_text(Json{{"nonce", nonce}, {"sourceDeviceId", own_id}, {"targetIp", ip}});
  std::string request = "POST " + std::string(kIdentityChallengePath) + " HTTP/1.1\r\n";
  request += "Host: " + std::string(ip) + ":" + std::to_string(port) + "\r\n";
  request += "Connection: close\r\nContent-Type: application/json\r\nAccept: application/json\r\n";
  request += "X-Source-Device-Id: " + std::string(own_id) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return request + body;
}

ProofOutcome judge_proof_reply(AppState& state, const Result<Json>& reply, std::string_view id,
                               std::string_view ip, std::string_view nonce) {
  if (!reply) return failed(reply.error());
  if (json_bool(*reply, "success") == true) return open_proof(state, *reply, id, ip, nonce);
  const std::string code = json_text(*reply, "code").value_or("");
  // Tested before "success" below, since an error reply may carry both: {"success": false, "code":
  // "ROUTE_NOT_FOUND"} means unsupported, while another code with "success" present is a failed
  // proof.
  if (code == "ROUTE_NOT_FOUND") return {ProofVerdict::unsupported, {}};
  if (reply->is_object() && reply->contains("success")) {
    return failed("challenge rejected (" + code + ")");
  }
  return {ProofVerdict::unsupported, {}};
}

ProofOutcome verify_peer_identity(AppState& state, std::string_view id, std::string_view ip,
                                  std::uint16_t port, const PeerCall& call) {
  const std::string nonce = random_nonce();
  const auto reply =
      call(ip, port, kChallengeTimeout, challenge_request(ip, port, state.device_id, nonce));
  return judge_proof_reply(state, reply, id, ip, nonce);
}

bool check_peer_before_ip_change(AppState& state, std::string_view id, std::string_view ip,
                                 std::uint16_t port, const PeerCall& call) {
  const ProofOutcome outcome = verify_peer_identity(state, id, ip, port, call);
  switch (outcome.verdict) {
    case ProofVerdict::verified:
      return true;
    case ProofVerdict::unsupported:
      // The text says that the peer's version does not support identity verification and that the
      // old IP is kept.
      log_out("[auth] " + std::string(id) + " at " + std::string(ip) +
              ": 对端版本不支持身份验证，保持原 IP");
      return false;
    case ProofVerdict::failed:
      log_err("[auth] ✗ identity verification failed for " + std::string(id) + " at " +
              std::string(ip) + ": " + outcome.reason);
      return false;
  }
  return false;
}

}  // namespace ombrelin::discovery
