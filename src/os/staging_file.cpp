// SPDX-License-Identifier: MIT
#include "os/staging_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace ombrelin::os {
namespace {

Failure errno_failure(int error) {
  if (error == ENOSPC || error == EDQUOT) return fail(std::string(kNoSpace));
  return fail(std::strerror(error));
}

// Larger writes can be many times slower: a kernel that backs a large buffered write with huge
// page-cache folios may first have to compact memory to find them.
constexpr std::size_t kWritePiece = 512 * 1024;

// Direct writes need their offset, length and memory aligned to the device's block; a page is a
// multiple of every common one.
constexpr std::size_t kDirectBlock = 4096;
// The aligned copy a direct write goes through, a piece at a time: a copy of a whole chunk would
// be that much fresh memory, faulted in page by page, for every writer of a send.
constexpr std::size_t kDirectPiece = 1024 * 1024;

struct AlignedDelete {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{kDirectBlock}); }
};
using AlignedBytes = std::unique_ptr<char[], AlignedDelete>;

AlignedBytes aligned_bytes(std::size_t size) {
  return AlignedBytes(static_cast<char*>(::operator new[](size, std::align_val_t{kDirectBlock})));
}

}  // namespace

Result<FileDescriptor> open_positioned_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!file) return errno_failure(errno);
  return file;
}

FileDescriptor open_direct_writer(const std::filesystem::path& path) {
  return FileDescriptor(::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC));
}

Result<DirectWrite> write_direct_at(const FileDescriptor& direct, std::string_view bytes,
                                    std::uint64_t offset) {
  const std::size_t length = bytes.size() / kDirectBlock * kDirectBlock;
  if (!direct || offset % kDirectBlock != 0 || length == 0) return DirectWrite{};
  const AlignedBytes piece = aligned_bytes(std::min(length, kDirectPiece));
  std::size_t done = 0;
  while (done < length) {
    const std::size_t size = std::min(length - done, kDirectPiece);
    std::memcpy(piece.get(), bytes.data() + done, size);
    ssize_t written = 0;
    do {
      written = ::pwrite(direct.get(), piece.get(), size, static_cast<off_t>(offset + done));
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EINVAL) return DirectWrite{done, true};
    if (written < 0) return errno_failure(errno);
    if (written == 0) return errno_failure(EIO);
    done += static_cast<std::size_t>(written);
    if (static_cast<std::size_t>(written) != size) return DirectWrite{done - done % kDirectBlock};
  }
  return DirectWrite{done};
}

Status preallocate(const FileDescriptor& file, std::uint64_t size) {
  if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) return errno_failure(errno);
  if (size == 0) return {};
  const int error = ::posix_fallocate(file.get(), 0, static_cast<off_t>(size));
  // File systems without reserved allocation still take the sparse file.
  if (error != 0 && error != EOPNOTSUPP && error != EINVAL) return errno_failure(error);
  return {};
}

Status write_at(const FileDescriptor& file, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(file.get(), bytes.data(), std::min(bytes.size(), kWritePiece),
                                     static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    if (written == 0) return errno_failure(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return errno_failure(errno);
  // No such rename here: a hard link fails rather than replace, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return errno_failure(errno);
  }
  if (::unlink(from.c_str()) != 0) return errno_failure(errno);
  return true;
}

}  // namespace ombrelin::os
