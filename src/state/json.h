// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrelin {

using Json = nlohmann::json;

// Every JSON text the program writes: compact, members in byte order of their keys (the std::map
// behind Json keeps that order), invalid UTF-8 replaced rather than thrown on.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Arrays and objects may nest this deep in a JSON text from outside the process.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether arrays and objects nest at most `max_depth` deep in `text`, found without recursion
// (brackets inside strings do not count). Runs before the parser, whose recursion would
// otherwise follow any depth a sender likes.
bool json_depth_within(std::string_view text, std::size_t max_depth);

// Parses a JSON text; nothing when it is not valid JSON or nests deeper than `max_depth`. Every
// JSON text that comes from outside the process goes through here.
inline std::optional<Json> parse_json(std::string_view text,
                                      std::size_t max_depth = kMaxJsonDepth) {
  if (!json_depth_within(text, max_depth)) return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The member `key` of `object` when it is a text; nothing for a missing member or another type.
inline std::optional<std::string> json_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An integer within the signed 64-bit range; a fraction or a larger unsigned value is another type.
inline std::optional<std::int64_t> json_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

inline std::optional<std::int64_t> json_i64(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_i64(*it);
}

inline std::optional<bool> json_bool(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace ombrelin
