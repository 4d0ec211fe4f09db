// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "identity_auth/base64.h"
#include "identity_auth/bytes.h"
#include "identity_auth/openssl_handles.h"

namespace ombrelin::testing {

// An Ed25519 signing key made for a test, standing for the maker's update key.
struct SigningKey {
  openssl::PKey key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")};

  std::string public_base64() const {
    Bytes raw(32);
    // Goes in as the room available, 32 bytes for a raw Ed25519 public key, and comes back as the
    // length written.
    std::size_t size = raw.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size), 1);
    return base64_encode(raw);
  }

  // Ed25519 takes the whole message in one call and hashes it internally, hence the null digest
  // and the one-shot EVP_DigestSign. Its signature is 64 bytes long.
  std::string sign(ByteView message) const {
    openssl::MdCtx context(EVP_MD_CTX_new());
    Bytes signature(64);
    std::size_t size = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()),
              1);
    return base64_encode(signature);
  }
};

}  // namespace ombrelin::testing
