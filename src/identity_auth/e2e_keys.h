// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

// X25519 of a 32-byte private key (clamped as RFC 7748 says) with a peer's 32-byte public key. A
// peer key of small order gives the all-zero secret, which is refused: keys derived from it would
// be known to anyone.
Result<Bytes> x25519_derive(ByteView private_key, ByteView peer_public_key);

// The shared secret of the own private key in its stored form (as load_identity_keypair gives
// it) and a peer's public key as Base64.
Result<Bytes> x25519_shared_secret(std::string_view stored_private_key,
                                   std::string_view peer_public_key);

// A pair's 32-byte device key from their shared secret.
Result<Bytes> derive_aes_key(ByteView shared_secret);

// The 32-byte session key of a device key and the personal key text (empty when none is set,
// used with any blanks it has).
Result<Bytes> derive_final_session_key(ByteView device_aes_key, std::string_view personal_key);

// The session key for a bound device from its stored keys and the personal key in force; nothing
// when there are no keys, they do not decode, or a read fails. The caller holds AppState.db.
std::optional<Bytes> session_key_for_device(db::Connection& db, std::string_view device_id);

// The device key a pairing stores: derived from the own stored private key and the peer's public
// key, as Base64.
Result<std::string> pair_device_key(std::string_view stored_private_key,
                                    std::string_view peer_public_key);

}  // namespace ombrelin
