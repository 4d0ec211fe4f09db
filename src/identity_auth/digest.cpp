// SPDX-License-Identifier: MIT
#include "identity_auth/digest.h"

#include <new>

#include "identity_auth/openssl_handles.h"

namespace ombrelin {

// Computes SHA-256 through an OpenSSL digest context and writes bytes as hex. The context sits
// behind a pointer, which keeps OpenSSL out of the header; the constructor starts it, update feeds
// it and finish ends it. An object takes no more data after finish, and a moved-from one has no
// context to use.
struct Sha256::Impl {
  openssl::MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // Any setup failure is thrown, so a constructed object has a started context.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
  EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &length);
  return digest;
}

Sha256Digest sha256(ByteView data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace ombrelin
