// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http_server/service.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// POST "/api/v1/files/chunk": one chunk of an incoming file, checked, decrypted when it came
// encrypted, verified against its SHA-256 and staged.
Result<Json> handle_file_chunk(ServiceContext& service, HttpRequest& request);
// Refuses, before its body is read, a chunk whose sender holds neither a grant nor a binding
// here: only those may make this device hold a chunk's megabytes.
std::optional<Json> screen_file_chunk(ServiceContext& service, const HttpRequest& head);

// GET "/api/v1/files/offset": what is already staged of a transfer, so that its sender resumes.
Result<Json> handle_file_offset(ServiceContext& service, const HttpRequest& request);

// Replaces an encrypted chunk body by its plain data (a plain one stays as it is). The error
// texts "E2E_TAG_MISMATCH", "E2E_SESSION_MISSING" and "E2E_DECRYPTION_FAILED" name those cases;
// any other says what else was wrong.
Status decrypt_chunk_body(AppState& state, const HttpRequest& request,
                          const std::string& source_device_id, std::string& body);

}  // namespace ombrelin::http
