// SPDX-License-Identifier: MIT
#include "identity_auth/e2e_keys.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "db/settings.h"
#include "identity_auth/base64.h"
#include "identity_auth/digest.h"
#include "identity_auth/e2e_constants.h"
#include "identity_auth/hkdf.h"
#include "identity_auth/identity_keys.h"
#include "identity_auth/random.h"
#include "unit/support/db_fixture.h"
#include "unit/support/hex.h"

namespace ombrelin {
namespace {

using testing::from_hex;

// RFC 7748, sections 5.2 and 6.1.
TEST(X25519, RfcVectors) {
  // The scalar comes first and the peer's point second; swapping them would give another result.
  auto scalar_mult =
      x25519_derive(from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    from_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(scalar_mult) << scalar_mult.error();
  EXPECT_EQ(to_hex(*scalar_mult),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Section 6.1 gives both private keys, so the public keys are checked on their own before the
  // shared secret that depends on them.
  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_public = x25519_public_key(alice);
  auto bob_public = x25519_public_key(bob);
  ASSERT_TRUE(alice_public && bob_public);
  EXPECT_EQ(to_hex(*alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(*bob_public),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Through the stored forms, as the pairing code calls it.
  auto from_alice = x25519_shared_secret(base64_encode(alice), base64_encode(*bob_public));
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  auto from_bob = x25519_shared_secret(base64_encode(bob), base64_encode(*alice_public));
  ASSERT_TRUE(from_alice && from_bob);
  EXPECT_EQ(to_hex(*from_alice), shared);
  EXPECT_EQ(to_hex(*from_bob), shared);
}

// Points of small order give the all-zero secret: anyone could compute keys derived from it.
TEST(X25519, SmallOrderPeerKeysAreRefused) {
  const Bytes own = random_bytes(32);
  // The number is little-endian, so setting byte 0 gives the point 1. Together with the all-zero
  // point 0 it makes the two small-order cases below.
  Bytes one(32);
  one[0] = 1;
  for (const Bytes& peer : {Bytes(32), one}) {
    EXPECT_FALSE(x25519_derive(own, peer)) << to_hex(peer);
    // The pairing call must pass the refusal on and not return a key made from the zero secret.
    EXPECT_FALSE(pair_device_key(base64_encode(own), base64_encode(peer))) << to_hex(peer);
  }
}

TEST(X25519, MalformedKeysFailWithTheirReason) {
  const std::string own = base64_encode(random_bytes(32));
  const std::string peer = base64_encode(random_bytes(32));
  struct Case {
    std::string private_key, public_key, error;
  };
  // A stored private key may be bare or sealed. 32 bare bytes are used as they are, as RfcVectors
  // does. 31 bare bytes are taken for a sealed value and fail to open, while a sealed 31-byte key
  // opens first and then fails the length check. The last case expects the decoder's own message,
  // passed on unchanged.
  const Case cases[] = {
      {own, base64_encode(random_bytes(31)), "Invalid X25519 key length"},
      {own, base64_encode(random_bytes(33)), "Invalid X25519 key length"},
      {*db::protect_key_text(base64_encode(random_bytes(31))), peer, "Invalid X25519 key length"},
      {base64_encode(random_bytes(31)), peer, "The data is not protected for this user"},
      {own, "not base64!", base64_decode("not base64!").error()},
  };
  for (const Case& c : cases) {
    auto secret = x25519_shared_secret(c.private_key, c.public_key);
    ASSERT_FALSE(secret) << c.public_key;
    EXPECT_EQ(secret.error(), c.error) << c.public_key;
  }
}

// RFC 5869, test cases 1 and 3.
TEST(Hkdf, RfcVectors) {
  const Bytes ikm(22, 0x0b);
  // 42 bytes are more than one SHA-256 output of 32, so the expand step has to run twice and cut
  // the second block to 10 bytes.
  auto case1 = hkdf_sha256(ikm, from_hex("000102030405060708090a0b0c"),
                           from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(case1) << case1.error();
  EXPECT_EQ(to_hex(*case1),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Empty salt and info are valid input and must not be refused.
  auto case3 = hkdf_sha256(ikm, {}, {}, 42);
  ASSERT_TRUE(case3) << case3.error();
  EXPECT_EQ(to_hex(*case3),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// Catches a constant that was cut or padded by accident. A salt or label changed to another of the
// same length passes here and is left to FixedVectors.
TEST(KeySchedule, ConstantsHaveTheirFixedLengths) {
  EXPECT_EQ(e2e::device_key_salt().size(), 26u);
  EXPECT_EQ(e2e::kDeviceKeyLabel.size(), 19u);
  EXPECT_EQ(e2e::session_salt().size(), 40u);
  EXPECT_EQ(e2e::kSessionLabel.size(), 25u);
  EXPECT_EQ(e2e::kKeyCheckText.size(), 24u);
}

// Every existing pairing depends on these exact keys: a change to the built-in salts or labels
// must fail here.
TEST(KeySchedule, FixedVectors) {
  // The secret is the fixed run 00, 01 up to 1f, with nothing random in it, so the derived keys
  // can be compared with constants.
  Bytes shared_secret(32);
  for (std::size_t i = 0; i < shared_secret.size(); ++i)
    shared_secret[i] = static_cast<std::uint8_t>(i);
  const auto device_key = derive_aes_key(shared_secret);
  ASSERT_TRUE(device_key);
  EXPECT_EQ(to_hex(*device_key),
            "cfd2d4edf171af6266983771f05755e80bfa7108ccdd819741ccd61c015c57cf");
  // The session keys start from the device key checked above, so if that comparison fails these
  // fail with it; look there first. The personal keys are an empty one, one with a trailing blank
  // and one outside ASCII.
  const std::pair<std::string_view, std::string_view> sessions[] = {
      {"", "4688a54bdb9653e4eeb62ff086e899b80645417cb76b7494521f6fdca2df2c4e"},
      {"pk ", "8af82765482a99e5bdf11de6269f20d7827559d72d053fac1f26b29c4e95b3e6"},
      {"秘密", "e05736dca4b547a6025ded2c148142d2a3d221f37edfe4d075f779ef7cb6bd59"},
  };
  for (const auto& [personal_key, expected] : sessions) {
    const auto session = derive_final_session_key(*device_key, personal_key);
    ASSERT_TRUE(session);
    EXPECT_EQ(to_hex(*session), expected) << personal_key;
  }
}

// Runs the whole schedule from fresh key pairs, where FixedVectors starts from a given secret.
// Each device sees its own private key and the other's public key, and nothing else has to be
// exchanged for the keys to agree.
TEST(KeySchedule, PairedDevicesDeriveTheSameKeys) {
  auto a = generate_identity_keypair();
  auto b = generate_identity_keypair();
  ASSERT_TRUE(a && b);
  auto key_at_a = pair_device_key(a->private_key, b->public_key);
  auto key_at_b = pair_device_key(b->private_key, a->public_key);
  ASSERT_TRUE(key_at_a && key_at_b);
  EXPECT_EQ(*key_at_a, *key_at_b);
  // The device key is handed over as Base64 text, so its length is measured after decoding.
  EXPECT_EQ(base64_decode(*key_at_a)->size(), 32u);

  const Bytes device_key = *base64_decode(*key_at_a);
  // ASSERT_TRUE needs a function that returns void, and this lambda returns the key. It records a
  // failure with EXPECT_TRUE and returns empty bytes, so that a failed result is not dereferenced.
  const auto session = [&](std::string_view personal) {
    auto key = derive_final_session_key(device_key, personal);
    EXPECT_TRUE(key);
    return key ? *key : Bytes();
  };
  // Rules out the empty fallback above, which would let the next comparison hold between two
  // failures.
  EXPECT_EQ(session("").size(), 32u);
  EXPECT_EQ(session(""), session(""));
  EXPECT_EQ(session("secret"), session("secret"));
  EXPECT_NE(session(""), session("secret"));
  EXPECT_NE(session("secret"), session(" secret ")) << "blanks are part of the key";
  // Even with no personal key the session key is derived, and the device key is not used directly.
  EXPECT_NE(session(""), device_key);
}

// Adds a database to the key tests, reached through conn(), with exec() for changes the store
// functions would not make.
class SessionKeyForDevice : public testing::DbTest {};

TEST_F(SessionKeyForDevice, DerivesFromStoredKeysAndThePersonalKey) {
  const Bytes device_key = random_bytes(32);
  // The lookup does not need a real pairing: any 32 bytes serve as the stored device key.
  ASSERT_TRUE(db::save_device_keys(conn(), "device-b", "pub", base64_encode(device_key)));
  // No personal key has been stored yet, which must count the same as an empty one.
  EXPECT_EQ(session_key_for_device(conn(), "device-b"), *derive_final_session_key(device_key, ""));
  // The device's row stays as it was. The new result shows that the personal key is read at each
  // call, so changing the setting changes the session key of a device already paired.
  ASSERT_TRUE(db::store_setting(conn(), db::kPersonalKeySetting, "pk"));
  EXPECT_EQ(session_key_for_device(conn(), "device-b"),
            *derive_final_session_key(device_key, "pk"));

  // A device without stored keys gives no value, and the caller cannot tell this from the damaged
  // key below.
  EXPECT_EQ(session_key_for_device(conn(), "device-unknown"), std::nullopt);
  // Written by SQL to put text in the column that is neither Base64 nor a sealed key. The lookup
  // must then give no key and not fail in some other way.
  exec("UPDATE device_keys SET aes_key = 'not base64!' WHERE device_id = 'device-b'");
  EXPECT_EQ(session_key_for_device(conn(), "device-b"), std::nullopt);
}

}  // namespace
}  // namespace ombrelin
