// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The local files and folders: whether a path exists and what it is, deleting a file, making a
// folder, listing a folder's files, opening a folder, showing a file in its folder and saving
// the image preview's image where the user chooses.
void add_file_channels(ChannelTable& table);

// "list-directory-files" answers at most this many paths and walks at most this deep.
inline constexpr std::size_t kMaxListedFiles = 10000;
inline constexpr int kMaxListingDepth = 32;
// Beyond its limits the walk counts the files it leaves out, down to this depth and up to this
// many.
inline constexpr int kMaxCountingDepth = 256;
inline constexpr std::uint64_t kMaxCountedLeftOut = 1'000'000;

// The text a "delete-file" fails with for a file outside the storage folder and the program's own
// temporary files that no chat message or transfer of ours names.
inline constexpr std::string_view kDeleteNotAllowed = "DELETE_NOT_ALLOWED";
// The text it fails with for a folder, or a path that ends in a separator.
inline constexpr std::string_view kDeleteNotAFile = "NOT_A_FILE";

}  // namespace ombrelin::ipc
