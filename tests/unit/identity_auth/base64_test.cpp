// SPDX-License-Identifier: MIT
#include "identity_auth/base64.h"

#include <gtest/gtest.h>

namespace ombrelin {
namespace {

// Checks Base64 in both directions against the published vectors and all 256 byte values, then
// fixes the exact error for each kind of bad input. The decoder is strict: one byte string has one
// accepted text, so padding, alphabet and unused bits must all be right.
TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    // Stops the test here on failure, because the next line reads the decoded value.
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

// 256 bytes are 85 groups of three and one byte over, so this also covers a long input that ends
// in padding.
TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i)
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  auto decoded = base64_decode(base64_encode(all));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, all);
}

TEST(Base64, RefusesNonCanonicalOrForeignInput) {
  // The length is checked before the symbols, so "Zm9v\n" is reported as five characters long and
  // not for its newline. In "Zh==" the h stands for 33, binary 100001, whose low four bits belong
  // to no byte and must be zero; g, 32, is the accepted form. The numbers in the messages are
  // character codes, 104 being h, and offsets count from 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "Invalid input length"},  // padding left out
      {"Zg=", "Invalid input length"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // stray bits below the last byte
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v\n", "Invalid input length"},
      {"Zm 9", "Invalid symbol 32, offset 2."},
      {"Zm-_", "Invalid symbol 45, offset 2."},  // URL-safe alphabet
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // padding in the middle
  };
  for (const auto& [input, error] : cases) {
    auto decoded = base64_decode(input);
    ASSERT_FALSE(decoded) << input;
    EXPECT_EQ(decoded.error(), error) << input;
  }
}

}  // namespace
}  // namespace ombrelin
