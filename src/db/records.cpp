// SPDX-License-Identifier: MIT
#include "db/records.h"

#include <filesystem>

#include "db/mime_types.h"

namespace ombrelin::db {
namespace {

// The extension of a file name: the text after its last dot. A name without a dot, whose only dot
// leads it, or that is ".." has none; a name ending in a dot has the empty extension.
std::optional<std::string_view> file_extension(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// What the first byte of a UTF-8 sequence says: its length, its payload bits and the smallest
// code point that length may carry (anything less is an overlong form).
struct Utf8Lead {
  std::size_t length;
  std::uint32_t bits;
  std::uint32_t smallest;
};

std::optional<Utf8Lead> decode_lead(unsigned char lead) {
  if (lead < 0x80) return Utf8Lead{1, lead, 0};
  if ((lead & 0xE0) == 0xC0) return Utf8Lead{2, lead & 0x1Fu, 0x80};
  if ((lead & 0xF0) == 0xE0) return Utf8Lead{3, lead & 0x0Fu, 0x800};
  if ((lead & 0xF8) == 0xF0) return Utf8Lead{4, lead & 0x07u, 0x10000};
  return std::nullopt;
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

std::int64_t created_at_with_timestamp(const Json& record, std::int64_t now) {
  const bool has_created_at = record.is_object() && record.contains("createdAt");
  return json_i64(record, has_created_at ? "createdAt" : "timestamp").value_or(now);
}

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
  return !file_id || !file_path || (file_present && *file_present != 1);
}

std::size_t utf8_char_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = decode_lead(static_cast<unsigned char>(text[0]));
  if (!lead || text.size() < lead->length) return 0;
  std::uint32_t code = lead->bits;
  for (std::size_t i = 1; i < lead->length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < lead->smallest || surrogate || code > 0x10FFFF) return 0;
  return lead->length;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_char_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace ombrelin::db
