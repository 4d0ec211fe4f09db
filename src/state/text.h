// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrelin {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims Unicode white space at both ends of a valid UTF-8 text.
std::string_view trim(std::string_view text);

// The maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Upper-case ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace ombrelin
