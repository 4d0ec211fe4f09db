// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace ombrelin::e2e {

// The fixed inputs of the end-to-end key schedule. Every device must use the same values: changing
// one breaks every existing pairing.

// HKDF salt of a pair's device key (26 characters), assembled from its scrambled form.
std::string device_key_salt();
// HKDF salt of a session key (40 characters), before the personal key.
std::string session_salt();

// HKDF info of a pair's device key (19 bytes).
inline constexpr std::string_view kDeviceKeyLabel = "ombrelin device key";
// HKDF info of a session key (25 bytes).
inline constexpr std::string_view kSessionLabel = "ombrelin-e2e-session-key1";
// The plaintext a key check seals (24 bytes).
inline constexpr std::string_view kKeyCheckText = "ombrelin-e2e-keycheck-v1";

}  // namespace ombrelin::e2e
