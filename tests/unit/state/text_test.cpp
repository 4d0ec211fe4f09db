// SPDX-License-Identifier: MIT
#include "state/text.h"

#include <gtest/gtest.h>

namespace ombrelin {
namespace {

// Checks the text helpers on bytes beyond plain ASCII: repairing invalid UTF-8, trimming and
// splitting on Unicode spaces, and lower-casing ASCII letters only.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  // EF BF BD is U+FFFD, the replacement character. A cut-off but valid start such as E4 BD gives
  // one; in ED A0 80 the second byte cannot follow the first, so each byte gives its own, three in
  // all.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"\xE4\xBD\xA0", "\xE4\xBD\xA0"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xE4\xBD", "a\xEF\xBF\xBD"},            // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(utf8_lossy(in), out);
}

TEST(Text, TrimAndSplitOnUnicodeWhitespace) {
  EXPECT_EQ(trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(trim("\xE3\x80\x80name\xC2\xA0"), "name");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(split_whitespace(" GET\t/x \xE2\x80\x83 HTTP/1.1 "),
            (std::vector<std::string_view>{"GET", "/x", "HTTP/1.1"}));
  EXPECT_TRUE(split_whitespace("").empty());
  // C3 84 is a capital letter outside ASCII and stays as it is.
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
}

}  // namespace
}  // namespace ombrelin
