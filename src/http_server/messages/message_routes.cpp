// SPDX-License-Identifier: MIT
#include "http_server/messages/message_routes.h"

#include "db/device_store.h"
#include "db/settings.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/files/staging.h"
#include "http_server/gates.h"
#include "http_server/incoming_request.h"
#include "http_server/messages/f2f_grants.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "state/clock.h"
#include "state/log.h"
#include "state/text.h"

namespace ombrelin::http {
namespace {

// Takes chat messages and clipboard texts from other devices and hands them to the pages as shell
// events. A request passes a gate on its sender and on plaintext, is decrypted when marked as
// encrypted, and is then turned into an event payload. The screen functions apply the gates to the
// request head, and the handlers apply them again before using the body. The clipboard has a
// second way in: a face-to-face grant in force takes the place of both the gates and the
// decryption.
constexpr std::string_view kDefaultSenderId = "remote";
constexpr std::string_view kDefaultSenderName = "远程设备";
constexpr std::string_view kTextTransferPrefix = "text_recv_";
constexpr std::string_view kInvalidJson = "invalid JSON body";

// What a route writes to standard error when a gate refuses a request.
struct RefusalLogs {
  std::string_view unbound;      // followed by the source id
  std::string_view other_place;  // followed by the source id
  std::string_view plaintext;
};

constexpr RefusalLogs kMessageLogs{
    "[http] Rejecting message from unbound device: ",
    "[http] Rejecting message from another address than its bound device's: ",
    "[http] Rejecting plaintext message (insecure data not allowed)"};
constexpr RefusalLogs kClipboardLogs{
    "[http] Rejecting clipboard from unbound device: ",
    "[http] Rejecting clipboard from another address than its bound device's: ",
    "[http] Rejecting plaintext clipboard (insecure data not allowed)"};

Result<Json> parse_body(std::string_view body) {
  auto value = parse_json(body);
  // The parser's own error is replaced by a fixed text, which unreadable_refusal sends to the peer
  // as the message.
  if (!value) return fail(std::string(kInvalidJson));
  return std::move(*value);
}

// Gates B and P in that order; the refusal to answer with, or nothing when the request passes.
// An encrypted request is proven by its decryption, so it skips the address check.
std::optional<Json> gate_refusal(AppState& state, const HttpRequest& request,
                                 const std::string& source_id, const RefusalLogs& logs) {
  const SenderCheck sender =
      check_bound_sender(state, request, source_id, SenderProof::address_or_decryption);
  // The sender is judged before the plaintext rule, so an unbound device is told that it is
  // unbound whether or not it encrypts.
  if (sender != SenderCheck::admitted) {
    const std::string_view line =
        sender == SenderCheck::not_bound ? logs.unbound : logs.other_place;
    log_err(std::string(line) + source_id);
    return sender_refusal(sender);
  }
  // Only the encryption mark is looked at here. For a request admitted on the strength of that
  // mark, the proof comes when decrypt_json_request opens the body, so nothing in the body may be
  // used before that succeeds.
  if (plaintext_rejected(state, is_marked_encrypted(request))) {
    log_err(logs.plaintext);
    return plaintext_refusal();
  }
  return std::nullopt;
}

// Errors are told apart by exact text: sender_session_key and open_body give a bare code for the
// two cases named here. Anything else, such as "Missing X-E2E-IV header", is sent as the message
// under the general code.
Json unreadable_refusal(const std::string& error) {
  if (error == error_code::kSessionMissing) {
    return error_json(error_code::kSessionMissing, error_message::kSessionMissing);
  }
  if (error == error_code::kDecryptionFailed) {
    return error_json(error_code::kDecryptionFailed, error_message::kDecryptionFailed);
  }
  return error_json(error_code::kUnreadable, error);
}

// The header's id when the header came (even empty), else the body's, else "remote".
std::string sender_id_of(const HttpRequest& request, const Json& value) {
  if (auto header = header_value(request, "x-source-device-id")) return *header;
  return json_text(value, "sourceDeviceId").value_or(std::string(kDefaultSenderId));
}

// The header wins over the body, and the clock is the last resort, giving an id such as
// "text_recv_1700000000000". A header that came empty is still used, since only absence moves on
// to the next source.
std::string text_transfer_id(const HttpRequest& request, const Json& value) {
  if (auto header = header_value(request, "x-request-id")) return *header;
  if (auto given = json_text(value, "requestId")) return *given;
  return std::string(kTextTransferPrefix) + std::to_string(now_millis());
}

// The event that hands a text to the pages: a face-to-face text from the grant's holder, or one
// from a bound device.
std::pair<std::string_view, Json> text_event(const std::optional<std::string>& grant_holder,
                                             const HttpRequest& request, const Json& value) {
  const std::string content = json_text(value, "content").value_or("");
  const std::string transfer_id = text_transfer_id(request, value);
  const std::int64_t now = now_millis();
  // The sender named to the pages is the grant's holder; a "sourceDeviceId" in the body is not
  // read on this path, so a holder cannot pose as another device. The one transfer id goes out
  // under both "id" and "transferId".
  if (grant_holder) {
    return {"f2f-text-received", Json{{"content", content},
                                      {"id", transfer_id},
                                      {"isF2f", true},
                                      {"sourceDeviceId", *grant_holder},
                                      {"timestamp", now},
                                      {"transferId", transfer_id}}};
  }
  return {"received-text-transfer",
          Json{{"content", content},
               {"isDirectSend", json_bool(value, "isDirectSend").value_or(false)},
               {"sourceDeviceId", sender_id_of(request, value)},
               {"timestamp", now},
               {"transferId", transfer_id}}};
}

// The result of emit is dropped, so success means that the event was handed to the shell, not that
// a page handled it. A missing shell is the failure reported here.
Status emit_to_pages(ServiceContext& service, std::string_view event, const Json& payload) {
  if (service.shell == nullptr) return fail("peer data cannot reach the pages");
  (void)service.shell->emit(event, payload);
  return {};
}

Result<Bytes> open_body(ByteView session_key, const HttpRequest& request, const std::string& iv,
                        const std::string& tag) {
  const std::string body = utf8_lossy(request.body);
  // Trimming keeps a trailing line break from being taken as part of the base64 text.
  auto ciphertext = base64_decode(trim(body));
  if (!ciphertext) return ciphertext.failure();
  auto iv_bytes = base64_decode(iv);
  if (!iv_bytes) return iv_bytes.failure();
  auto tag_bytes = base64_decode(tag);
  if (!tag_bytes) return tag_bytes.failure();
  // AES-GCM checks the tag over the ciphertext, so a wrong key, iv or tag and an altered body all
  // end in the same failure. It gets the decryption code, while the base64 errors above keep their
  // own text and reach the peer as an unreadable request.
  auto plain = aes_gcm_decrypt(session_key, *iv_bytes, *ciphertext, *tag_bytes);
  if (!plain) return fail(std::string(error_code::kDecryptionFailed));
  return plain;
}

}  // namespace

// A request that is not marked encrypted is parsed as it stands, with no check of whether
// plaintext is allowed. A caller must therefore have passed gate_refusal first, as both handlers
// do before they call this.
Result<Json> decrypt_json_request(AppState& state, const HttpRequest& request) {
  if (!is_marked_encrypted(request)) return parse_body(request.body);
  // The three headers are required before the database is touched. The id chooses the key, so a
  // body that decrypts shows that its sender holds the key stored for the id it names.
  const auto source_id = header_value(request, "x-source-device-id");
  if (!source_id) return fail("Missing X-Source-Device-Id header for encrypted request");
  const auto iv = header_value(request, "x-e2e-iv");
  if (!iv) return fail("Missing X-E2E-IV header");
  const auto tag = header_value(request, "x-e2e-tag");
  if (!tag) return fail("Missing X-E2E-Tag header");

  auto session_key = sender_session_key(state, *source_id);
  if (!session_key) return session_key.failure();
  auto plain = open_body(*session_key, request, *iv, *tag);
  if (!plain) return plain.failure();
  const std::string_view text = as_text(*plain);
  // The lossy copy equals the text only when nothing had to be replaced. A stray byte FF, for
  // example, would become a replacement character, and the body is refused here instead of being
  // delivered changed.
  if (utf8_lossy(text) != text) return fail("decrypted body is not valid UTF-8");
  return parse_body(text);
}

// Fills in a file message from the marker this device keeps for the finished transfer. Each early
// return leaves the message as it was, and handle_message still delivers it, just without a local
// path.
void complete_file_message(AppState& state, Json& message, std::string_view sender_id) {
  const auto transfer_id = json_text(message, "transferId");
  if (!transfer_id) return;
  const auto folder = receive_dir(state, sender_id);
  if (!folder) return;
  const auto marker = read_staging_meta(staging_paths(*folder, *transfer_id).done_path);
  if (!marker || !marker->is_object()) return;
  // The three members are taken independently, so a marker that lacks one still supplies the
  // others. The stored file name replaces whatever "content" the sender wrote.
  if (auto path = json_text(*marker, "filePath")) message["filePath"] = *path;
  if (auto name = json_text(*marker, "fileName")) message["content"] = *name;
  // A size of 0 is accepted for an empty file; with -1 the message keeps the "fileSize" it came
  // with.
  if (auto size = json_i64(*marker, "size"); size && *size >= 0) message["fileSize"] = *size;
}

// Works from the head alone, and an empty result lets the request go on.
std::optional<Json> screen_message(ServiceContext& service, const HttpRequest& head) {
  return gate_refusal(service.state, head, source_device_id(head), kMessageLogs);
}

std::optional<Json> screen_clipboard(ServiceContext& service, const HttpRequest& head) {
  const std::string source_id = source_device_id(head);
  const std::string token = header_value(head, "x-f2f-token").value_or("");
  // A token that is unknown, expired or used from another address is not refused outright: the
  // request falls through to the ordinary gates, so a bound device with an old token can still
  // pass.
  if (!token.empty() && f2f_grant_holder(service.state, token, source_id, head.peer_ip)) {
    return std::nullopt;
  }
  return gate_refusal(service.state, head, source_id, kClipboardLogs);
}

Result<Json> handle_message(ServiceContext& service, const HttpRequest& request) {
  const std::string source_id = source_device_id(request);
  // Asked again although screen_message may have passed the head, because the binding and the
  // plaintext setting can change before the body is handled.
  if (auto refusal = gate_refusal(service.state, request, source_id, kMessageLogs)) {
    return *refusal;
  }
  auto message = decrypt_json_request(service.state, request);
  if (!message) return unreadable_refusal(message.error());

  // Valid Json such as 5 or [1] has no members to fill in and goes on as it came.
  if (message->is_object()) {
    // Read before "sourceDeviceId" is overwritten, because the body's own value is the fallback
    // when the header is absent.
    const std::string sender_id = sender_id_of(request, *message);
    const std::string sender_name =
        json_text(*message, "sourceDeviceName").value_or(std::string(kDefaultSenderName));
    (*message)["sourceDeviceId"] = sender_id;
    (*message)["sourceDeviceName"] = sender_name;
    // Only a path this device filled in from its own received file may reach the pages, which
    // open and reveal it.
    message->erase("filePath");
    // This must come after the erase above: complete_file_message sets "filePath" from the local
    // marker, and the opposite order would delete that path again.
    if (json_text(*message, "type") == "file") {
      complete_file_message(service.state, *message, sender_id);
    }
  }
  if (auto emitted = emit_to_pages(service, "chat-message-received", *message); !emitted) {
    return emitted.failure();
  }
  return Json{{"success", true}};
}

Result<Json> handle_clipboard(ServiceContext& service, const HttpRequest& request) {
  AppState& state = service.state;
  const std::string source_id = source_device_id(request);
  const std::string token = header_value(request, "x-f2f-token").value_or("");
  // The holder is looked up once, and the same result chooses both the way the body is read and
  // the event that is emitted. A second lookup could disagree if the grant expired in between.
  const std::optional<std::string> grant_holder =
      token.empty() ? std::nullopt : f2f_grant_holder(state, token, source_id, request.peer_ip);

  // Starts as a failure that both branches overwrite, so its text is not seen by the peer.
  Result<Json> value = fail("");
  if (grant_holder) {
    // Under a grant the body is read as plain Json even if the request is marked encrypted.
    // f2f_grant_holder gives no holder for a bound id, so bound devices go through the other
    // branch.
    value = parse_body(request.body);
  } else {
    if (auto refusal = gate_refusal(state, request, source_id, kClipboardLogs)) return *refusal;
    value = decrypt_json_request(state, request);
  }
  if (!value) return unreadable_refusal(value.error());

  // The grant alone decides between the two events, "f2f-text-received" for a holder and
  // "received-text-transfer" for a sender that came through the gates.
  const auto [event, payload] = text_event(grant_holder, request, *value);
  if (auto emitted = emit_to_pages(service, event, payload); !emitted) return emitted.failure();
  return Json{{"success", true}};
}

}  // namespace ombrelin::http
