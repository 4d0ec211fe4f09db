// SPDX-License-Identifier: MIT
#include "http_server/gates.h"

#include <algorithm>

#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "state/text.h"
#include "transport/slot_policy.h"

namespace ombrelin::http {
namespace {

// Decides whether a request may proceed on behalf of the device it names, and builds the error
// bodies for refusals. check_bound_sender looks up the binding first and then compares addresses;
// the plaintext and web page checks are separate predicates. They only report a result, and the
// caller sends the matching refusal. When guarded state cannot be read, the lookup counts against
// the request.
constexpr std::string_view kIdentityChallengePath = "/api/v1/auth";
constexpr std::string_view kPeerApiPrefix = "/api/v1/";

// The stored address of the bound device with this id; none when it has none, or the list
// cannot be read.
std::optional<std::string> stored_address(AppState& state, std::string_view device_id) {
  auto found = state.bound_devices.with([&](const std::vector<Json>& devices) {
    const auto device = std::ranges::find_if(
        devices, [&](const Json& d) { return json_text(d, "id") == device_id; });
    return device == devices.end() ? std::nullopt : json_text(*device, "ip");
  });
  // Two layers are folded here: the outer one is empty when the list could not be read, the inner
  // one when the device or its address is absent.
  return found ? *found : std::nullopt;
}

}  // namespace

bool is_device_bound(AppState& state, std::string_view device_id) {
  auto bound = state.bound_device_ids.with(
      [&](const std::set<std::string>& ids) { return ids.contains(std::string(device_id)); });
  return bound.value_or(false);
}

bool plaintext_rejected(AppState& state, bool marked_encrypted) {
  if (marked_encrypted) return false;
  auto allowed = state.allow_insecure_data.with([](bool allow) { return allow; });
  // An unreadable setting counts as "not allowed", so the negation yields a refusal.
  return !allowed.value_or(false);
}

bool is_marked_encrypted(const HttpRequest& request) {
  return ascii_lower(header_value(request, "x-e2e-encrypted").value_or("")) == "true";
}

std::string source_device_id(const HttpRequest& request) {
  return header_value(request, "x-source-device-id").value_or("");
}

bool address_mismatch(AppState& state, const HttpRequest& request, std::string_view device_id,
                      SenderProof proof) {
  if (request.path == kIdentityChallengePath) return false;
  // The mark is only a header the sender sets. A route that passes address_or_decryption must
  // therefore go on to decrypt the body with the named device's key, or nothing ties the request
  // to that device.
  if (proof == SenderProof::address_or_decryption && is_marked_encrypted(request)) return false;
  // An IPv4-mapped IPv6 text names the same host as its IPv4 address, on either side.
  const auto stored = stored_address(state, device_id);
  // A device without a stored address counts as a mismatch, not as a match with any host.
  return !stored || transport::plain_address(*stored) != transport::plain_address(request.peer_ip);
}

SenderCheck check_bound_sender(AppState& state, const HttpRequest& request,
                               std::string_view device_id, SenderProof proof) {
  // This must come first: an id that is not bound may have no stored address and would then be
  // reported as an address mismatch.
  if (!is_device_bound(state, device_id)) return SenderCheck::not_bound;
  if (address_mismatch(state, request, device_id, proof)) return SenderCheck::address_mismatch;
  return SenderCheck::admitted;
}

bool posted_by_web_page(const HttpRequest& request) {
  // All three conditions are needed, so a GET with an Origin header is not caught here.
  return request.method == "POST" && request.path.starts_with(kPeerApiPrefix) &&
         request.headers.contains("origin");
}

Json oversized_body_refusal() {
  return error_json(error_code::kBadRequest, error_message::kBodyTooLarge);
}

Json web_page_refusal() {
  return error_json(error_code::kBadRequest, error_message::kBrowserPost);
}

Json sender_refusal(SenderCheck check) {
  switch (check) {
    case SenderCheck::admitted:
    // Admitted shares the not-bound body, so a call with it still produces a refusal.
    case SenderCheck::not_bound:
      return error_json(error_code::kNotBound, error_message::kNotBound);
    case SenderCheck::address_mismatch:
      return error_json(error_code::kIpMismatch, error_message::kIpMismatch);
  }
  // Reached only by a value outside the enumerators, which gets the not-bound body as well.
  return error_json(error_code::kNotBound, error_message::kNotBound);
}

Json plaintext_refusal() {
  return error_json(error_code::kPlaintextRejected, error_message::kPlaintextRejected);
}

}  // namespace ombrelin::http
