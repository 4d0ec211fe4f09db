// SPDX-License-Identifier: MIT
#include "state/text.h"

#include <cstdint>

namespace ombrelin {
namespace {

// Walks UTF-8 text one sequence at a time, and builds repair, trimming and splitting on that walk.
// scan_sequence takes at least one byte even from invalid input, so the loops always advance. trim
// and split_whitespace return views into the caller's text, which must outlive them.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or the invalid prefix it replaces
  bool valid;
};

// The UTF-8 sequence at `at`, by the table of well-formed byte sequences (no overlong forms, no
// surrogates, nothing above U+10FFFF). An invalid one stands for its longest prefix that could
// have started a valid sequence, at least one byte, as one replacement character.
Sequence scan_sequence(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<std::uint8_t>(s[at]);
  if (b0 < 0x80) return {1, true};
  std::size_t expected = 0;
  // These bounds apply to the second byte only. They narrow after four lead bytes: E0 80 would be
  // overlong, ED A0 a surrogate, F0 80 overlong and F4 90 above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    expected = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    expected = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    expected = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and anything from F5 up cannot start a sequence, so one byte is
    // replaced alone.
    return {1, false};
  }
  std::size_t i = 1;
  for (; i < expected && at + i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[at + i]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
  }
  // For E2 82 41 the loop stops at i = 2 with 3 expected, so E2 82 is one invalid unit and 41 is
  // read next.
  return {i, i == expected};
}

// Needs a sequence that scan_sequence found valid, as nothing is checked here. E2 82 AC gives
// 0x2000 | 0x80 | 0x2C = U+20AC.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(s[at + i]));
  };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Char {
  char32_t code;
  std::size_t length;
};

Char char_at(std::string_view s, std::size_t at) {
  const Sequence seq = scan_sequence(s, at);
  // An invalid sequence reads as U+FFFD, which is not white space, so trimming stops at it and
  // splitting keeps it within a token.
  return {seq.valid ? decode_at(s, at, seq.length) : char32_t{0xFFFD}, seq.length};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one invalid byte grows to three.
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Sequence seq = scan_sequence(bytes, at);
    if (seq.valid) {
      out.append(bytes.substr(at, seq.length));
    } else {
      out.append(kReplacement);
    }
    at += seq.length;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char c = char_at(text, begin);
    if (!is_unicode_whitespace(c.code)) break;
    begin += c.length;
  }
  // Going forward keeps the decoding aligned to sequence starts. The end moves past each character
  // that is not white space: "  a b " begins at 2, ends at 5 and gives "a b". A text of white
  // space alone leaves end at begin, so the result is empty.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Char c = char_at(text, at);
    at += c.length;
    if (!is_unicode_whitespace(c.code)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  // npos means that no token is open.
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  while (at < text.size()) {
    const Char c = char_at(text, at);
    if (is_unicode_whitespace(c.code)) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += c.length;
  }
  // A token that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters are 0x80 or above, so this range cannot touch them.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace ombrelin
