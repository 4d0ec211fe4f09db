// SPDX-License-Identifier: MIT
#include "os/file_send.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrelin::os {
namespace {

// One sendfile call moves at most this much, so a send time-out is checked now and then.
constexpr std::uint64_t kLargestPiece = std::uint64_t{1} << 30;

OpenFileError error_kind(int error) {
  return error == ENOENT || error == ENOTDIR ? OpenFileError::missing : OpenFileError::unreadable;
}

OpenedFile failed(OpenFileError kind, std::string text) {
  OpenedFile opened;
  opened.error = kind;
  opened.error_text = std::move(text);
  return opened;
}

}  // namespace

OpenedFile open_regular_file(const std::filesystem::path& path, FinalLink final_link) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is checked below.
  const int no_follow = final_link == FinalLink::refuse ? O_NOFOLLOW : 0;
  FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | no_follow));
  if (!file && errno == ELOOP && no_follow != 0) {
    return failed(OpenFileError::not_regular, "a symbolic link");
  }
  if (!file) return failed(error_kind(errno), std::strerror(errno));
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
