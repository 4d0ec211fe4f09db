// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "identity_auth/bytes.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::file_transfer {

inline constexpr std::chrono::milliseconds kJsonPostTimeout{30000};
// Pairing requests are never encrypted: the keys come out of the pairing.
inline constexpr std::string_view kPairPath = "/api/v1/pair";
inline constexpr std::string_view kCipherInitFailed = "E2E_CIPHER_INIT_FAILED";

// A post body as it goes out: the JSON text in plain, or Base64 of its ciphertext with the header
// lines that say how to open it.
struct PostBody {
  std::string body;
  std::string encryption_lines;  // empty for a plain body
};

// "E2E_CIPHER_INIT_FAILED: " and the cause: how a post or a file transfer fails when encryption
// is on for the pair but its keys cannot be read or used. Nothing then goes out in plain.
Failure cipher_init_failure(std::string_view why);

// The device a payload is for: its "deviceId" when that member exists (a text, else none), else
// its "targetDeviceId" when that is a text.
std::optional<std::string> target_device_id(const Json& payload);

// The body of an end-to-end post. Plain when the path is the pairing path, the payload names no
// device, encryption is off, or no keys are stored for the device. With encryption on and keys
// stored, any failure to read or use them fails with E2E_CIPHER_INIT_FAILED rather than sending
// the payload in plain. The caller holds AppState.db.
Result<PostBody> prepare_e2e_body(db::Connection& db, std::string_view path, const Json& payload);

// The session key shared with the device when encryption is on and its keys are stored; none
// when encryption is off or no keys are stored; an error text when they cannot be read or used.
Result<std::optional<Bytes>> device_session_key(db::Connection& db, std::string_view device_id);

// Builds and sends a post that end-to-end encrypts its payload when prepare_e2e_body says so.
// The database is held only while the body is prepared, never during the call to the peer. The
// reply body as JSON, whatever the status, or an error text.
Result<Json> post_json_e2e(AppState& state, std::string_view ip, std::uint16_t port,
                           std::string_view path, const Json& payload,
                           std::optional<std::string_view> own_device_id,
                           std::chrono::milliseconds timeout = kJsonPostTimeout);

// A post in plain, with an optional face-to-face token (empty means none) and transfer id.
Result<Json> post_json_to_peer(std::string_view ip, std::uint16_t port, std::string_view path,
                               const Json& payload, std::optional<std::string_view> own_device_id,
                               std::string_view f2f_token,
                               std::optional<std::string_view> transfer_id,
                               std::chrono::milliseconds timeout);

// The request text of a post: fixed head, the request id from `sent_at_ms`, the extra header
// lines (each ending in CR LF), the body's length and the body.
std::string post_request_text(std::string_view path, std::string_view host, std::uint16_t port,
                              std::int64_t sent_at_ms, std::string_view extra_lines,
                              std::string_view body);

}  // namespace ombrelin::file_transfer
