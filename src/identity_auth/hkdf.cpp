// SPDX-License-Identifier: MIT
#include "identity_auth/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <vector>

#include "identity_auth/openssl_handles.h"

namespace ombrelin {
namespace {

constexpr std::size_t kMaxOutput = 255 * 32;

OSSL_PARAM octets(const char* name, ByteView bytes) {
  // OpenSSL reads the octets only; the parameter type is not const-correct.
  return OSSL_PARAM_construct_octet_string(
      name,
      const_cast<std::uint8_t*>(bytes.data()),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
      bytes.size());
}

}  // namespace

Result<Bytes> hkdf_sha256(ByteView key_material, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > kMaxOutput) return fail("invalid HKDF output length");
  const openssl::Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return fail(openssl::step_error("EVP_KDF_fetch"));
  const openssl::KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail(openssl::step_error("EVP_KDF_CTX_new"));

  char digest[] = "SHA256";
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, key_material)};
  // An absent salt is HKDF's string of zeros; an empty info adds nothing.
  if (!salt.empty()) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
  if (!info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
  params.push_back(OSSL_PARAM_construct_end());

  Bytes output(length);
  if (EVP_KDF_derive(ctx.get(), output.data(), output.size(), params.data()) != 1) {
    return fail(openssl::step_error("EVP_KDF_derive"));
  }
  return output;
}

}  // namespace ombrelin
