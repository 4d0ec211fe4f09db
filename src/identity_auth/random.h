// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "identity_auth/bytes.h"

namespace ombrelin {

// Bytes from the cryptographically secure generator.
Bytes random_bytes(std::size_t count);

// A random version-4 UUID, lower-case, hyphenated 8-4-4-4-12.
std::string uuid_v4();
// The same UUID form from 16 given bytes (version and variant bits are set here).
std::string uuid_v4_from(std::array<std::uint8_t, 16> bytes);
// The 32 lower-case hexadecimal digits of a random version-4 UUID, without hyphens.
std::string uuid_v4_simple();

}  // namespace ombrelin
