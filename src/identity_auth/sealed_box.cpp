// SPDX-License-Identifier: MIT
#include "identity_auth/sealed_box.h"

#include "identity_auth/base64.h"
#include "identity_auth/e2e_constants.h"

namespace ombrelin {
namespace {

// Writes AES-GCM results as JSON boxes of Base64 members, and uses such a box to test whether a
// value was made with the same session key. The check value is built as box, JSON text, then
// Base64; matching undoes these steps in reverse order and decrypts last.
std::optional<Bytes> decoded_member(const Json& box, std::string_view key) {
  const auto text = json_text(box, key);
  if (!text) return std::nullopt;
  auto bytes = base64_decode(*text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

Json sealed_box_json(const AesGcmOutput& sealed) {
  return Json{{"ciphertext", base64_encode(sealed.ciphertext)},
              {"iv", base64_encode(sealed.iv)},
              {"tag", base64_encode(sealed.tag)}};
}

Result<Json> seal_box(ByteView key, ByteView plaintext) {
  auto sealed = aes_gcm_encrypt(key, plaintext);
  if (!sealed) return sealed.failure();
  return sealed_box_json(*sealed);
}

Result<std::string> key_check_value(ByteView session_key) {
  auto box = seal_box(session_key, as_bytes(e2e::kKeyCheckText));
  if (!box) return box.failure();
  return base64_encode(as_bytes(to_json_text(*box)));
}

bool key_check_matches(ByteView session_key, std::string_view value) {
  const auto text = base64_decode(value);
  if (!text) return false;
  const auto box = parse_json(as_text(*text));
  if (!box) return false;
  const auto iv = decoded_member(*box, "iv");
  const auto ciphertext = decoded_member(*box, "ciphertext");
  const auto tag = decoded_member(*box, "tag");
  // Malformed input is answered like a wrong key, with false, so the caller cannot tell the two
  // apart.
  if (!iv || !ciphertext || !tag) return false;
  // A different key already fails the tag check; the comparison then rejects a box sealed under
  // this key around some other text.
  const auto opened = aes_gcm_decrypt(session_key, *iv, *ciphertext, *tag);
  return opened && as_text(*opened) == e2e::kKeyCheckText;
}

}  // namespace ombrelin
