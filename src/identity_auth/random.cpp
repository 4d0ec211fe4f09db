// SPDX-License-Identifier: MIT
#include "identity_auth/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "identity_auth/digest.h"

namespace ombrelin {

// Draws random bytes from OpenSSL and shapes 16 of them into version-4 UUID text. A failing
// generator throws, also through the UUID functions, so no caller goes on with the zero-filled
// buffer. A count of zero gives an empty result without asking the generator.
Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    // Without a working generator no key, IV or id can be made safely.
    throw std::runtime_error("secure random generator failed");
  }
  return out;
}

std::string uuid_v4_from(std::array<std::uint8_t, 16> bytes) {
  // The upper half of byte 6 becomes the version, 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10: 0xFF turns into 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  const Bytes drawn = random_bytes(bytes.size());
  std::copy(drawn.begin(), drawn.end(), bytes.begin());
  return uuid_v4_from(bytes);
}

std::string uuid_v4_simple() {
  std::string id = uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace ombrelin
