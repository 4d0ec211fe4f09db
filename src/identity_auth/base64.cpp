// SPDX-License-Identifier: MIT
#include "identity_auth/base64.h"

#include <array>
#include <cstddef>

namespace ombrelin {
namespace {

// Converts between bytes and padded Base64 text. Encoding takes three bytes at a time and pads the
// remainder; decoding looks up each symbol in a table built at compile time from the same alphabet
// and collects six bits per symbol. Decoding is strict, so each byte string has exactly one
// accepted text.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Symbol values end at 63, so 0xFF can mark the bytes outside the alphabet.
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kDecode = make_decode_table();

Failure invalid_symbol(char symbol, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(symbol)) + ", offset " +
              std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the second with four zero bits: 0x4D gives the values 19 and 16,
    // so "TQ==".
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid input length");
  std::size_t padding = 0;
  // A text that passed the length check and is not empty has at least four characters, so the
  // index is in range. Any "=" before the last two positions counts as data and fails the table
  // lookup.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_symbols = text.size() - padding;

  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_symbols; ++i) {
    const std::uint8_t value = kDecode[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) return invalid_symbol(text[i], i);
    // Bytes already emitted stay in the higher bits and finally shift out; the mask below keeps
    // them out of the output.
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // A canonical encoding leaves the bits below the last whole byte at zero.
  if (bits > 0 && (buffer & ((1U << bits) - 1)) != 0) {
    // "TR==" leaves the four bits 0001 and is refused at offset 1, while "TQ==" leaves 0000 and
    // passes.
    const std::size_t last = data_symbols - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                ", offset " + std::to_string(last) + ".");
  }
  return out;
}

}  // namespace ombrelin
