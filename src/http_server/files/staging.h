// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Whether a transfer id makes staging names the file system can hold.
bool staging_id_fits(std::string_view transfer_id);

// Pure path arithmetic: touches no file.
StagingPaths staging_paths(const std::filesystem::path& receive_folder,
                           std::string_view transfer_id);

// The file's JSON; nothing when it is missing, unreadable, not UTF-8 or not JSON.
std::optional<Json> read_staging_meta(const std::filesystem::path& path);

// How a file is cut into chunks: chunk i starts at i × chunk_size; every chunk has chunk_size
// bytes except the last, which ends the file.
struct ChunkLayout {
  std::uint64_t file_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;

  friend bool operator==(const ChunkLayout&, const ChunkLayout&) = default;
};

// The length of chunk `index` (0 for an index beyond the file).
std::uint64_t chunk_length(const ChunkLayout& layout, std::uint64_t index);
// The file size divided by the chunk size, rounded up (chunk_size must not be 0).
std::uint64_t chunk_count_for(std::uint64_t file_size, std::uint64_t chunk_size);
// Whether a transfer may use this layout: a chunk size from 1 to `max_chunk_size` and the count
// that the sizes give (0 chunks only for an empty file).
bool layout_is_sound(const ChunkLayout& layout, std::uint64_t max_chunk_size);

// The upload meta file of a staging; written only when nothing is at `meta_path` yet.
struct UploadMeta {
  std::string transfer_id;
  std::string file_name;
  std::string source_device_id;
  ChunkLayout layout;
};
Status write_upload_meta(const std::filesystem::path& meta_path, const UploadMeta& meta);
// The layout a meta file holds; nothing when a member is missing or not a non-negative integer.
std::optional<ChunkLayout> meta_layout(const Json& meta);

// The indices of the chunks staged in the chunks folder ("{index}.chunk"), ascending; empty when
// the folder cannot be listed.
std::vector<std::uint64_t> list_staging_dir(const std::filesystem::path& chunks_dir);
// The bytes that the listed chunks hold (0 for an empty list or a count of 0).
std::uint64_t received_bytes(const std::vector<std::uint64_t>& indices, const ChunkLayout& layout);
// The indices 0 to count - 1 that the list lacks, ascending.
std::vector<std::uint64_t> missing_chunk_indices(const std::vector<std::uint64_t>& indices,
                                                 std::uint64_t chunk_count);

// The longest file name the receive folder's file system takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// The name cut to at most `max_bytes` bytes on a character boundary, keeping its extension.
std::string shorten_file_name(std::string_view name, std::size_t max_bytes = kMaxFileNameBytes);
// A received file's name from its header value: percent-decoded, sanitized and shortened.
std::string received_file_name(std::optional<std::string> header);
// Whether a sanitized name stays one entry of its folder ("." and ".." do not).
bool names_entry_in_folder(std::string_view name);

// The stem and extension text (".ext", or empty) that numbered copies of a name are built from.
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts split_file_name(std::string_view name);
// The name of the `counter`th copy: the name itself for 0, else "{stem} ({counter}){ext}",
// the stem cut so that the result fits the file system.
std::string numbered_file_name(std::string_view name, std::uint64_t counter);
// Moves `staged` to the first free name for `name` in `folder` (the name itself, then its numbered
// copies), never over what is already there, though another writer take a name between the look
// and the move; the path it was given.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& staged,
                                                const std::filesystem::path& folder,
                                                std::string_view name);

// A temporary name beside `path` that no other writer in or outside this process picks.
std::filesystem::path temporary_name_for(const std::filesystem::path& path);
// Writes the bytes to a temporary file beside `path` and moves it over `path` in one step, so a
// reader sees the old content or the new one, never a part.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ombrelin::http
