// SPDX-License-Identifier: MIT
#include "identity_auth/update_signature.h"

#include <gtest/gtest.h>

#include "identity_auth/base64.h"
#include "unit/support/signing_key.h"

namespace ombrelin {
namespace {

using testing::SigningKey;

// Checks that an update package is accepted only with a signature made by the expected key, and
// that installing depends on that check. The fixture holds one signing key and one package text.
// The tests vary the package, signature or public key one at a time, then pass a counting
// installer to see whether it was called.
class UpdateSignature : public ::testing::Test {
 protected:
  SigningKey maker;
  const std::string package_text = "ombrelin 1.0.19 package";
  // Refers to package_text, which therefore has to be declared first.
  const ByteView package = as_bytes(package_text);
};

TEST_F(UpdateSignature, VerifiesThePackageTheMakerSigned) {
  EXPECT_TRUE(verify_update_signature(package, maker.sign(package), maker.public_base64()));
}

TEST_F(UpdateSignature, RefusesEveryPackageThatIsNotTheSignedOne) {
  const SigningKey stranger;
  std::string altered = package_text;
  altered.back() ^= 1;
  const std::string signature = maker.sign(package);
  std::string flipped = signature;
  // Swaps one Base64 letter for another, so the text still decodes and the signature bytes are
  // what is wrong.
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  // Each case spoils one input and keeps the others valid, so a refusal can only come from that
  // input. The signature cut to 44 characters is eleven whole groups, still well-formed Base64,
  // and must be refused for its length.
  const struct {
    const char* why;
    ByteView package;
    std::string signature;
    std::string key;
  } cases[] = {
      {"one bit of the package changed", as_bytes(altered), signature, maker.public_base64()},
      {"signed by another key", package, stranger.sign(package), maker.public_base64()},
      {"signature altered", package, flipped, maker.public_base64()},
      {"signature cut short", package, signature.substr(0, 44), maker.public_base64()},
      {"signature not Base64", package, "not base64!", maker.public_base64()},
      {"no signature", package, "", maker.public_base64()},
      {"no key built in", package, signature, ""},
      {"key of the wrong size", package, signature, base64_encode(as_bytes("short key"))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_update_signature(c.package, c.signature, c.key)) << c.why;
  }
}

TEST_F(UpdateSignature, InstallsOnlyAVerifiedPackage) {
  int installs = 0;
  // Counts its calls and always succeeds, so any failure below comes from the check before it.
  const PackageInstaller install = [&](ByteView) -> Status {
    ++installs;
    return {};
  };
  // A temporary key signs the right package: the signature is well formed but comes from the wrong
  // signer.
  const Status refused = install_verified_update(package, SigningKey().sign(package),
                                                 maker.public_base64(), install);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update package's signature does not verify");
  EXPECT_EQ(installs, 0);
  // The signature is genuine here, but without a public key there is nothing to check it against,
  // so the update is refused.
  EXPECT_FALSE(install_verified_update(package, maker.sign(package), "", install));
  EXPECT_EQ(installs, 0);
  // Shows that the installer is reached when the check passes; otherwise the zero counts above
  // would prove little.
  EXPECT_TRUE(install_verified_update(package, maker.sign(package), maker.public_base64(), install));
  EXPECT_EQ(installs, 1);
}

}  // namespace
}  // namespace ombrelin
