// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "state/app_state.h"

namespace ombrelin::db {

// Key/value settings: one text per key, row id "setting_" + key.
Result<std::optional<std::string>> get_setting(Connection& db, std::string_view key);
Status upsert_setting(Connection& db, std::string_view key, std::string_view value);
Status delete_setting(Connection& db, std::string_view key);

// The folder for received files: "storagePath", else "set-storage-path", else the default folder;
// a leading "~/" names the home folder. The folder is neither created nor checked here.
Result<std::filesystem::path> storage_dir(Connection& db);
std::filesystem::path default_storage_dir();
// A stored folder text as storage_dir reads it: a leading "~/" names the home folder.
std::filesystem::path storage_path_from_text(const std::string& text);

// The readers of the settings the native side acts on, each with its own rule for absent values.

// Switches read once at start: on for exactly "1" or "true".
bool allow_insecure_data_at_start(Connection& db);
bool prevent_sleep_at_start(Connection& db);
// "set-stealth-mode", else the older "stealthMode"; on for exactly "true".
bool stealth_mode_enabled(Connection& db);
// Keeps the in-memory copies of stored settings in step after `key` was written or deleted
// through `db` (with its lock still held); an empty key stands for any number of keys.
void note_setting_written(AppState& state, Connection& db, std::string_view key);
// On for exactly "true"; absent is off; a failed read is the caller's to judge.
Result<bool> e2e_enabled(Connection& db);
// On while absent or unreadable, else on for exactly "true".
bool auto_discovery_enabled(Connection& db);
bool auto_update_device_ip_enabled(Connection& db);
// Seconds between background scans: decimal digits with an optional "+", else 30.
std::uint64_t discovery_interval_seconds(Connection& db);

// The personal end-to-end key is kept sealed for the current user (Base64 of the sealed bytes).
inline constexpr std::string_view kPersonalKeySetting = "set-e2e-personal-key";
// The stored text of a personal key; the empty text stays empty.
Result<std::string> seal_personal_key(std::string_view plain);
// The stored text unsealed. A text that is not a sealed value was kept before sealing and is
// taken as it is; a sealed value that cannot be unsealed is an error, never a key.
Result<std::string> unseal_personal_key(std::string_view stored);
// The personal key in force: the empty text when none is stored.
Result<std::string> e2e_personal_key(Connection& db);

// A setting as the program's own writers and readers handle it: the personal key is sealed on its
// way in and unsealed on its way out; every other value is stored and read as it is.
Status store_setting(Connection& db, std::string_view key, std::string_view text);
Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key);

}  // namespace ombrelin::db
