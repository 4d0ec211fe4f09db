// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "identity_auth/aes_gcm.h"
#include "identity_auth/digest.h"
#include "identity_auth/random.h"

namespace ombrelin {
namespace {

// Covers the hash, random identifier and AES-256-GCM helpers that the key code builds on. Hashes
// are compared with known digests. Random output cannot be, so those tests check its form, its
// lengths and that two calls differ. The cipher tests seal and open under a random key, then
// damage one input at a time and expect a refusal.
TEST(Digest, Sha256HexOfKnownInputs) {
  EXPECT_EQ(sha256_hex(as_bytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(as_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "a" and then "bc" must equal hashing "abc" at once: where the input is split has no
  // effect.
  Sha256 pieces;
  pieces.update(as_bytes("a"));
  pieces.update(as_bytes("bc"));
  EXPECT_EQ(to_hex(pieces.finish()), sha256_hex(as_bytes("abc")));
}

// "x" stands for any lower-case hexadecimal digit; other characters must match exactly.
bool matches_form(std::string_view text, std::string_view form) {
  // The loop indexes both texts by the same position, so unequal lengths have to be ruled out
  // first.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    if (form[i] == 'x' ? !hex : text[i] != form[i]) return false;
  }
  return true;
}

TEST(Uuid, Version4LowerCaseHyphenated) {
  const std::string id = uuid_v4();
  EXPECT_TRUE(matches_form(id, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx")) << id;
  // Index 19 is the first digit of the fourth group, after 8+1+4+1+4+1 characters. Its top two
  // bits are fixed at 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  EXPECT_NE(uuid_v4(), uuid_v4());
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  // All-one input shows which bits are overwritten: the version digit becomes 4, and the byte FF
  // that opens the fourth group becomes BF.
  EXPECT_EQ(uuid_v4_from(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_TRUE(matches_form(uuid_v4_simple(), std::string(32, 'x')));
}

TEST(AesGcm, SealsAndOpensWithFreshIvEachTime) {
  const Bytes key = random_bytes(32);
  auto first = aes_gcm_encrypt(key, as_bytes("clipboard text"));
  auto second = aes_gcm_encrypt(key, as_bytes("clipboard text"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->iv.size(), 12u);
  EXPECT_EQ(first->tag.size(), 16u);
  EXPECT_NE(first->iv, second->iv);
  // Key and text are the same in both calls, so the fresh IV alone makes the ciphertexts differ.
  EXPECT_NE(first->ciphertext, second->ciphertext);
  auto opened = aes_gcm_decrypt(key, first->iv, first->ciphertext, first->tag);
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(*opened), "clipboard text");

  auto empty = aes_gcm_encrypt(key, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ciphertext.empty());
  // With no ciphertext there is still a tag to verify, and opening must succeed with an empty
  // result.
  EXPECT_TRUE(aes_gcm_decrypt(key, empty->iv, empty->ciphertext, empty->tag));
}

TEST(AesGcm, RefusesTamperingAndBadLengthsInOrder) {
  const Bytes key = random_bytes(32);
  auto sealed = aes_gcm_encrypt(key, as_bytes("data"));
  ASSERT_TRUE(sealed);
  Bytes flipped = sealed->ciphertext;
  // One changed bit in either the ciphertext or the tag makes the tag check fail, so no plaintext
  // is returned.
  flipped[0] ^= 1;
  EXPECT_FALSE(aes_gcm_decrypt(key, sealed->iv, flipped, sealed->tag));
  Bytes bad_tag = sealed->tag;
  bad_tag[15] ^= 1;
  EXPECT_FALSE(aes_gcm_decrypt(key, sealed->iv, sealed->ciphertext, bad_tag));

  // Each decrypt call below also has a wrong length in the later arguments, so the message shows
  // the order of the checks: key, then IV, then tag.
  const Bytes short_key(31), iv11(11), tag15(15);
  EXPECT_EQ(aes_gcm_encrypt(short_key, {}).error(), "Invalid key length for AES-256");
  EXPECT_EQ(aes_gcm_decrypt(short_key, iv11, {}, tag15).error(), "Invalid key length for AES-256");
  EXPECT_EQ(aes_gcm_decrypt(key, iv11, {}, tag15).error(), "Invalid IV length for AES-GCM");
  EXPECT_EQ(aes_gcm_decrypt(key, sealed->iv, {}, tag15).error(), "Invalid Tag length for AES-GCM");
}

}  // namespace
}  // namespace ombrelin
