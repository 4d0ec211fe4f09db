// SPDX-License-Identifier: MIT
#include "platform/page_ranges.h"

#include <algorithm>
#include <charconv>

namespace ombrelin::platform {
namespace {

// Turns a Range header into an offset and a length inside the file, with a strict number reader
// that refuses signs, spaces, trailing text and values beyond 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size,
                                          std::uint64_t cap) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || size == 0 || cap == 0) return std::nullopt;
  const std::string_view spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = size - 1;
  if (from.empty()) {
    const auto suffix = decimal(to);
    if (!suffix || *suffix == 0) return std::nullopt;
    // A suffix longer than the file asks for all of it: "-500" of 200 bytes starts at 0.
    first = size - std::min(*suffix, size);
  } else {
    const auto start = decimal(from);
    if (!start || *start >= size) return std::nullopt;
    first = *start;
    if (!to.empty()) {
      const auto end = decimal(to);
      if (!end || *end < first) return std::nullopt;
      last = std::min(*end, size - 1);
    }
  }
  // Both ends are inclusive, hence the + 1: "100-199" is 100 bytes, or 64 with a cap of 64. `last`
  // is at most size - 1, so the sum cannot overflow.
  return ByteRange{first, std::min(last - first + 1, cap)};
}

}  // namespace ombrelin::platform
