// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http_server/gates.h"
#include "http_server/service.h"
#include "identity_auth/bytes.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// What the chunk and finish requests of an incoming file say in their headers.
struct IncomingHead {
  std::string file_name;  // percent-decoded, sanitized, shortened to fit the file system
  std::uint64_t file_size = 0;
  std::string transfer_id;
  std::string source_device_id;  // "unknown" when absent
  std::string f2f_token;         // empty when absent
};
IncomingHead incoming_head(const HttpRequest& request);

// A header's unsigned decimal value ("+" allowed), or `fallback` when absent or not a number.
std::uint64_t header_number(const HttpRequest& request, std::string_view name,
                            std::uint64_t fallback);
// A SHA-256 header lower-cased; empty when absent.
std::string digest_header(const HttpRequest& request, std::string_view name);
// 64 hexadecimal characters (lower case once `digest_header` has read it).
bool is_sha256_hex(std::string_view text);

// The session key of the sender's stored keys and the personal key in force, read under one
// hold of the database; "E2E_SESSION_MISSING" when the sender has no stored keys.
Result<Bytes> sender_session_key(AppState& state, const std::string& source_id);

// Whether the request holds a face-to-face grant for the device id from its own address.
bool holds_f2f_grant(AppState& state, const HttpRequest& request, std::string_view token,
                     std::string_view device_id);

// The binding gate and the address check for a request of one incoming transfer. A bound
// device's request that comes from another address than the stored one is still admitted from
// the address that sent the transfer's verified chunks.
SenderCheck check_transfer_sender(ServiceContext& service, const HttpRequest& request,
                                  std::string_view device_id, std::string_view transfer_id,
                                  SenderProof proof);

// The incoming transfer's staging paths for the sender, with the receive folder made.
struct IncomingPlace {
  std::filesystem::path receive_folder;
  StagingPaths paths;
};
Result<IncomingPlace> incoming_place(AppState& state, std::string_view source_device_id,
                                     std::string_view transfer_id);

Json transfer_cancelled_refusal();

}  // namespace ombrelin::http
