// SPDX-License-Identifier: MIT
#include "identity_auth/identity_keys.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "identity_auth/base64.h"
#include "identity_auth/digest.h"
#include "unit/support/db_fixture.h"
#include "unit/support/hex.h"

namespace ombrelin {
namespace {

using testing::from_hex;

// Checks that an identity key pair belongs together and survives storage. Private keys are random
// and public keys are computed from them, so a published vector settles the computation and
// generated pairs are tested against it. The later tests save pairs in a database, where the
// private key is sealed and a new pair takes the place of the old one.
TEST(IdentityKeys, PublicKeyIsX25519OfThePrivateKey) {
  // RFC 7748, section 6.1 (Alice).
  const Bytes private_key =
      from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto public_key = x25519_public_key(private_key);
  ASSERT_TRUE(public_key) << public_key.error();
  EXPECT_EQ(to_hex(*public_key),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // One byte short of the required 32 must be an error, not a padded key.
  EXPECT_FALSE(x25519_public_key(Bytes(31)));
}

TEST(IdentityKeys, GeneratedPairsAreFreshAndConsistent) {
  auto first = generate_identity_keypair();
  auto second = generate_identity_keypair();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->private_key, second->private_key);
  auto private_key = base64_decode(first->private_key);
  auto public_key = base64_decode(first->public_key);
  ASSERT_TRUE(private_key && public_key);
  EXPECT_EQ(private_key->size(), 32U);
  // 32 bytes are ten groups of three and two bytes over, so eleven groups of four characters: 44
  // with padding.
  EXPECT_EQ(first->public_key.size(), 44U);
  // Computes the public key again from the private one, which would expose a pair whose halves do
  // not match.
  EXPECT_EQ(*x25519_public_key(*private_key), *public_key);
}

class SavedIdentityKeys : public testing::DbTest {};

TEST_F(SavedIdentityKeys, PrivateKeyIsStoredProtectedAndReadsBack) {
  auto pair = generate_identity_keypair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(save_identity_keypair(conn(), pair->public_key, pair->private_key));
  auto stored = db::load_identity_keypair(conn());
  // Two checks: the outer value says whether the query worked, the inner one whether a pair was
  // found.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->public_key, pair->public_key);
  EXPECT_NE((*stored)->private_key, pair->private_key) << "never stored in the clear";
  EXPECT_EQ(*db::unprotect_key_text((*stored)->private_key), pair->private_key);
}

TEST_F(SavedIdentityKeys, ReplacingThePairKeepsItsCreationTime) {
  auto first = generate_identity_keypair();
  auto second = generate_identity_keypair();
  ASSERT_TRUE(save_identity_keypair(conn(), first->public_key, first->private_key));
  // Sets both times to a known old value. Without this, two saves close together could carry the
  // same time and the checks below would prove nothing.
  exec("UPDATE identity_keys SET created_at = 5, updated_at = 5");
  ASSERT_TRUE(save_identity_keypair(conn(), second->public_key, second->private_key));
  // The second save must update the row 'local' and not add another.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM identity_keys"), 1);
  EXPECT_EQ(scalar("SELECT created_at FROM identity_keys WHERE id = 'local'"), 5);
  EXPECT_GT(scalar("SELECT updated_at FROM identity_keys WHERE id = 'local'"), 5);
  EXPECT_EQ(text("SELECT public_key FROM identity_keys"), second->public_key);
}

}  // namespace
}  // namespace ombrelin
