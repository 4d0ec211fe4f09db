// SPDX-License-Identifier: MIT
#include "http_server/staging.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "db/settings.h"
#include "state/text.h"

namespace ombrelin::http {
namespace {

namespace fs = std::filesystem;

// Builds the on-disk paths for incoming transfers and reads back their small JSON files. A sender
// id becomes a folder under the storage folder in receive_dir, staging_paths derives the staging
// locations from that folder and a transfer id, and read_staging_meta loads a JSON file from a
// given path. Both ids pass through sanitize_file_name, so a separator inside an id cannot add a
// path component.
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kForbiddenInNames = "\"*/:<>?\\|";
// Staging files are small JSON objects the program wrote itself.
constexpr std::uintmax_t kMaxMetaBytes = 64 * 1024;

bool is_c0_control_or_delete(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// U+0080 to U+009F, encoded as C2 80 to C2 9F.
bool is_c1_control_at(std::string_view text, std::size_t at) {
  // 0xC2 is never a continuation byte in UTF-8, so a match cannot begin in the middle of another
  // character.
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool only_dots(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return c == '.'; });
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
      // Skips the second byte too, so C2 85 becomes a single "_" and not two.
      ++at;
    } else {
      out += c;
    }
  }
  // Control characters are already "_" here, so a leading tab survives as "_" while leading spaces
  // go.
  const std::string_view trimmed = trim(out);
  return trimmed.empty() ? std::string(kUnknown) : std::string(trimmed);
}

Result<fs::path> receive_dir(AppState& state, std::string_view source_device_id) {
  return state.db.with([&](db::Connection& db) -> Result<fs::path> {
    auto storage = db::storage_dir(db);
    if (!storage) return storage.failure();
    std::string folder = sanitize_file_name(source_device_id);
    // "." and ".." hold no forbidden character and come through unchanged; as folders they would
    // mean the storage folder itself or its parent.
    if (only_dots(folder)) folder = kUnknown;
    fs::path dir = *storage / folder;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return fail(error.message());
    return dir;
  });
}

StagingPaths staging_paths(const fs::path& receive_folder, std::string_view transfer_id) {
  const std::string staging_id = sanitize_file_name(transfer_id);
  const fs::path parts = receive_folder / ".parts";
  // The suffix also makes an id of dots harmless: ".." gives the plain name "...chunks".
  const fs::path chunks = parts / (staging_id + ".chunks");
  return StagingPaths{chunks / "meta.json", parts / (staging_id + ".done.json"), parts, chunks};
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
  // If the file shrank after the size check, the read stops early without setting bad(), and the
  // unread zero bytes are cut off here.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Replacement changes invalid UTF-8, so a difference means the file was not valid.
  if (utf8_lossy(text) != text) return std::nullopt;
  return parse_json(text);
}

}  // namespace ombrelin::http
