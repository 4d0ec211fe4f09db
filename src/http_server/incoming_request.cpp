// SPDX-License-Identifier: MIT
#include "http_server/incoming_request.h"

#include <algorithm>

#include "db/device_store.h"
#include "db/settings.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/messages/f2f_grants.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "state/clock.h"
#include "state/text.h"
#include "transport/slot_policy.h"

namespace ombrelin::http {
namespace {

// Gathers what the requests of an incoming file share: reading headers, locating folders, checking
// the sender and deriving the session key. The header readers put defaults in place of absent
// values instead of failing, so the caller has to judge what it gets. check_transfer_sender uses
// incoming_place to find the running transfer by its chunks folder. incoming_place and
// sender_session_key pass failures up to their caller.
constexpr std::size_t kSha256HexLength = 64;

}  // namespace

// Without x-transfer-id the id comes from the clock, such as "transfer-1700000000000". Requests in
// different milliseconds then get different ids, so a sender must send the header to have its
// chunks counted as one transfer.
IncomingHead incoming_head(const HttpRequest& request) {
  return IncomingHead{
      .file_name = received_file_name(header_value(request, "x-file-name")),
      .file_size = header_number(request, "x-file-size", 0),
      .transfer_id = header_value(request, "x-transfer-id")
                         .value_or("transfer-" + std::to_string(now_millis())),
      .source_device_id = header_value(request, "x-source-device-id").value_or("unknown"),
      .f2f_token = header_value(request, "x-f2f-token").value_or(""),
  };
}

std::uint64_t header_number(const HttpRequest& request, std::string_view name,
                            std::uint64_t fallback) {
  const auto value = header_value(request, name);
  // With a fallback of 0, an absent header, "abc" and a real "0" all give 0; a caller that must
  // tell them apart has to look at the header itself.
  if (!value) return fallback;
  return parse_unsigned(*value, 10).value_or(fallback);
}

std::string digest_header(const HttpRequest& request, std::string_view name) {
  return ascii_lower(header_value(request, name).value_or(""));
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == kSha256HexLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool holds_f2f_grant(AppState& state, const HttpRequest& request, std::string_view token,
                     std::string_view device_id) {
  // An empty token is refused before the grants are consulted.
  return !token.empty() && check_f2f_grant(state, token, device_id, request.peer_ip);
}

Result<IncomingPlace> incoming_place(AppState& state, std::string_view source_device_id,
                                     std::string_view transfer_id) {
  auto folder = receive_dir(state, source_device_id);
  if (!folder) return folder.failure();
  // The paths must be built before the folder is moved into the result.
  StagingPaths paths = staging_paths(*folder, transfer_id);
  return IncomingPlace{std::move(*folder), std::move(paths)};
}

SenderCheck check_transfer_sender(ServiceContext& service, const HttpRequest& request,
                                  std::string_view device_id, std::string_view transfer_id,
                                  SenderProof proof) {
  const SenderCheck check = check_bound_sender(service.state, request, device_id, proof);
  // Only an address mismatch can be lifted below; an unbound sender keeps its refusal. An empty
  // peer address leaves here too, so it cannot match a transfer whose chunk address is empty.
  if (check != SenderCheck::address_mismatch || request.peer_ip.empty()) return check;
  auto place = incoming_place(service.state, device_id, transfer_id);
  // When the folder cannot be had, the mismatch found above stands.
  if (!place) return check;
  const auto transfer = service.incoming->find(place->paths.chunks_dir);
  // Both addresses go through plain_address so that they are compared in the same form.
  if (transfer && transport::plain_address(transfer->chunk_address()) ==
                      transport::plain_address(request.peer_ip)) {
    return SenderCheck::admitted;
  }
  return check;
}

Json transfer_cancelled_refusal() {
  return error_json(error_code::kTransferCancelled, error_message::kTransferCancelled);
}

Result<Bytes> sender_session_key(AppState& state, const std::string& source_id) {
  // The return type is spelled out because the branches return different types, which the lambda
  // could not deduce into one.
  return state.db.with([&](db::Connection& db) -> Result<Bytes> {
    auto keys = db::get_device_keys(db, source_id);
    if (!keys) return keys.failure();
    // The bare code is the error text. unreadable_refusal compares it for equality, so adding
    // words here would change the reply the sender gets.
    if (!*keys) return fail(std::string(error_code::kSessionMissing));
    auto device_key = base64_decode((*keys)->aes_key);
    if (!device_key) return device_key.failure();
    auto personal_key = db::e2e_personal_key(db);
    if (!personal_key) return personal_key.failure();
    return derive_final_session_key(*device_key, *personal_key);
  });
}

}  // namespace ombrelin::http
