// SPDX-License-Identifier: MIT
#include "identity_auth/identity_keys.h"

#include "identity_auth/base64.h"
#include "identity_auth/openssl_handles.h"
#include "identity_auth/random.h"

namespace ombrelin {

// Derives X25519 public keys through OpenSSL, and makes and stores the device's identity pair.
// Generation draws a private key and derives the public half from it, so the two belong together.
// Saving takes both as text and swaps the private one for its protected form before anything
// reaches the database.
Result<Bytes> x25519_public_key(ByteView private_key) {
  if (private_key.size() != kX25519KeyLength) return fail("Invalid X25519 key length");
  const openssl::PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                                       private_key.size()));
  if (!key) return fail(openssl::step_error("EVP_PKEY_new_raw_private_key"));
  Bytes public_key(kX25519KeyLength);
  std::size_t length = public_key.size();
  // `length` goes in as the buffer's size and comes back as the bytes written, so a short key is
  // refused too.
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 ||
      length != kX25519KeyLength) {
    return fail(openssl::step_error("EVP_PKEY_get_raw_public_key"));
  }
  return public_key;
}

Result<db::IdentityKeyPair> generate_identity_keypair() {
  const Bytes private_key = random_bytes(kX25519KeyLength);
  auto public_key = x25519_public_key(private_key);
  if (!public_key) return public_key.failure();
  // The fields are filled by position, public key first; two swapped strings would still compile.
  return db::IdentityKeyPair{base64_encode(*public_key), base64_encode(private_key)};
}

Status save_identity_keypair(db::Connection& db, std::string_view public_key,
                             std::string_view private_key) {
  auto stored = db::protect_key_text(private_key);
  // Returning here keeps an unprotected private key out of the database.
  if (!stored) return stored.failure();
  return db::store_identity_keypair(db, public_key, *stored);
}

}  // namespace ombrelin
