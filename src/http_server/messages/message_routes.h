// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "http_server/service.h"
#include "identity_auth/bytes.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// The JSON a peer sent: the body itself, or, when the request is marked encrypted, the body
// opened with the session key of the device in "X-Source-Device-Id". The error texts
// "E2E_SESSION_MISSING" (no keys for that device) and "E2E_DECRYPTION_FAILED" (the box does not
// open) name those two cases; any other text says what else was wrong.
Result<Json> decrypt_json_request(AppState& state, const HttpRequest& request);

// POST "/api/v1/messages": a chat message from a bound device, handed to the pages as
// "chat-message-received".
Result<Json> handle_message(ServiceContext& service, const HttpRequest& request);

// POST "/api/v1/clipboard": a text from a bound device ("received-text-transfer"), or from the
// holder of a face-to-face grant ("f2f-text-received").
Result<Json> handle_clipboard(ServiceContext& service, const HttpRequest& request);

// The refusals that the header section of a message or clipboard request already earns, read
// before its body; nothing when the body is needed to decide.
std::optional<Json> screen_message(ServiceContext& service, const HttpRequest& head);
std::optional<Json> screen_clipboard(ServiceContext& service, const HttpRequest& head);

// Fills a file message's "filePath", "content" and "fileSize" from the done marker of the
// sender's transfer named by its "transferId", when this device has assembled that file.
void complete_file_message(AppState& state, Json& message, std::string_view sender_id);

}  // namespace ombrelin::http
