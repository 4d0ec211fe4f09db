// SPDX-License-Identifier: MIT
#include "db/records.h"

#include <filesystem>

#include "db/mime_types.h"

namespace ombrelin::db {
namespace {

// The extension of a file name: the text after its last dot. A name without a dot, whose only dot
// leads it, or that is ".." has none; a name ending in a dot has the empty extension.
std::optional<std::string_view> file_extension(std::string_view file_name) {
  // Needs its own test: its last dot is at position 1, which would otherwise count as an empty
  // extension.
  if (file_name == "..") return std::nullopt;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", and "a." gives the empty text.
  return file_name.substr(dot + 1);
}

}  // namespace

std::optional<double> json_number(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string json_text_or(const Json& object, std::string_view key, std::string_view fallback) {
  return json_text(object, key).value_or(std::string(fallback));
}

// With "createdAt" null and "timestamp" 5 the result is `now`, since the key's presence alone
// makes the choice.
std::int64_t created_at_with_timestamp(const Json& record, std::int64_t now) {
  const bool has_created_at = record.is_object() && record.contains("createdAt");
  return json_i64(record, has_created_at ? "createdAt" : "timestamp").value_or(now);
}

// `patch` is a copy, so its values can be moved out; nested objects are replaced, not merged.
void merge_json_patch(Json& target, Json patch) {
  if (!target.is_object() || !patch.is_object()) return;
  for (auto& [key, value] : patch.items())
    target[key] = std::move(value);
}

std::optional<Json> parse_json_column(std::string_view text) {
  return parse_json(text);
}

std::optional<std::string> mime_or_guess(const std::optional<std::string>& stored_mime,
                                         const std::optional<std::string>& file_name) {
  if (stored_mime) return stored_mime;
  if (!file_name) return std::nullopt;
  // Taking the last component first keeps a dot in a folder name out of the search: "v1.2/readme"
  // has no extension.
  const auto component = last_path_component(*file_name);
  if (!component) return std::nullopt;
  const auto extension = file_extension(*component);
  if (!extension) return std::nullopt;
  const auto guessed = mime_type_for_extension(*extension);
  if (!guessed) return std::nullopt;
  return std::string(*guessed);
}

std::optional<std::string> last_path_component(std::string_view path) {
  std::optional<std::string> last;
  // "/a/b/" yields "a", "b" and an empty part for the trailing separator; skipping the empty one
  // leaves "b".
  for (const auto& component : std::filesystem::path(path).relative_path()) {
    const std::string part = component.string();
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last == "..") return std::nullopt;
  return last;
}

bool file_missing(const std::optional<std::string>& file_id,
                  const std::optional<std::string>& file_path,
                  std::optional<std::int64_t> file_present) {
  // A matched row whose present column is NULL does not count as missing.
  return !file_id || !file_path || (file_present && *file_present != 1);
}

}  // namespace ombrelin::db
