// SPDX-License-Identifier: MIT
#include "identity_auth/aes_gcm.h"

#include <limits>

#include "identity_auth/openssl_handles.h"
#include "identity_auth/random.h"

namespace ombrelin {
namespace {

// Seals and opens buffers with AES-256-GCM through OpenSSL's EVP calls. The in-place and
// into-buffer functions do the work, and the two that return new buffers wrap them. Each call
// checks the lengths first, then runs init, update, tag and final steps on its own context, so
// calls share no cipher state. The limit below exists because EVP takes lengths as int, and a
// larger size would not survive the cast.
constexpr auto kMaxChunk = static_cast<std::size_t>(std::numeric_limits<int>::max());

Failure step_failure(std::string_view step) {
  return fail(openssl::step_error(step));
}

}  // namespace

Result<GcmSeal> aes_gcm_encrypt_in_place(ByteView key, std::span<std::uint8_t> data) {
  if (key.size() != kAesKeyLength) return fail("Invalid key length for AES-256");
  if (data.size() > kMaxChunk) return fail("plaintext too large for AES-GCM");

  // The IV is drawn anew for each call because GCM loses its protection when an IV repeats under
  // the same key. The caller must keep it with the tag, since decryption needs both.
  GcmSeal seal{random_bytes(kGcmIvLength), Bytes(kGcmTagLength)};
  openssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return step_failure("EVP_CIPHER_CTX_new");
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), seal.iv.data()) != 1) {
    return step_failure("EVP_EncryptInit_ex");
  }
  int written = 0;
  // Input and output are the same buffer, which GCM allows because each byte is replaced at its
  // own position. Empty data skips the update: its pointer may be null, and OpenSSL takes a null
  // output as associated data. A tag is still produced.
  if (!data.empty() && EVP_EncryptUpdate(ctx.get(), data.data(), &written, data.data(),
                                         static_cast<int>(data.size())) != 1) {
    return step_failure("EVP_EncryptUpdate");
  }
  int final_written = 0;
  // GCM adds no padding, so this writes no bytes, but it completes the tag and must come before
  // the tag is read.
  if (EVP_EncryptFinal_ex(ctx.get(), data.data() + written, &final_written) != 1) {
    return step_failure("EVP_EncryptFinal_ex");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagLength),
                          seal.tag.data()) != 1) {
    return step_failure("EVP_CTRL_GCM_GET_TAG");
  }
  return seal;
}

Result<AesGcmOutput> aes_gcm_encrypt(ByteView key, ByteView plaintext) {
  Bytes ciphertext(plaintext.begin(), plaintext.end());
  auto seal = aes_gcm_encrypt_in_place(key, ciphertext);
  if (!seal) return seal.failure();
  return AesGcmOutput{std::move(ciphertext), std::move(seal->iv), std::move(seal->tag)};
}

Status aes_gcm_decrypt_into(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag,
                            std::span<std::uint8_t> plaintext) {
  if (key.size() != kAesKeyLength) return fail("Invalid key length for AES-256");
  if (iv.size() != kGcmIvLength) return fail("Invalid IV length for AES-GCM");
  if (tag.size() != kGcmTagLength) return fail("Invalid Tag length for AES-GCM");
  if (ciphertext.size() > kMaxChunk) return fail("ciphertext too large for AES-GCM");
  // The update writes exactly as many bytes as the ciphertext has, so a smaller room would be
  // overrun.
  if (plaintext.size() != ciphertext.size()) return fail("plaintext room does not fit");

  openssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return step_failure("EVP_CIPHER_CTX_new");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) {
    return step_failure("EVP_DecryptInit_ex");
  }
  int written = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx.get(), plaintext.data(), &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1) {
    return step_failure("EVP_DecryptUpdate");
  }
  // OpenSSL takes the expected tag through a non-const pointer but does not write it.
  Bytes expected_tag(tag.begin(), tag.end());
  // The expected tag has to be set before the final step, which does the comparison. Until that
  // step succeeds, the bytes already in plaintext are unverified.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagLength),
                          expected_tag.data()) != 1) {
    return step_failure("EVP_CTRL_GCM_SET_TAG");
  }
  int final_written = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + written, &final_written) != 1) {
    // Empties the thread's OpenSSL error queue, so that a later call does not find entries left by
    // this expected kind of failure.
    ERR_clear_error();
    return fail("AES-GCM authentication failed");
  }
  return {};
}

Result<Bytes> aes_gcm_decrypt(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag) {
  Bytes plaintext(ciphertext.size());
  // On failure the local buffer is dropped, so unverified bytes do not reach the caller.
  if (auto opened = aes_gcm_decrypt_into(key, iv, ciphertext, tag, plaintext); !opened) {
    return opened.failure();
  }
  return plaintext;
}

}  // namespace ombrelin
