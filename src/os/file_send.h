// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "os/file_descriptor.h"
#include "os/socket.h"
#include "state/result.h"

namespace ombrelin::os {

// Why a file could not be opened for sending.
enum class OpenFileError {
  none,
  missing,      // nothing is at the path (or a folder on the way is gone)
  not_regular,  // something is there, but not a regular file
  link,         // a symbolic link is in the path where none may be
  denied,       // the permissions do not let us read it
  unreadable,   // any other failure: I/O, too many open files, ...
};

// A regular file opened for reading, with the length it had when it was opened.
struct OpenedFile {
  FileDescriptor file;
  std::uint64_t size = 0;
  OpenFileError error = OpenFileError::none;
  std::string error_text;

  explicit operator bool() const { return error == OpenFileError::none; }
};

// Whether symbolic links in the path are followed. A path that was stored once resolved holds
// none, so a link found in any of its parts later (a folder swapped for a link to elsewhere) was
// put there since and must not lead the open.
enum class Links { follow, refuse };

OpenedFile open_regular_file(const std::filesystem::path& path, Links links = Links::follow);

// Opens the path with the open flags given (close-on-exec added) without following a symbolic
// link in any of its parts: a link anywhere fails with ELOOP. An invalid descriptor with errno
// set when it cannot.
FileDescriptor open_without_links(const std::filesystem::path& path, int flags);

// Whether a regular file is at the path (symbolic links followed).
bool is_regular_file(const std::filesystem::path& path);

// Sends exactly `length` bytes of the file from its start to the socket, in the kernel (no copy
// through our memory). A file that turns out shorter than `length` is an error; bytes already
// sent stay sent.
Status send_file(Socket& socket, const FileDescriptor& file, std::uint64_t length);

}  // namespace ombrelin::os
