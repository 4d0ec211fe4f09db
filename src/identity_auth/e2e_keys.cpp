// SPDX-License-Identifier: MIT
#include "identity_auth/e2e_keys.h"

#include <openssl/crypto.h>

#include <array>

#include "db/device_store.h"
#include "db/settings.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_constants.h"
#include "identity_auth/hkdf.h"
#include "identity_auth/identity_keys.h"
#include "identity_auth/openssl_handles.h"

namespace ombrelin {
namespace {

// Runs the end-to-end key schedule. X25519 turns the own private key and a peer's public key into
// a shared secret, HKDF turns that into the pair's device key, and a second HKDF mixes in the
// personal key to give the session key. pair_device_key covers the first two stages and returns
// Base64 for storage; session_key_for_device starts from the stored device key and runs the last
// one.
constexpr std::size_t kDerivedKeyLength = 32;

Result<Bytes> decode_key(std::string_view base64) {
  auto key = base64_decode(base64);
  if (!key) return key.failure();
  if (key->size() != kX25519KeyLength) return fail("Invalid X25519 key length");
  return key;
}

// The comparison takes the same time wherever the bytes differ, so its duration tells nothing
// about the secret. A different length counts as not zero, which is why the caller checks the
// length as well.
bool all_zero(ByteView bytes) {
  static constexpr std::array<std::uint8_t, kX25519KeyLength> kZero{};
  return bytes.size() == kZero.size() &&
         CRYPTO_memcmp(bytes.data(), kZero.data(), kZero.size()) == 0;
}

}  // namespace

Result<Bytes> x25519_derive(ByteView private_key, ByteView peer_public_key) {
  if (private_key.size() != kX25519KeyLength || peer_public_key.size() != kX25519KeyLength) {
    return fail("Invalid X25519 key length");
  }
  const openssl::PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                                       private_key.size()));
  if (!own) return fail(openssl::step_error("EVP_PKEY_new_raw_private_key"));
  const openssl::PKey peer(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_X25519, nullptr, peer_public_key.data(), peer_public_key.size()));
  if (!peer) return fail(openssl::step_error("EVP_PKEY_new_raw_public_key"));
  const openssl::PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return fail(openssl::step_error("X25519 setup"));
  }
  Bytes secret(kX25519KeyLength);
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t length = secret.size();
  // OpenSSL itself refuses an all-zero result; the check below holds whatever it does.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) {
    return fail(openssl::step_error("X25519 derivation"));
  }
  if (length != kX25519KeyLength || all_zero(secret)) {
    return fail("X25519 derivation gave a weak shared secret");
  }
  return secret;
}

Result<Bytes> x25519_shared_secret(std::string_view stored_private_key,
                                   std::string_view peer_public_key) {
  // The stored form must be unprotected first; only the result is Base64 that decode_key can read.
  auto plain_private = db::unprotect_key_text(stored_private_key);
  if (!plain_private) return plain_private.failure();
  auto own = decode_key(*plain_private);
  if (!own) return own.failure();
  auto peer = decode_key(peer_public_key);
  if (!peer) return peer.failure();
  return x25519_derive(*own, *peer);
}

Result<Bytes> derive_aes_key(ByteView shared_secret) {
  // The temporary salt string lives until the end of this full expression, so a view of it holds
  // during the call.
  return hkdf_sha256(shared_secret, as_bytes(e2e::device_key_salt()),
                     as_bytes(e2e::kDeviceKeyLabel), kDerivedKeyLength);
}

Result<Bytes> derive_final_session_key(ByteView device_aes_key, std::string_view personal_key) {
  std::string salt = e2e::session_salt();
  // The personal key is appended directly, blanks included, so both devices need exactly the same
  // text. An empty one leaves the fixed salt alone.
  salt += personal_key;
  return hkdf_sha256(device_aes_key, as_bytes(salt), as_bytes(e2e::kSessionLabel),
                     kDerivedKeyLength);
}

std::optional<Bytes> session_key_for_device(db::Connection& db, std::string_view device_id) {
  auto keys = db::get_device_keys(db, device_id);
  // The outer test catches a failed read, the inner one a device without stored keys; both end as
  // nothing.
  if (!keys || !*keys) return std::nullopt;
  auto aes_key = base64_decode((*keys)->aes_key);
  if (!aes_key) return std::nullopt;
  auto personal_key = db::e2e_personal_key(db);
  if (!personal_key) return std::nullopt;
  auto session = derive_final_session_key(*aes_key, *personal_key);
  if (!session) return std::nullopt;
  // Moves the bytes out of the Result, so the key is not copied into the optional.
  return std::move(*session);
}

Result<std::string> pair_device_key(std::string_view stored_private_key,
                                    std::string_view peer_public_key) {
  auto secret = x25519_shared_secret(stored_private_key, peer_public_key);
  if (!secret) return secret.failure();
  auto aes_key = derive_aes_key(*secret);
  if (!aes_key) return aes_key.failure();
  // The same encoding session_key_for_device decodes when it reads the stored key.
  return base64_encode(*aes_key);
}

}  // namespace ombrelin
