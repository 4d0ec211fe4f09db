// SPDX-License-Identifier: MIT
#include "db/settings.h"

#include <charconv>
#include <cstdlib>

#include "identity_auth/base64.h"
#include "identity_auth/secret_protector.h"
#include "os/folders.h"
#include "state/clock.h"

namespace ombrelin::db {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kDefaultDiscoveryIntervalSeconds = 30;

// A failed read counts as off, the same as an absent key. "1" is accepted here besides "true",
// unlike in the other switches below.
bool on_at_start(Connection& db, std::string_view key) {
  auto value = get_setting(db, key);
  return value && *value && (**value == "1" || **value == "true");
}

// Absent or unreadable counts as on.
bool on_unless_set_otherwise(Connection& db, std::string_view key) {
  auto value = get_setting(db, key);
  if (!value || !*value) return true;
  // Once a value is stored, anything but "true" turns the switch off, "1" included.
  return **value == "true";
}

std::optional<fs::path> expand_home_prefix(const std::string& text) {
  // A lone "~" and forms such as "~name/x" are not expanded.
  if (text.size() <= 1 || !text.starts_with("~/")) return std::nullopt;
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* home = std::getenv(name); home != nullptr) {
      // Both characters of "~/" are dropped. With the slash kept, the rest would be an absolute
      // path, and joining it would discard the home folder.
      return fs::path(home) / text.substr(2);
    }
  }
  return std::nullopt;
}

}  // namespace

// Three outcomes to tell apart: a failure, success with nothing when the key has no row, and
// success with the stored text. The value comes back as stored, so the personal key is still
// sealed here; read_setting opens it.
Result<std::optional<std::string>> get_setting(Connection& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1", key);
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<std::string>();
  RowReader reader(*stmt);
  std::string value = reader.text(0);
  if (!reader.ok()) return reader.failure();
  return std::optional<std::string>(std::move(value));
}

// On an existing key the row keeps its id and creation time, and just the value and update time
// change.
Status upsert_setting(Connection& db, std::string_view key, std::string_view value) {
  const std::int64_t now = now_millis();
  return db.execute(
      "INSERT INTO settings (id, key, value, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      "setting_" + std::string(key), key, value, now, now);
}

Status delete_setting(Connection& db, std::string_view key) {
  return db.execute("DELETE FROM settings WHERE key = ?1", key);
}

fs::path default_storage_dir() {
  // Without a documents folder the result is relative to the working directory.
  return os::documents_dir().value_or(fs::path(".")) / "Ombrelin";
}

// "storagePath" takes precedence over "set-storage-path". A failed read of the first is returned,
// but a failed read of the second gives the default folder.
Result<fs::path> storage_dir(Connection& db) {
  auto chosen = get_setting(db, "storagePath");
  if (!chosen) return chosen.failure();
  if (!*chosen) {
    auto older = get_setting(db, "set-storage-path");
    if (!older || !*older) return default_storage_dir();
    *chosen = std::move(*older);
  }
  return storage_path_from_text(**chosen);
}

fs::path storage_path_from_text(const std::string& text) {
  if (auto expanded = expand_home_prefix(text)) return *expanded;
  return fs::path(text);
}

bool allow_insecure_data_at_start(Connection& db) {
  return on_at_start(db, "set-allow-insecure-data");
}

bool prevent_sleep_at_start(Connection& db) {
  return on_at_start(db, "set-prevent-sleep");
}

bool stealth_mode_enabled(Connection& db) {
  for (const std::string_view key : {"set-stealth-mode", "stealthMode"}) {
    // The first key that has a value decides: "false" under "set-stealth-mode" gives false even if
    // "stealthMode" holds "true". A key that cannot be read is passed over.
    if (auto value = get_setting(db, key); value && *value) return **value == "true";
  }
  return false;
}

// Call it after the write, since it reads the database again to refresh the flag. Both keys are
// consulted whichever was written, because the other may be the deciding one. An empty `key`
// refreshes the flag too.
void note_setting_written(AppState& state, Connection& db, std::string_view key) {
  if (key.empty() || key == "set-stealth-mode" || key == "stealthMode") {
    state.stealth_mode = stealth_mode_enabled(db) ? 1 : 0;
  }
}

// Unlike the switches that return a plain bool, this passes a failed read on, so the caller can
// tell it from off.
Result<bool> e2e_enabled(Connection& db) {
  auto value = get_setting(db, "set-e2e-enabled");
  if (!value) return value.failure();
  return *value && **value == "true";
}

bool auto_discovery_enabled(Connection& db) {
  return on_unless_set_otherwise(db, "set-auto-discovery");
}

bool auto_update_device_ip_enabled(Connection& db) {
  return on_unless_set_otherwise(db, "set-auto-update-device-ip");
}

std::uint64_t discovery_interval_seconds(Connection& db) {
  auto value = get_setting(db, "set-discovery-interval");
  if (!value || !*value) return kDefaultDiscoveryIntervalSeconds;
  std::string_view text = **value;
  // from_chars accepts no plus sign, so one is removed: "+45" gives 45, while "++45" still fails
  // and gives the default.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number that fits: "45s", "-5" and an overflowing value give the
  // default. "0" passes and is returned as 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return kDefaultDiscoveryIntervalSeconds;
  }
  return seconds;
}

Result<std::string> seal_personal_key(std::string_view plain) {
  // An empty key stays empty and is not sealed.
  if (plain.empty()) return std::string();
  auto sealed = user_secret_protector().protect(as_bytes(plain));
  if (!sealed) return sealed.failure();
  // Sealed bytes are binary and the settings column is read as text, hence the base64.
  return base64_encode(*sealed);
}

Result<std::string> unseal_personal_key(std::string_view stored) {
  auto decoded = base64_decode(stored);
  // Text that is not base64, or does not decode to sealed bytes, is taken as a plain key and
  // returned unchanged. Sealed bytes that cannot be opened are a failure instead.
  if (!decoded || !SecretProtector::is_sealed(*decoded)) return std::string(stored);
  auto plain = user_secret_protector().unprotect(*decoded);
  if (!plain) return plain.failure();
  return std::string(as_text(*plain));
}

Result<std::string> e2e_personal_key(Connection& db) {
  auto stored = get_setting(db, kPersonalKeySetting);
  if (!stored) return stored.failure();
  if (!*stored) return std::string();
  return unseal_personal_key(**stored);
}

// Writes of the personal key have to come through here, as upsert_setting stores the text it is
// given.
Status store_setting(Connection& db, std::string_view key, std::string_view text) {
  if (key != kPersonalKeySetting) return upsert_setting(db, key, text);
  auto sealed = seal_personal_key(text);
  if (!sealed) return sealed.failure();
  return upsert_setting(db, key, *sealed);
}

Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key) {
  auto stored = get_setting(db, key);
  // Failures, absent keys and ordinary settings pass through untouched; just a stored personal key
  // goes on to be unsealed.
  if (!stored || !*stored || key != kPersonalKeySetting) return stored;
  auto plain = unseal_personal_key(**stored);
  if (!plain) return plain.failure();
  return std::optional<std::string>(std::move(*plain));
}

}  // namespace ombrelin::db
