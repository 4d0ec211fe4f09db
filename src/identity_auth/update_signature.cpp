// SPDX-License-Identifier: MIT
#include "identity_auth/update_signature.h"

#include "identity_auth/base64.h"
#include "identity_auth/openssl_handles.h"

namespace ombrelin {
namespace {

// Lets an update package through only if its Ed25519 signature verifies against the given public
// key. The check decodes the key and then the signature, tests both lengths, and only then hands
// the package to OpenSSL. Installation runs that check first and passes the same bytes on to the
// installer.
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

Result<openssl::PKey> update_public_key(std::string_view public_key_base64) {
  if (public_key_base64.empty()) return fail("no update signing key is built into this program");
  auto raw = base64_decode(public_key_base64);
  if (!raw || raw->size() != kPublicKeySize) {
    return fail("the built-in update signing key is not an Ed25519 public key");
  }
  openssl::PKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
  if (!key) return fail(openssl::step_error("EVP_PKEY_new_raw_public_key"));
  return key;
}

}  // namespace

Status verify_update_signature(ByteView package, std::string_view signature_base64,
                               std::string_view public_key_base64) {
  auto key = update_public_key(public_key_base64);
  if (!key) return key.failure();
  auto signature = base64_decode(signature_base64);
  if (!signature || signature->size() != kSignatureSize) {
    return fail("the update package's signature is not an Ed25519 signature");
  }
  openssl::MdCtx context(EVP_MD_CTX_new());
  if (!context) return fail(openssl::step_error("EVP_MD_CTX_new"));
  // Ed25519 does its own hashing, so the digest argument has to be null, and the package is
  // verified in one call rather than fed in pieces.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
    return fail(openssl::step_error("EVP_DigestVerifyInit"));
  }
  const int verified = EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                                        package.data(), package.size());
  // A rejected signature can leave entries in the thread's error queue, which a later step_error
  // would report as its own reason.
  ERR_clear_error();
  // A mismatch gives 0 and other errors may give a negative number, so only 1 counts as verified.
  if (verified != 1) return fail("the update package's signature does not verify");
  return {};
}

Status install_verified_update(ByteView package, std::string_view signature_base64,
                               std::string_view public_key_base64, const PackageInstaller& install) {
  if (auto verified = verify_update_signature(package, signature_base64, public_key_base64);
      !verified) {
    return verified;
  }
  return install(package);
}

}  // namespace ombrelin
