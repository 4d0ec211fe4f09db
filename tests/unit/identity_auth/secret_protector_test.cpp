// SPDX-License-Identifier: MIT
#include "identity_auth/secret_protector.h"

#include <gtest/gtest.h>

#include <fstream>

#include "identity_auth/random.h"
#include "unit/support/temp_dir.h"

namespace ombrelin {
namespace {
namespace fs = std::filesystem;

// Tests the sealing of secrets under a key kept in a private file. Each test gets its own
// temporary folder with no key file in it, and the first use of a protector creates one.
// Protectors on the same file can open each other's data; those on different files cannot.
class SecretProtectorTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path key_file = dir / "data" / "secret.key";
};

// Bare keys are 32 bytes long, so a sealed value of that length could be mistaken for one.
TEST_F(SecretProtectorTest, SealedKeyIsNever32BytesAndOpensAgain) {
  SecretProtector protector(key_file);
  const Bytes key = random_bytes(32);
  auto sealed = protector.protect(key);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_NE(sealed->size(), 32u);
  EXPECT_TRUE(SecretProtector::is_sealed(*sealed));
  EXPECT_FALSE(SecretProtector::is_sealed(key));
  auto opened = protector.unprotect(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, key);
  // Shorter secrets are tried because sealing adds bytes: with one byte of overhead, a 31-byte
  // secret would come out at 32.
  for (std::size_t n : {0u, 1u, 31u}) {
    auto other = protector.protect(random_bytes(n));
    ASSERT_TRUE(other);
    EXPECT_NE(other->size(), 32u);
  }
}

TEST_F(SecretProtectorTest, KeyFileIsPrivateAndSharedBySecondProtector) {
  SecretProtector first(key_file);
  auto sealed = first.protect(as_bytes("personal key"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The protector made this folder too, and nobody but the owner may enter it.
  EXPECT_EQ(fs::status(key_file.parent_path()).permissions(), fs::perms::owner_all);

  // Stands for a later start of the program: it has to read the existing key file, not write a new
  // one.
  SecretProtector second(key_file);
  auto opened = second.unprotect(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(*opened), "personal key");
}

TEST_F(SecretProtectorTest, RefusesForeignTamperedOrOtherUsersData) {
  SecretProtector protector(key_file);
  auto sealed = protector.protect(as_bytes("secret"));
  ASSERT_TRUE(sealed);
  Bytes tampered = *sealed;
  // Changing one bit of the last byte is enough for the whole value to be refused.
  tampered.back() ^= 1;
  EXPECT_FALSE(protector.unprotect(tampered));
  EXPECT_FALSE(protector.unprotect(as_bytes("plain text, never sealed")));

  // Another key file plays the part of another user, whose key cannot open this data.
  SecretProtector other_user(dir / "other" / "secret.key");
  EXPECT_FALSE(other_user.unprotect(*sealed));
}

// Making a new key here would leave everything sealed under the old one impossible to open.
TEST_F(SecretProtectorTest, DamagedKeyFileIsAnErrorNotANewKey) {
  fs::create_directories(key_file.parent_path());
  std::ofstream(key_file) << "short";
  SecretProtector protector(key_file);
  auto sealed = protector.protect(as_bytes("x"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "the user secret key file is damaged");
}

}  // namespace
}  // namespace ombrelin
