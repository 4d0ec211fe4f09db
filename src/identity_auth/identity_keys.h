// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "db/connection.h"
#include "db/device_store.h"
#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

inline constexpr std::size_t kX25519KeyLength = 32;

// A new X25519 identity key pair: 32 random bytes as the private key (clamped when used), both
// keys as Base64; the private key is plain here and protected only when saved. Fails only when
// OpenSSL cannot work at all.
Result<db::IdentityKeyPair> generate_identity_keypair();

// The X25519 public key of a 32-byte private key.
Result<Bytes> x25519_public_key(ByteView private_key);

// Stores the own key pair under the row "local", the private key protected for the current user.
// The caller holds the connection alone (AppState.db, or start-up before any other thread).
Status save_identity_keypair(db::Connection& db, std::string_view public_key,
                             std::string_view private_key);

}  // namespace ombrelin
