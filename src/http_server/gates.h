// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "state/json.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// Whether the user has bound the device with exactly this id. A poisoned lock binds nobody.
bool is_device_bound(AppState& state, std::string_view device_id);

// Whether a request must be refused for arriving unencrypted. A poisoned lock refuses every
// plain request.
bool plaintext_rejected(AppState& state, bool marked_encrypted);

// "X-E2E-Encrypted" is "true" in any letter case.
bool is_marked_encrypted(const HttpRequest& request);
// "X-Source-Device-Id", the empty text when absent.
std::string source_device_id(const HttpRequest& request);

// How a route can tell that a request really comes from the device it names, beyond its
// address: by opening its encrypted body with that device's session key, or not at all.
enum class SenderProof { address_only, address_or_decryption };

// A device id is only a claim. A request naming a bound device must come from the address stored
// for that device, unless it is marked encrypted and the route authenticates it by decrypting
// it. The identity challenge is exempt: it is how a device that moved proves itself.
bool address_mismatch(AppState& state, const HttpRequest& request, std::string_view device_id,
                      SenderProof proof);

enum class SenderCheck { admitted, not_bound, address_mismatch };

// The binding gate followed by the address check, in that order.
SenderCheck check_bound_sender(AppState& state, const HttpRequest& request,
                               std::string_view device_id, SenderProof proof);

// A POST to the peer API that carries an Origin header comes from a web page, which peers never
// are: refusing it keeps any page the user visits from raising prompts or posting data here.
bool posted_by_web_page(const HttpRequest& request);
// The reply body that refuses it.
Json web_page_refusal();

// The routes that any host may call (pairing, face-to-face, identity) take small JSON bodies; a
// larger one is refused (a declared length before its body is read, a chunked body once the bytes
// that arrived pass the cap), so that hosts that are not bound cannot hold the memory kept for
// bodies.
inline constexpr std::size_t kOpenRouteBodyBytes = 64 * 1024;
// The reply body that refuses a larger body.
Json oversized_body_refusal();

// The reply body that refuses a sender (for a check other than admitted).
Json sender_refusal(SenderCheck check);
// The reply body that refuses a plain request.
Json plaintext_refusal();

}  // namespace ombrelin::http
