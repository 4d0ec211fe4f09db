// SPDX-License-Identifier: MIT
#include "identity_auth/sealed_box.h"

#include <gtest/gtest.h>

#include "identity_auth/base64.h"
#include "identity_auth/e2e_constants.h"
#include "identity_auth/random.h"

namespace ombrelin {
namespace {

// Checks the JSON form of a sealed message and the key check value built on it, by which two
// devices can tell whether they hold the same session key.
TEST(SealedBox, JsonTextHasItsMembersInOrder) {
  // The members are ciphertext, IV and tag, in that order. The bytes 01 02 encode as "AQI=".
  const AesGcmOutput sealed{Bytes{0x01, 0x02}, Bytes(12, 0xAA), Bytes(16, 0xBB)};
  EXPECT_EQ(to_json_text(sealed_box_json(sealed)),
            R"({"ciphertext":"AQI=","iv":"qqqqqqqqqqqqqqqq","tag":"u7u7u7u7u7u7u7u7u7u7uw=="})");
  const AesGcmOutput empty{Bytes{}, Bytes(12, 0), Bytes(16, 0)};
  EXPECT_EQ(sealed_box_json(empty).at("ciphertext"), "");
}

TEST(KeyCheck, OpensOnlyUnderTheSameSessionKey) {
  const Bytes key = random_bytes(32);
  auto first = key_check_value(key);
  auto second = key_check_value(key);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second) << "a fresh IV every time";

  // There are two layers of Base64: one around the whole JSON text and one around each member in
  // it.
  const auto box = parse_json(as_text(*base64_decode(*first)));
  ASSERT_TRUE(box);
  // GCM ciphertext is as long as its plaintext, so the length shows that the whole check text was
  // sealed.
  EXPECT_EQ(base64_decode(box->at("ciphertext").get<std::string>())->size(),
            e2e::kKeyCheckText.size());
  EXPECT_TRUE(key_check_matches(key, *first));
  EXPECT_FALSE(key_check_matches(random_bytes(32), *first));
  // Malformed or empty values count as no match and not as an error.
  EXPECT_FALSE(key_check_matches(key, "bm90IGpzb24="));
  EXPECT_FALSE(key_check_matches(key, ""));
}

}  // namespace
}  // namespace ombrelin
