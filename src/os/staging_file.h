// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "os/file_descriptor.h"
#include "state/result.h"

namespace ombrelin::os {

// The error text of a write that found the file system full.
inline constexpr std::string_view kNoSpace = "no space left on the device";

// Opens (creating when missing) a file that is written at offsets by several threads at once.
Result<FileDescriptor> open_positioned_file(const std::filesystem::path& path);

// The file opened again to write around the page cache; an empty descriptor where the file system
// does not allow that. Filling the page cache of a new file is slow where its memory must first be
// handed back to the process (a virtual machine's returned pages), and buffered writers of one
// file queue on its lock, where direct writes into its reserved blocks run side by side.
FileDescriptor open_direct_writer(const std::filesystem::path& path);

struct DirectWrite {
  std::size_t bytes = 0;  // written; the rest is for `write_at`
  bool refused = false;   // the file system takes no direct writes after all
};

// Writes the whole blocks of `bytes` through `direct` when `offset` starts a block.
Result<DirectWrite> write_direct_at(const FileDescriptor& direct, std::string_view bytes,
                                    std::uint64_t offset);

// Makes the file `size` bytes long with its blocks reserved, so that writes into it cannot run
// out of space later. A full file system gives kNoSpace.
Status preallocate(const FileDescriptor& file, std::uint64_t size);

// Writes all of `bytes` at `offset`, leaving the file position alone (safe from several threads).
Status write_at(const FileDescriptor& file, std::string_view bytes, std::uint64_t offset);

// Moves `from` to `to` unless something already exists at `to`: false then, and nothing moved.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ombrelin::os
