// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "identity_auth/aes_gcm.h"
#include "identity_auth/bytes.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin {

// One AES-256-GCM encryption as JSON: {"ciphertext", "iv", "tag"}, each Base64.
Json sealed_box_json(const AesGcmOutput& sealed);

// Seals `plaintext` under `key` with a fresh IV, as a sealed box.
Result<Json> seal_box(ByteView key, ByteView plaintext);

// The "X-E2E-Keycheck" value: Base64 of the compact JSON text of a sealed box holding the
// key-check text under `session_key`, with a fresh IV on every call.
Result<std::string> key_check_value(ByteView session_key);

// Whether a key-check value opens under `session_key` to exactly the key-check text.
bool key_check_matches(ByteView session_key, std::string_view value);

}  // namespace ombrelin
