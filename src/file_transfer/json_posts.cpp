// SPDX-License-Identifier: MIT
#include "file_transfer/json_posts.h"

#include "db/device_store.h"
#include "db/settings.h"
#include "discovery/peer_client.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/sealed_box.h"
#include "state/clock.h"

namespace ombrelin::file_transfer {
namespace {

// Appends "name: value" and its line end. A value that could end the line early (and so add
// headers of its own) is refused: tokens and ids come from peers' replies.
Status add_header_line(std::string& lines, std::string_view name,
                       std::optional<std::string_view> value) {
  // An absent value adds no line and still counts as success, so callers can pass optional headers
  // without testing them first.
  if (!value) return {};
  // The length 3 is given explicitly because the text holds a NUL: built from the bare literal,
  // the view would end before it and a NUL in the value would pass.
  if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fail("invalid header value for " + std::string(name));
  }
  lines += name;
  lines += ": ";
  lines += *value;
  lines += "\r\n";
  return {};
}

// The payload sealed under the device's session key, with its key check.
Result<PostBody> encrypted_body(ByteView session_key, const std::string& plain) {
  auto sealed = aes_gcm_encrypt(session_key, as_bytes(plain));
  if (!sealed) return cipher_init_failure(sealed.error());
  auto key_check = key_check_value(session_key);
  if (!key_check) return cipher_init_failure(key_check.error());
  // The body carries only the ciphertext, so the IV and the tag have to travel as header lines.
  // Each line ends in CR LF because post_request_text inserts them as they stand.
  return PostBody{base64_encode(sealed->ciphertext),
                  "X-E2E-Encrypted: true\r\nX-E2E-IV: " + base64_encode(sealed->iv) +
                      "\r\nX-E2E-Tag: " + base64_encode(sealed->tag) +
                      "\r\nX-E2E-Keycheck: " + *key_check + "\r\n"};
}

}  // namespace

Failure cipher_init_failure(std::string_view why) {
  std::string text(kCipherInitFailed);
  text += ": ";
  text += why;
  return fail(std::move(text));
}

std::optional<std::string> target_device_id(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  // The member's presence decides, not its type: with a number under "deviceId" and a text under
  // "targetDeviceId" the result is none, not the second text.
  if (payload.contains("deviceId")) return json_text(payload, "deviceId");
  return json_text(payload, "targetDeviceId");
}

Result<PostBody> prepare_e2e_body(db::Connection& db, std::string_view path, const Json& payload) {
  PostBody plain{to_json_text(payload), {}};
  const auto device_id = target_device_id(payload);
  // Tested before the database is read, so a pairing request, or a payload without a usable device
  // id, cannot fail because of key trouble. An empty id counts as no device.
  if (!device_id || device_id->empty() || path == kPairPath) return plain;
  auto session_key = device_session_key(db, *device_id);
  // Two layers are told apart here: a failed result means the keys could not be read or used and
  // stops the post, while a successful result holding nothing means encryption does not apply and
  // the plain body goes out.
  if (!session_key) return cipher_init_failure(session_key.error());
  if (!*session_key) return plain;
  return encrypted_body(**session_key, plain.body);
}

Result<std::optional<Bytes>> device_session_key(db::Connection& db, std::string_view device_id) {
  auto enabled = db::e2e_enabled(db);
  if (!enabled) return enabled.failure();
  // With encryption off the stored keys are not looked at, so a damaged key cannot fail the call.
  if (!*enabled) return std::optional<Bytes>();
  auto keys = db::get_device_keys(db, device_id);
  if (!keys) return keys.failure();
  if (!*keys) return std::optional<Bytes>();

  // The key is stored as Base64 text. This is the one failure that gets a prefix here; the others
  // pass through with their own text.
  auto device_key = base64_decode((*keys)->aes_key);
  if (!device_key) return fail("stored device key: " + device_key.error());
  auto personal_key = db::e2e_personal_key(db);
  if (!personal_key) return personal_key.failure();
  // The session key is derived from both the device's stored key and the personal key in the
  // settings, so a failure to read either one ends the call before this step.
  auto session_key = derive_final_session_key(*device_key, *personal_key);
  if (!session_key) return session_key.failure();
  return std::optional<Bytes>(std::move(*session_key));
}

std::string post_request_text(std::string_view path, std::string_view host, std::uint16_t port,
                              std::int64_t sent_at_ms, std::string_view extra_lines,
                              std::string_view body) {
  std::string text = "POST ";
  text += path;
  text += " HTTP/1.1\r\nHost: ";
  text += host;
  text += ':' + std::to_string(port);
  text += "\r\nConnection: close\r\nContent-Type: application/json\r\nAccept: application/json\r\n";
  text += "X-Request-Id: req-" + std::to_string(sent_at_ms) + "\r\n";
  text += extra_lines;
  // The length is that of the body as sent: for an encrypted post it counts the Base64 text, not
  // the JSON. This line follows the extra lines directly, so an extra line without its CR LF would
  // merge with it.
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

Result<Json> post_json_e2e(AppState& state, std::string_view ip, std::uint16_t port,
                           std::string_view path, const Json& payload,
                           std::optional<std::string_view> own_device_id,
                           std::chrono::milliseconds timeout) {
  auto prepared =
      state.db.with([&](db::Connection& db) { return prepare_e2e_body(db, path, payload); });
  if (!prepared) return prepared.failure();
  std::string lines;
  if (auto added = add_header_line(lines, "X-Source-Device-Id", own_device_id); !added) {
    return added.failure();
  }
  lines += prepared->encryption_lines;
  const std::string request =
      post_request_text(path, ip, port, now_millis(), lines, prepared->body);
  return discovery::http_request_json(ip, port, timeout, request);
}

Result<Json> post_json_to_peer(std::string_view ip, std::uint16_t port, std::string_view path,
                               const Json& payload, std::optional<std::string_view> own_device_id,
                               std::string_view f2f_token,
                               std::optional<std::string_view> transfer_id,
                               std::chrono::milliseconds timeout) {
  std::string lines;
  // An empty token becomes an absent one, so its header is left out instead of being sent with no
  // value. A transfer id that is present but empty still gets its line.
  const std::optional<std::string_view> token =
      f2f_token.empty() ? std::nullopt : std::optional(f2f_token);
  // The first value that is refused ends the call before a connection is opened.
  for (const auto& [name, value] :
       {std::pair{"X-Source-Device-Id", own_device_id}, std::pair{"X-F2F-Token", token},
        std::pair{"X-Transfer-Id", transfer_id}}) {
    if (auto added = add_header_line(lines, name, value); !added) return added.failure();
  }
  const std::string request =
      post_request_text(path, ip, port, now_millis(), lines, to_json_text(payload));
  return discovery::http_request_json(ip, port, timeout, request);
}

}  // namespace ombrelin::file_transfer
