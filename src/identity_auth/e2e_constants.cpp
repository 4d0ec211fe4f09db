// SPDX-License-Identifier: MIT
#include "identity_auth/e2e_constants.h"

#include <array>
#include <cstdint>

namespace ombrelin::e2e {
namespace {

// The salts are kept out of the binary's plain strings: byte i is stored XORed with
// (0xA5 + 7 * i) mod 256.
constexpr std::uint8_t mask(std::size_t position) {
  // The cast keeps the low byte: position 14 gives 165 + 98 = 263, which becomes 7.
  return static_cast<std::uint8_t>(0xA5U + 7U * position);
}

// XOR with the same mask undoes itself, so one pass restores the text. N comes from the array
// type, so the result has exactly as many characters as the table has bytes.
template <std::size_t N>
std::string unscramble(const std::array<std::uint8_t, N>& scrambled) {
  std::string text(N, '\0');
  for (std::size_t i = 0; i < N; ++i) {
    text[i] = static_cast<char>(scrambled[i] ^ mask(i));
  }
  return text;
}

constexpr std::array<std::uint8_t, 26> kScrambledDeviceKeySalt = {
    0xca, 0xc1, 0xd1, 0xc8, 0xa4, 0xa4, 0xa6, 0xb8, 0xf0, 0x80, 0x8e, 0x84, 0x90,
    0x63, 0x62, 0x23, 0x7e, 0x79, 0x5a, 0x07, 0x42, 0x59, 0x53, 0x32, 0x60, 0x65};

constexpr std::array<std::uint8_t, 40> kScrambledSessionSalt = {
    0xca, 0xc1, 0xd1, 0xc8, 0xa4, 0xa4, 0xa6, 0xb8, 0xf2, 0x97, 0x8e, 0x81, 0x8a, 0x69,
    0x68, 0x60, 0x38, 0x6f, 0x42, 0x46, 0x45, 0x17, 0x49, 0x77, 0x62, 0x24, 0x3e, 0x10,
    0x1a, 0x1f, 0x19, 0x1f, 0xe9, 0xa1, 0xf8, 0xff, 0xd8, 0x92, 0x9b, 0x84};

}  // namespace

// The text is rebuilt on each call and handed over by value; no plain copy is kept in static
// storage.
std::string device_key_salt() {
  return unscramble(kScrambledDeviceKeySalt);
}

// The caller gets its own string, which derive_final_session_key extends with the personal key.
std::string session_salt() {
  return unscramble(kScrambledSessionSalt);
}

}  // namespace ombrelin::e2e
