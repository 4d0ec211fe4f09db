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
  unreadable,   // any other failure: permissions, I/O, too many open files, ...
};

// A regular file opened for reading, with the length it had when it was opened.
struct OpenedFile {
  FileDescriptor file;
  std::uint64_t size = 0;
  OpenFileError error = OpenFileError::none;
  std::string error_text;

  explicit operator bool() const { return error == OpenFileError::none; }
};

// Whether a symbolic link in the path's last part is followed; one that is not counts as not
// regular.
enum class FinalLink { follow, refuse };

OpenedFile open_regular_file(const std::filesystem::path& path,
                             FinalLink final_link = FinalLink::follow);

// Whether a regular file is at the path (symbolic links followed).
bool is_regular_file(const std::filesystem::path& path);

// Sends exactly `length` bytes of the file from its start to the socket, in the kernel (no copy
// through our memory). A file that turns out shorter than `length` is an error; bytes already
// sent stay sent.
Status send_file(Socket& socket, const FileDescriptor& file, std::uint64_t length);

}  // namespace ombrelin::os
