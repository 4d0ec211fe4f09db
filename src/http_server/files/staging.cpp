// SPDX-License-Identifier: MIT
#include "http_server/files/staging.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <system_error>

#include "db/settings.h"
#include "os/staging_file.h"
#include "state/clock.h"
#include "state/text.h"
#include "transport/http_request.h"

namespace ombrelin::http {
namespace {

namespace fs = std::filesystem;

// Maps peer-supplied names and ids to paths under a receive folder and keeps the state of chunked
// transfers on disk there. staging_paths derives a transfer's locations from its id,
// write_upload_meta records the layout, and list_staging_dir reads back which chunks exist, for
// received_bytes and missing_chunk_indices to evaluate. File names pass through sanitizing, then
// shortening, then numbering, and move_to_free_name tries the numbered forms until one is free.
// Metadata is written to a temporary sibling and renamed into place, so progress can be worked out
// again from the folder alone.
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kForbiddenInNames = "\"*/:<>?\\|";
// Staging files are small JSON objects the program wrote itself.
constexpr std::uintmax_t kMaxMetaBytes = 64 * 1024;

bool is_c0_control_or_delete(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
  // character without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// U+0080 to U+009F, encoded as C2 80 to C2 9F.
bool is_c1_control_at(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// The length of the Unicode direction control at `at` (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069): such a character can make "txt.exe" read as "exe.txt". 0 for anything else.
std::size_t bidi_control_length_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned {
    // Positions past the end read as 0, which matches none of the sequences, so a cut-off tail is
    // handled without a separate length check.
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U;
  };
  if (byte(0) == 0xD8 && byte(1) == 0x9C) return 2;
  if (byte(0) != 0xE2) return 0;
  const unsigned second = byte(1);
  const unsigned third = byte(2);
  const bool marks = second == 0x80 && (third == 0x8E || third == 0x8F);
  // For example, U+202E is E2 80 AE: the third byte lies between AA and AE, so the length is 3.
  const bool embeddings = second == 0x80 && third >= 0xAA && third <= 0xAE;
  const bool isolates = second == 0x81 && third >= 0xA6 && third <= 0xA9;
  return marks || embeddings || isolates ? 3 : 0;
}

bool only_dots(std::string_view name) {
  // Also true for an empty name, because all_of holds on an empty range.
  return std::ranges::all_of(name, [](char c) { return c == '.'; });
}

constexpr std::string_view kChunkSuffix = ".chunk";
constexpr std::string_view kNoStem = "file";

// The length of the longest prefix of `text` that is at most `max_bytes` long and ends on a
// UTF-8 character boundary.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t end = max_bytes;
  // Bytes of the form 10xxxxxx continue a character. text[end] is the first byte to be cut off, so
  // the loop backs up until that byte starts a character. With the bytes 61 C3 A9 and a limit of
  // 2, end moves from 2 to 1 and only 61 is kept.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return end;
}

std::optional<std::uint64_t> member_u64(const Json& object, std::string_view key) {
  const auto value = json_i64(object, key);
  // Negative values are refused before the cast, which would turn -1 into the largest 64-bit
  // number.
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  const std::string text = utf8_lossy(name);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (kForbiddenInNames.find(c) != std::string_view::npos || is_c0_control_or_delete(c)) {
      out += '_';
    } else if (is_c1_control_at(text, at)) {
      out += '_';
      // Skips the second byte of the control, so the two-byte character becomes a single "_".
      ++at;
    } else if (const std::size_t bidi = bidi_control_length_at(text, at); bidi != 0) {
      // Direction controls are dropped without a replacement. The loop's own increment steps over
      // the last byte, hence the minus one.
      at += bidi - 1;
    } else {
      out += c;
    }
  }
  // Trimming comes last so that white space laid bare at an end by a dropped direction control
  // goes too.
  const std::string_view trimmed = trim(out);
  return trimmed.empty() ? std::string(kUnknown) : std::string(trimmed);
}

Result<fs::path> receive_dir(AppState& state, std::string_view source_device_id) {
  return state.db.with([&](db::Connection& db) -> Result<fs::path> {
    auto storage = db::storage_dir(db);
    if (!storage) return storage.failure();
    std::string folder = sanitize_file_name(source_device_id);
    // sanitize_file_name keeps dots, so an id of ".." would otherwise name the parent of the
    // storage folder.
    if (only_dots(folder)) folder = kUnknown;
    fs::path dir = *storage / folder;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return fail(error.message());
    return dir;
  });
}

namespace {
constexpr std::string_view kChunksSuffix = ".chunks";
constexpr std::string_view kDoneSuffix = ".done.json";
}  // namespace

bool staging_id_fits(std::string_view transfer_id) {
  // The done suffix has 10 bytes and the chunks suffix 7, so testing the longer one covers both
  // names. A sanitized id may have up to 245 bytes.
  return sanitize_file_name(transfer_id).size() + kDoneSuffix.size() <= kMaxFileNameBytes;
}

StagingPaths staging_paths(const fs::path& receive_folder, std::string_view transfer_id) {
  const std::string staging_id = sanitize_file_name(transfer_id);
  const fs::path parts = receive_folder / ".parts";
  const fs::path chunks = parts / (staging_id + std::string(kChunksSuffix));
  // Filled by position, so the order must follow the fields of StagingPaths. The done marker lies
  // beside the chunks folder, not in it, and so does not depend on that folder remaining.
  return StagingPaths{chunks / "meta.json", parts / (staging_id + std::string(kDoneSuffix)), parts,
                      chunks};
}

std::uint64_t chunk_length(const ChunkLayout& layout, std::uint64_t index) {
  // For index UINT64_MAX the sum wraps to 0 and would look like an early chunk; the second test
  // sends it on to the overflow check.
  if (index + 1 < layout.chunk_count && index != UINT64_MAX) return layout.chunk_size;
  std::uint64_t start = 0;
  if (__builtin_mul_overflow(layout.chunk_size, index, &start)) return 0;
  // With a file of 10 bytes in chunks of 4, index 2 starts at 8 and has 2 bytes, while index 3
  // starts at 12 and has 0.
  return start >= layout.file_size ? 0 : layout.file_size - start;
}

std::uint64_t chunk_count_for(std::uint64_t file_size, std::uint64_t chunk_size) {
  // Rounds up by the remainder, because adding chunk_size - 1 first could overflow. 10 bytes in
  // chunks of 4 give 2 + 1 = 3.
  return file_size / chunk_size + (file_size % chunk_size == 0 ? 0 : 1);
}

bool layout_is_sound(const ChunkLayout& layout, std::uint64_t max_chunk_size) {
  // The test for zero must stay in front: it keeps chunk_count_for from dividing by zero.
  return layout.chunk_size != 0 && layout.chunk_size <= max_chunk_size &&
         layout.chunk_count == chunk_count_for(layout.file_size, layout.chunk_size);
}

Status write_upload_meta(const fs::path& meta_path, const UploadMeta& meta) {
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link counts as present. An existing
  // file is reported as success without being compared with `meta`.
  if (fs::exists(fs::symlink_status(meta_path, error))) return {};
  const std::int64_t now = now_millis();
  const Json value{{"chunkCount", meta.layout.chunk_count},
                   {"chunkSize", meta.layout.chunk_size},
                   {"createdAt", now},
                   {"fileName", meta.file_name},
                   {"fileSize", meta.layout.file_size},
                   {"sourceDeviceId", meta.source_device_id},
                   {"transferId", meta.transfer_id},
                   {"updatedAt", now}};
  // The folder has to exist before the write, since the temporary file is created in it too.
  fs::create_directories(meta_path.parent_path(), error);
  if (error) return fail(error.message());
  return write_file_atomically(meta_path, to_json_text(value));
}

std::optional<ChunkLayout> meta_layout(const Json& meta) {
  const auto file_size = member_u64(meta, "fileSize");
  const auto chunk_size = member_u64(meta, "chunkSize");
  const auto chunk_count = member_u64(meta, "chunkCount");
  if (!file_size || !chunk_size || !chunk_count) return std::nullopt;
  // Only presence and sign are checked here; whether the three numbers agree is for
  // layout_is_sound to tell.
  return ChunkLayout{*file_size, *chunk_size, *chunk_count};
}

std::vector<std::uint64_t> list_staging_dir(const fs::path& chunks_dir) {
  std::vector<std::uint64_t> indices;
  std::error_code error;
  // The error code overloads do not throw on a failed listing. A failure midway ends the loop and
  // the indices found so far are returned.
  for (fs::directory_iterator it(chunks_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = utf8_lossy(it->path().filename().native());
    // Passes over the meta file, temporary files ending in ".tmp", and a bare ".chunk" that has no
    // index in front.
    if (name.size() <= kChunkSuffix.size() || !name.ends_with(kChunkSuffix)) continue;
    auto index =
        parse_unsigned(std::string_view(name).substr(0, name.size() - kChunkSuffix.size()));
    if (index) indices.push_back(*index);
  }
  std::ranges::sort(indices);
  return indices;
}

std::uint64_t received_bytes(const std::vector<std::uint64_t>& indices, const ChunkLayout& layout) {
  // With a count of 0, chunk_length would treat index 0 as the last chunk and return the whole
  // file size.
  if (layout.chunk_count == 0) return 0;
  std::uint64_t total = 0;
  // Lengths come from the layout, not from the files on disk, and an index listed twice is counted
  // twice.
  for (const std::uint64_t index : indices) {
    if (__builtin_add_overflow(total, chunk_length(layout, index), &total)) return UINT64_MAX;
  }
  return total;
}

std::vector<std::uint64_t> missing_chunk_indices(const std::vector<std::uint64_t>& indices,
                                                 std::uint64_t chunk_count) {
  std::vector<std::uint64_t> sorted = indices;
  std::ranges::sort(sorted);
  std::vector<std::uint64_t> missing;
  auto staged = sorted.begin();
  for (std::uint64_t index = 0; index < chunk_count; ++index) {
    // One pass over both sequences suffices because the copy is sorted. This loop also steps over
    // duplicates. Indices 0 and 2 with a count of 4 leave 1 and 3 missing.
    while (staged != sorted.end() && *staged < index)
      ++staged;
    if (staged == sorted.end() || *staged != index) missing.push_back(index);
  }
  return missing;
}

std::string shorten_file_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const NameParts parts = split_file_name(name);
  // An extension that leaves no room for a stem is not worth keeping.
  if (parts.extension.size() * 2 > max_bytes || parts.stem == kNoStem) {
    return std::string(name.substr(0, utf8_prefix_length(name, max_bytes)));
  }
  const std::size_t stem_room = max_bytes - parts.extension.size();
  // Only the stem gives way: "abcdef.txt" with a limit of 8 leaves 4 bytes for it and becomes
  // "abcd.txt".
  return parts.stem.substr(0, utf8_prefix_length(parts.stem, stem_room)) + parts.extension;
}

std::string received_file_name(std::optional<std::string> header) {
  // Decoding has to come before sanitizing, or an encoded slash would slip through as "%2F".
  // Shortening comes last because the earlier steps can change the length.
  return shorten_file_name(sanitize_file_name(url_decode(header.value_or(std::string(kUnknown)))));
}

bool names_entry_in_folder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

NameParts split_file_name(std::string_view name) {
  const std::string last = utf8_lossy(fs::path(std::string(name)).filename().native());
  if (last.empty() || last == "." || last == "..") return {std::string(kNoStem), {}};
  const std::size_t dot = last.rfind('.');
  // A dot in front does not start an extension, so ".profile" is all stem. Otherwise the last dot
  // decides: "a.tar.gz" splits into "a.tar" and ".gz".
  if (dot == std::string::npos || dot == 0) return {last, {}};
  return {last.substr(0, dot), last.substr(dot)};
}

std::string numbered_file_name(std::string_view name, std::uint64_t counter) {
  // Counter 0 returns the name uncut, so the caller must already have shortened it.
  if (counter == 0) return std::string(name);
  const NameParts parts = split_file_name(name);
  const std::string tail = " (" + std::to_string(counter) + ")" + parts.extension;
  // Guards the unsigned subtraction, which would wrap if the number and extension alone filled the
  // limit.
  const std::size_t stem_room =
      kMaxFileNameBytes > tail.size() ? kMaxFileNameBytes - tail.size() : 0;
  return parts.stem.substr(0, utf8_prefix_length(parts.stem, stem_room)) + tail;
}

Result<fs::path> move_to_free_name(const fs::path& staged, const fs::path& folder,
                                   std::string_view name) {
  for (std::uint64_t counter = 0;; ++counter) {
    fs::path candidate = folder / numbered_file_name(name, counter);
    std::error_code error;
    // This look only skips names known to be taken. The rename below decides, as the name can be
    // taken in between.
    if (fs::exists(fs::symlink_status(candidate, error))) continue;
    auto moved = os::rename_no_replace(staged, candidate);
    if (!moved) return moved.failure();
    // A false value without a failure means the name was taken meanwhile, so the next number is
    // tried.
    if (*moved) return candidate;
  }
}

fs::path temporary_name_for(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  // Drawn once per process and joined from two draws, it sets processes apart; the counter sets
  // apart calls within the same millisecond.
  static const std::uint64_t process_part = [] {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) | random();
  }();
  fs::path temporary = path;
  // Appending to the full path keeps the temporary file in the target's folder, so the later
  // rename stays within one directory.
  temporary += "." + std::to_string(now_millis()) + "." + std::to_string(process_part) + "-" +
               std::to_string(counter.fetch_add(1)) + ".tmp";
  return temporary;
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporary_name_for(path);
  {
    // The system's own errors, so that a full file system is told as such.
    auto out = os::open_positioned_file(temporary);
    if (!out) return out.failure();
    if (auto written = os::write_at(*out, bytes, 0); !written) {
      // The file is let go before it is removed, and the caller gets the write error, not that of
      // the cleanup.
      out->reset();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return written;
    }
  }
  std::error_code error;
  // The scope above has ended, so `out` is already destroyed when the file is moved.
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(error.message());
  }
  return {};
}

std::optional<Json> read_staging_meta(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxMetaBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  // The file may have shrunk since its size was taken; a short read does not set bad(), so the
  // text is cut to what was read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // utf8_lossy alters invalid input, so any difference shows that the text was not valid UTF-8.
  if (utf8_lossy(text) != text) return std::nullopt;
  return parse_json(text);
}

}  // namespace ombrelin::http
