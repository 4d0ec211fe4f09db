// SPDX-License-Identifier: MIT
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelin::app {

// A duration in milliseconds given as `option` followed by 1 to 600000 (as "--heartbeat-ms=300"),
// which lab tests use to shorten waits; nothing when absent or out of range.
inline std::optional<std::chrono::milliseconds> millis_option(const std::vector<std::string>& args,
                                                              std::string_view option) {
  constexpr std::uint64_t kLongest = 600000;
  for (const std::string& arg : args) {
    if (!arg.starts_with(option)) continue;
    const std::string_view digits = std::string_view(arg).substr(option.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size() && value >= 1 &&
        value <= kLongest) {
      return std::chrono::milliseconds(value);
    }
  }
  return std::nullopt;
}

}  // namespace ombrelin::app
