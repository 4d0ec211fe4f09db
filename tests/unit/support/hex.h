// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "identity_auth/bytes.h"

namespace ombrelin::testing {

// The bytes of a hexadecimal text, as test vectors are written.
inline Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace ombrelin::testing
