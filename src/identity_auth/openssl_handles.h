// SPDX-License-Identifier: MIT
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>
#include <string_view>

namespace ombrelin::openssl {

// Ties OpenSSL objects to unique_ptr, so each is freed on every return path, and turns the
// thread's OpenSSL error queue into a message. The free function is a template argument, which
// lets one deleter serve every handle type without storing a function pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// "step: reason" for the failed OpenSSL call, draining the thread's error queue.
inline std::string step_error(std::string_view step) {
  std::string text(step);
  // This takes the oldest queued error; with an empty queue the result is the step's name alone.
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  // Entries left behind would show up as the reason for a later, unrelated failure.
  ERR_clear_error();
  return text;
}

}  // namespace ombrelin::openssl
