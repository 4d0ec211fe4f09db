// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

inline constexpr std::size_t kAesKeyLength = 32;
inline constexpr std::size_t kGcmIvLength = 12;
inline constexpr std::size_t kGcmTagLength = 16;

struct AesGcmOutput {
  Bytes ciphertext;
  Bytes iv;
  Bytes tag;
};

// AES-256-GCM without associated data, with a fresh random 12-byte IV for every call.
Result<AesGcmOutput> aes_gcm_encrypt(ByteView key, ByteView plaintext);
// The same sealing over `data` in place, for large buffers: the ciphertext replaces the plaintext.
struct GcmSeal {
  Bytes iv;
  Bytes tag;
};
Result<GcmSeal> aes_gcm_encrypt_in_place(ByteView key, std::span<std::uint8_t> data);

Result<Bytes> aes_gcm_decrypt(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag);
// The same into `plaintext`, which has the ciphertext's length and may be the ciphertext itself
// (large chunks are opened where they lie); on failure its content is undefined.
Status aes_gcm_decrypt_into(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag,
                            std::span<std::uint8_t> plaintext);

}  // namespace ombrelin
