// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::http {

// Where one incoming transfer is staged, from the sender's receive folder and the transfer id.
struct StagingPaths {
  std::filesystem::path meta_path;   // the upload meta file
  std::filesystem::path done_path;   // the done marker, written once the file is assembled
  std::filesystem::path parts_dir;   // the sender's staging folder
  std::filesystem::path chunks_dir;  // the transfer's chunks and upload meta file
};

// A name that is safe as one path component: characters that are not allowed in file names on
// some systems and control characters become "_", white space is trimmed from both ends, and an
// empty result is "unknown". Invalid UTF-8 is replaced first.
std::string sanitize_file_name(std::string_view name);

// The sender's receive folder under the storage folder, created when missing. A sender id that
// sanitizes to dots only becomes "unknown", so the folder always lies inside the storage folder.
Result<std::filesystem::path> receive_dir(AppState& state, std::string_view source_device_id);

// Pure path arithmetic: touches no file.
StagingPaths staging_paths(const std::filesystem::path& receive_folder,
                           std::string_view transfer_id);

// The file's JSON; nothing when it is missing, unreadable, not UTF-8 or not JSON.
std::optional<Json> read_staging_meta(const std::filesystem::path& path);

}  // namespace ombrelin::http
