// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "discovery/service_hooks.h"
#include "identity_auth/bytes.h"
#include "state/app_state.h"
#include "state/json.h"

namespace ombrelin::discovery {

inline constexpr std::string_view kIdentityChallengePath = "/api/v1/auth";
inline constexpr std::size_t kNonceLength = 7;
inline constexpr std::string_view kNonceAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A fresh challenge nonce: 7 characters of the alphabet, each equally likely.
std::string random_nonce();
// The same from a given byte source; bytes that would favour the first characters are skipped.
std::string nonce_from(const std::function<Bytes(std::size_t)>& random);

// Exactly 7 ASCII letters or digits.
bool valid_nonce(std::string_view nonce);

// What the prover seals: {"deviceId", "ip", "nonce"} as compact JSON.
std::string proof_plaintext(std::string_view device_id, std::string_view ip,
                            std::string_view nonce);

// The challenge sent to a bound device's new address.
std::string challenge_request(std::string_view ip, std::uint16_t port, std::string_view own_id,
                              std::string_view nonce);

enum class ProofVerdict { verified, unsupported, failed };
struct ProofOutcome {
  ProofVerdict verdict = ProofVerdict::failed;
  std::string reason;  // for a failed proof
};

// Judges the peer's reply to a challenge with `nonce` sent to `ip`, made for bound device `id`.
ProofOutcome judge_proof_reply(AppState& state, const Result<Json>& reply, std::string_view id,
                               std::string_view ip, std::string_view nonce);

// Challenges whoever answers at ip:port to prove it holds the session key of bound device `id`.
ProofOutcome verify_peer_identity(AppState& state, std::string_view id, std::string_view ip,
                                  std::uint16_t port, const PeerCall& call);

// True only for a verified peer; logs why otherwise.
bool check_peer_before_ip_change(AppState& state, std::string_view id, std::string_view ip,
                                 std::uint16_t port, const PeerCall& call);

}  // namespace ombrelin::discovery
