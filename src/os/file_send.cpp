// SPDX-License-Identifier: MIT
#include "os/file_send.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ombrelin::os {
namespace {

// One sendfile call moves at most this much, so a send time-out is checked now and then.
constexpr std::uint64_t kLargestPiece = std::uint64_t{1} << 30;

OpenFileError error_kind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return OpenFileError::missing;
    case ELOOP:
      return OpenFileError::link;
    case EACCES:
    case EPERM:
      return OpenFileError::denied;
    default:
      return OpenFileError::unreadable;
  }
}

// Keeps errno across the closing of descriptors on the way out.
FileDescriptor failed_with(int error) {
  errno = error;
  return FileDescriptor();
}

// The same walk without openat2 (kernels before 5.6, or filters that refuse it): each folder on
// the way is opened from the one before without following a link, and so is the last part.
FileDescriptor walk_without_links(const std::filesystem::path& path, int flags) {
  FileDescriptor folder(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed_with(errno);
  const std::filesystem::path relative = path.relative_path();
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    if (!part.empty()) parts.push_back(part.string());
  }
  if (parts.empty()) return failed_with(EISDIR);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    FileDescriptor next(::openat(folder.get(), parts[i].c_str(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      struct stat facts {};
      // A link to a folder is refused as "not a folder"; tell it apart from a missing one.
      if (error == ENOTDIR &&
          ::fstatat(folder.get(), parts[i].c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(facts.st_mode)) {
        return failed_with(ELOOP);
      }
      return failed_with(error);
    }
    folder = std::move(next);
  }
  FileDescriptor file(::openat(folder.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return failed_with(errno);
  return file;
}

OpenedFile failed(OpenFileError kind, std::string text) {
  OpenedFile opened;
  opened.error = kind;
  opened.error_text = std::move(text);
  return opened;
}

}  // namespace

FileDescriptor open_without_links(const std::filesystem::path& path, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  if (errno == ENOSYS || errno == EPERM) return walk_without_links(path, flags);
  return failed_with(errno);
}

OpenedFile open_regular_file(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is checked below.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  FileDescriptor file = links == Links::refuse ? open_without_links(path, kFlags)
                                               : FileDescriptor(::open(path.c_str(), kFlags));
  if (!file) {
    const int error = errno;
    if (error == ELOOP && links == Links::refuse) {
      return failed(OpenFileError::link, "a symbolic link is on the way");
    }
    return failed(error_kind(error), std::strerror(error));
  }
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0)
    return failed(OpenFileError::unreadable, std::strerror(errno));
  if (!S_ISREG(facts.st_mode)) return failed(OpenFileError::not_regular, "not a regular file");
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  OpenedFile opened;
  opened.file = std::move(file);
  opened.size = static_cast<std::uint64_t>(facts.st_size);
  return opened;
}

bool is_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

Status send_file(Socket& socket, const FileDescriptor& file, std::uint64_t length) {
  off_t offset = 0;
  std::uint64_t left = length;
  while (left > 0) {
    const auto piece = static_cast<std::size_t>(std::min(left, kLargestPiece));
    const ssize_t sent = ::sendfile(socket.fd(), file.get(), &offset, piece);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out");
      return fail(std::strerror(errno));
    }
    if (sent == 0) return fail("the file ended before its measured length");
    left -= static_cast<std::uint64_t>(sent);
  }
  return {};
}

}  // namespace ombrelin::os
