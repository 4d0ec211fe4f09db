// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

// Protects secrets at rest for the current user: AES-256-GCM under a random key kept in a file
// only the user can read. A sealed blob starts with a magic prefix and is never 32 bytes long, so
// a plain 32-byte key stored by an older version can always be told apart from a sealed one.
class SecretProtector {
 public:
  explicit SecretProtector(std::filesystem::path key_file);

  Result<Bytes> protect(ByteView plain);
  Result<Bytes> unprotect(ByteView sealed);

  static bool is_sealed(ByteView data);

 private:
  Result<Bytes> key();

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<Bytes> key_;
};

// The protector of the current user, keyed by "secret.key" in the program's data folder.
SecretProtector& user_secret_protector();

}  // namespace ombrelin
