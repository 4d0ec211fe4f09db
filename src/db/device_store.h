// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "state/json.h"

namespace ombrelin::db {

struct DeviceKeys {
  std::string peer_public_key;
  std::string aes_key;  // Base64 of the 32 key bytes
};

struct IdentityKeyPair {
  std::string public_key;
  std::string private_key;  // as stored: Base64 of the protected key (or of a plain older one)
};

// Bound devices. A device object is read by its camelCase keys; see DeviceRecord in
// device_store.cpp.
Status upsert_device(Connection& db, const Json& device);
// Each in order in one transaction, stopping at the first failure; those stored before it are
// committed all the same.
Status upsert_devices(Connection& db, std::span<const Json> devices);
Result<Json> list_devices(Connection& db);  // array of DeviceRecord, most recently seen first
Status update_device_status(Connection& db, std::string_view id, std::string_view status,
                            std::optional<std::string_view> ip = std::nullopt);
Status update_device_name(Connection& db, std::string_view id, std::string_view name);
Status update_device_address(Connection& db, std::string_view id, std::string_view ip,
                             std::uint16_t port);
Status update_device_remark(Connection& db, std::string_view id, std::string_view remark);
// Removes the device and its keys together, so an unbound device never leaves a key behind.
Status delete_device(Connection& db, std::string_view id);

// Keys of end-to-end encryption. The AES key is kept protected for the current user at rest.
Result<std::optional<DeviceKeys>> get_device_keys(Connection& db, std::string_view device_id);
Status save_device_keys(Connection& db, std::string_view device_id,
                        std::string_view peer_public_key, std::string_view aes_key);

Result<std::optional<IdentityKeyPair>> load_identity_keypair(Connection& db);
// Writes the own key pair as given (the private key already in its stored form).
Status store_identity_keypair(Connection& db, std::string_view public_key,
                              std::string_view stored_private_key);

// Protection of a 32-byte key at rest: Base64 of the sealed bytes. A text that does not decode
// is kept as it is; a text that decodes to exactly 32 bytes was stored plain and reads unchanged.
Result<std::string> protect_key_text(std::string_view key_base64);
Result<std::string> unprotect_key_text(std::string_view stored);

}  // namespace ombrelin::db
