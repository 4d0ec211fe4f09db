// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

// Checks the Ed25519 signature (64 bytes, Base64) of an update package against the public key
// built into the program (32 raw bytes, Base64). Without a key nothing verifies.
Status verify_update_signature(ByteView package, std::string_view signature_base64,
                               std::string_view public_key_base64);

using PackageInstaller = std::function<Status(ByteView package)>;

// Hands the package to `install` only once its signature verifies; otherwise nothing is
// installed and the reason is answered.
Status install_verified_update(ByteView package, std::string_view signature_base64,
                               std::string_view public_key_base64, const PackageInstaller& install);

}  // namespace ombrelin
