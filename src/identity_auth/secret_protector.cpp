// SPDX-License-Identifier: MIT
#include "identity_auth/secret_protector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "identity_auth/aes_gcm.h"
#include "identity_auth/random.h"
#include "os/file_descriptor.h"
#include "os/folders.h"

namespace ombrelin {
namespace fs = std::filesystem;
namespace {

// Seals secrets under one per-user key, which is read from its file, or created there, on first
// need and then kept in memory. Both protect and unprotect get it through key(), which holds the
// mutex while loading; the encryption runs outside the lock. A blob is magic, IV, ciphertext and
// tag in that order, and unprotect cuts it by the same lengths, so both must change together.
// Blobs sealed under a lost or replaced key file can no longer be opened.
constexpr std::string_view kMagic = "OMBSEAL1";
constexpr std::size_t kKeyLength = kAesKeyLength;
// The length of a blob around an empty secret. is_sealed demands at least this much, so the
// subtraction in unprotect cannot wrap below zero.
constexpr std::size_t kOverhead = kMagic.size() + kGcmIvLength + kGcmTagLength;

Failure errno_failure(std::string_view what) {
  return fail(std::string(what) + ": " + std::strerror(errno));
}

Result<Bytes> read_key_file(const fs::path& path) {
  os::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_failure("cannot read the user secret key");
  // The spare byte exposes a file that is too long: 40 bytes on disk stop at a total of 33, which
  // is not 32, instead of passing as a key.
  Bytes key(kKeyLength + 1);
  std::size_t total = 0;
  while (total < key.size()) {
    const ssize_t got = ::read(fd.get(), key.data() + total, key.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_failure("cannot read the user secret key");
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  if (total != kKeyLength) return fail("the user secret key file is damaged");
  key.resize(kKeyLength);
  return key;
}

Status write_all(int fd, ByteView data) {
  std::size_t total = 0;
  while (total < data.size()) {
    const ssize_t put = ::write(fd, data.data() + total, data.size() - total);
    // An interrupted write is repeated, and a partial one goes on from `total`.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno_failure("cannot write the user secret key");
    total += static_cast<std::size_t>(put);
  }
  return {};
}

// Writes a new key beside the target and links it into place, so that two processes starting at
// once agree on one key and nobody ever reads a half-written file.
Result<Bytes> create_key_file(const fs::path& path) {
  if (auto made = os::create_private_dir(path.parent_path()); !made) return made.failure();
  // The process id keeps two starting processes from writing to the same temporary file.
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
  const Bytes key = random_bytes(kKeyLength);
  {
    os::FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return errno_failure("cannot create the user secret key");
    if (auto written = write_all(fd.get(), key); !written) {
      ::unlink(temp.c_str());
      return written.failure();
    }
    ::fsync(fd.get());
  }
  // Unlike a rename, a link fails when the target exists, so a key that may already have sealed
  // data is not replaced.
  const int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, because the unlink below can change errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return key;
  // Another process stored its key first; that one is used and the key drawn here is dropped.
  if (link_errno == EEXIST) return read_key_file(path);
  errno = link_errno;
  return errno_failure("cannot store the user secret key");
}

}  // namespace

SecretProtector::SecretProtector(fs::path key_file) : key_file_(std::move(key_file)) {}

Result<Bytes> SecretProtector::key() {
  // Held across the file access, so two threads cannot both load or create the key. A failure is
  // not remembered, and the next call tries again.
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  std::error_code error;
  Result<Bytes> loaded =
      fs::exists(key_file_, error) ? read_key_file(key_file_) : create_key_file(key_file_);
  if (loaded) key_ = *loaded;
  return loaded;
}

// Looks at length and prefix only; whether the blob opens under this key shows when it is
// decrypted.
bool SecretProtector::is_sealed(ByteView data) {
  return data.size() >= kOverhead && as_text(data.first(kMagic.size())) == kMagic;
}

Result<Bytes> SecretProtector::protect(ByteView plain) {
  auto key_bytes = key();
  if (!key_bytes) return key_bytes.failure();
  auto sealed = aes_gcm_encrypt(*key_bytes, plain);
  if (!sealed) return sealed.failure();
  Bytes out(kMagic.begin(), kMagic.end());
  out.insert(out.end(), sealed->iv.begin(), sealed->iv.end());
  out.insert(out.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  out.insert(out.end(), sealed->tag.begin(), sealed->tag.end());
  return out;
}

Result<Bytes> SecretProtector::unprotect(ByteView sealed) {
  if (!is_sealed(sealed)) return fail("The data is not protected for this user");
  auto key_bytes = key();
  if (!key_bytes) return key_bytes.failure();
  const ByteView body = sealed.subspan(kMagic.size());
  const ByteView iv = body.first(kGcmIvLength);
  const ByteView tag = body.last(kGcmTagLength);
  const ByteView ciphertext =
      body.subspan(kGcmIvLength, body.size() - kGcmIvLength - kGcmTagLength);
  auto plain = aes_gcm_decrypt(*key_bytes, iv, ciphertext, tag);
  if (!plain) return fail("The data cannot be unprotected for this user");
  return plain;
}

SecretProtector& user_secret_protector() {
  // Built on the first call and shared from then on, so all callers use one mutex and one cached
  // key.
  static SecretProtector protector(os::app_data_dir() / "secret.key");
  return protector;
}

}  // namespace ombrelin
