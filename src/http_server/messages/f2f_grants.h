// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "state/clock.h"

namespace ombrelin::http {

// How long a face-to-face grant lets its holder send here.
inline constexpr std::chrono::milliseconds kF2fGrantLifetime{600000};

// "f2f-token-" followed by a random version-4 UUID, "-" and the time of issue.
std::string new_f2f_token(std::int64_t issued_at_ms);

// Keeps the grant under its token, removing every older grant of the same device id. A poisoned
// lock stores nothing.
void store_f2f_grant(AppState& state, F2fGrant grant);

// Stores the grant only while face-to-face mode is on, so a grant accepted while the mode was
// being switched off cannot outlive the switch; whether it was stored.
bool store_f2f_grant_while_active(AppState& state, F2fGrant grant);

// Ends every grant this device has issued (face-to-face mode switched off).
void clear_f2f_grants(AppState& state);

// Gate G: whether a request may pass as face-to-face. The mode must be on, the token known and
// not expired at `now_ms` (an expired grant is removed), the device id empty or the grant's, and
// the request must come from exactly the address that obtained the grant ("::ffff:" mapping
// aside). An unreadable or loopback address is no wildcard.
bool check_f2f_grant(AppState& state, std::string_view token, std::string_view device_id,
                     std::string_view peer_ip, std::int64_t now_ms = now_millis());

// Gate G as above, giving the device id of the grant's holder when the request passes: under a
// grant the sender is the holder, whatever the request names.
std::optional<std::string> f2f_grant_holder(AppState& state, std::string_view token,
                                            std::string_view device_id, std::string_view peer_ip,
                                            std::int64_t now_ms = now_millis());

// The address without a leading IPv4-mapped IPv6 prefix "::ffff:".
std::string_view without_mapped_prefix(std::string_view ip);

}  // namespace ombrelin::http
