// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrelin::platform {

// One span of a file, as a Range request asks for it.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The span a single "bytes=" range asks of a file of `size` bytes ("a-b", "a-" or the suffix
// "-n"), at most `cap` bytes long; nothing when it cannot be satisfied or is not one such range.
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size,
                                          std::uint64_t cap);

}  // namespace ombrelin::platform
