// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include "identity_auth/bytes.h"
#include "state/result.h"

namespace ombrelin {

// HKDF-SHA256 (RFC 5869): extract with `salt`, expand with `info` to `length` bytes. Fails only
// when OpenSSL cannot work or `length` exceeds what HKDF allows (255 * 32).
Result<Bytes> hkdf_sha256(ByteView key_material, ByteView salt, ByteView info, std::size_t length);

}  // namespace ombrelin
