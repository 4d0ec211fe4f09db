// SPDX-License-Identifier: MIT
#include "db/device_store.h"

#include "db/records.h"
#include "identity_auth/base64.h"
#include "identity_auth/secret_protector.h"
#include "state/clock.h"

namespace ombrelin::db {
namespace {

// Keeps bound devices, their end-to-end keys and the local identity key pair in three tables.
// Devices arrive as JSON objects and leave the same way, through one row mapper. AES keys pass
// through protect_key_text on saving and unprotect_key_text on loading, while the identity private
// key is moved exactly as given. Single-row reads return an empty optional for a missing row,
// which callers must tell apart from a failed query.
constexpr std::size_t kPlainKeyLength = 32;
// Applies to updates as well: an upsert whose object has no integer "port" sets a stored port back
// to 38888.
constexpr std::int64_t kDefaultPort = 38888;

// A devices row as the web UI receives it; columns in table order.
Result<Json> map_device_row(const Statement& stmt) {
  // The column numbers follow the SELECT in list_devices, so both must change together. Read
  // errors are checked once at the end, before the record is handed out.
  RowReader row(stmt);
  Json record = Json::object();
  record["id"] = row.text(0);
  record["name"] = row.text(1);
  record["remark"] = json_or_null(row.optional_text(2));
  record["model"] = json_or_null(row.optional_text(3));
  record["type"] = row.text(4);
  record["platform"] = row.text(5);
  record["status"] = row.text(6);
  record["ip"] = row.text(7);
  record["port"] = row.integer(8);
  record["lastSeen"] = row.integer(9);
  record["battery"] = json_or_null(row.optional_integer(10));
  record["accentColor"] = json_or_null(row.optional_text(11));
  const std::int64_t created_at = row.integer(12);
  record["boundAt"] = created_at;
  record["createdAt"] = created_at;
  record["updatedAt"] = row.integer(13);
  if (!row.ok()) return row.failure();
  return record;
}

}  // namespace

// Inserts the device or updates the row of the same id. An absent remark or model keeps the stored
// text through COALESCE, but an absent battery or accentColor becomes NULL, and an absent name,
// type, status or ip is overwritten with its default, so a partial object does not work as a
// patch.
Status upsert_device(Connection& db, const Json& device) {
  const std::string id = json_text_or(device, "id", "");
  if (id.empty()) return fail("device id must not be empty");
  const std::int64_t now = now_millis();
  // "boundAt" wins over "createdAt", and the current time stands in for both. On a conflict the
  // stored creation time stays unless it is 0: stored 1000 and given 2000 keeps 1000, stored 0 and
  // given 2000 becomes 2000.
  std::optional<std::int64_t> created_at = json_i64(device, "boundAt");
  if (!created_at) created_at = json_i64(device, "createdAt");
  return db.execute(
      "INSERT INTO devices (id, name, remark, model, type, platform, status, ip, port, last_seen, "
      "battery, accent_color, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
      "remark = COALESCE(excluded.remark, remark), model = COALESCE(excluded.model, model), "
      "type = excluded.type, platform = excluded.platform, status = excluded.status, "
      "ip = excluded.ip, port = excluded.port, last_seen = excluded.last_seen, "
      "battery = excluded.battery, accent_color = excluded.accent_color, "
      "created_at = CASE WHEN created_at = 0 THEN excluded.created_at ELSE created_at END, "
      "updated_at = excluded.updated_at",
      id, json_text_or(device, "name", ""), json_text(device, "remark"), json_text(device, "model"),
      json_text_or(device, "type", "computer"), json_text_or(device, "platform", ""),
      json_text_or(device, "status", "offline"), json_text_or(device, "ip", ""),
      json_i64(device, "port").value_or(kDefaultPort), json_i64(device, "lastSeen").value_or(now),
      json_i64(device, "battery"), json_text(device, "accentColor"), created_at.value_or(now), now);
}

Status upsert_devices(Connection& db, std::span<const Json> devices) {
  return store_all(db, devices, [&](const Json& device) { return upsert_device(db, device); });
}

Result<Json> list_devices(Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, name, remark, model, type, platform, status, ip, port, last_seen, battery, "
      "accent_color, created_at, updated_at FROM devices ORDER BY last_seen DESC");
  if (!stmt) return stmt.failure();
  Json devices = Json::array();
  // Ends when step() yields false. A failing step or unreadable row fails the whole call, so a
  // shortened list is not mistaken for a complete one.
  while (true) {
    auto row = stmt->step();
    if (!row) return row.failure();
    if (!*row) return devices;
    auto record = map_device_row(*stmt);
    if (!record) return record.failure();
    devices.push_back(std::move(*record));
  }
}

// Sets last_seen to now whatever the status is, which also changes the device's place in
// list_devices. Without an `ip` the stored address stays rather than being cleared.
Status update_device_status(Connection& db, std::string_view id, std::string_view status,
                            std::optional<std::string_view> ip) {
  const std::int64_t now = now_millis();
  if (ip) {
    return db.execute(
        "UPDATE devices SET status = ?1, ip = ?2, last_seen = ?3, updated_at = ?4 WHERE id = ?5",
        status, *ip, now, now, id);
  }
  return db.execute("UPDATE devices SET status = ?1, last_seen = ?2, updated_at = ?3 WHERE id = ?4",
                    status, now, now, id);
}

Status update_device_name(Connection& db, std::string_view id, std::string_view name) {
  return db.execute("UPDATE devices SET name = ?1, updated_at = ?2 WHERE id = ?3", name,
                    now_millis(), id);
}

Status update_device_address(Connection& db, std::string_view id, std::string_view ip,
                             std::uint16_t port) {
  return db.execute("UPDATE devices SET ip = ?1, port = ?2, updated_at = ?3 WHERE id = ?4", ip,
                    port, now_millis(), id);
}

// The text is written as given, so an empty remark clears the stored one, which an upsert without
// a remark does not do.
Status update_device_remark(Connection& db, std::string_view id, std::string_view remark) {
  return db.execute("UPDATE devices SET remark = ?1, updated_at = ?2 WHERE id = ?3", remark,
                    now_millis(), id);
}

Status delete_device(Connection& db, std::string_view id) {
  // An early return below skips commit(), so the first delete is not committed on its own when the
  // second fails.
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.failure();
  if (auto removed = db.execute("DELETE FROM devices WHERE id = ?1", id); !removed) return removed;
  if (auto removed = db.execute("DELETE FROM device_keys WHERE device_id = ?1", id); !removed) {
    return removed;
  }
  return transaction->commit();
}

Result<std::optional<std::string>> device_id_at_address(Connection& db, std::string_view ip) {
  // An IPv4 peer can also be recorded in its IPv4-mapped IPv6 form, so the query looks for both
  // spellings of the same address.
  const std::string mapped = "::ffff:" + std::string(ip);
  auto stmt = db.prepare("SELECT id FROM devices WHERE ip = ?1 OR ip = ?2", ip, mapped);
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->text(0));
}

// Expects the plain key: text that is already sealed would be sealed again, and a single
// unprotect_key_text would not undo that.
Result<std::string> protect_key_text(std::string_view key_base64) {
  auto key = base64_decode(key_base64);
  if (!key) return std::string(key_base64);
  auto sealed = user_secret_protector().protect(*key);
  if (!sealed) return sealed.failure();
  return base64_encode(*sealed);
}

Result<std::string> unprotect_key_text(std::string_view stored) {
  auto bytes = base64_decode(stored);
  // Only the length tells the two stored forms apart: 44 Base64 characters decoding to 32 bytes
  // are returned unchanged, any other length goes to unprotect. The scheme relies on sealed bytes
  // not being exactly 32 long.
  if (!bytes || bytes->size() == kPlainKeyLength) return std::string(stored);
  auto plain = user_secret_protector().unprotect(*bytes);
  if (!plain) return plain.failure();
  return base64_encode(*plain);
}

Result<std::optional<DeviceKeys>> get_device_keys(Connection& db, std::string_view device_id) {
  auto stmt = db.prepare("SELECT peer_public_key, aes_key FROM device_keys WHERE device_id = ?1",
                         device_id);
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<DeviceKeys>();
  RowReader reader(*stmt);
  std::string peer_public_key = reader.text(0);
  std::string stored_aes_key = reader.text(1);
  if (!reader.ok()) return reader.failure();
  // A key that cannot be unprotected fails the call instead of looking like a device without keys.
  auto aes_key = unprotect_key_text(stored_aes_key);
  if (!aes_key) return aes_key.failure();
  return std::optional<DeviceKeys>(DeviceKeys{std::move(peer_public_key), std::move(*aes_key)});
}

Status save_device_keys(Connection& db, std::string_view device_id,
                        std::string_view peer_public_key, std::string_view aes_key) {
  // Sealing comes before the write, so a failure here leaves the previously stored keys in place.
  auto stored = protect_key_text(aes_key);
  if (!stored) return stored.failure();
  const std::int64_t now = now_millis();
  // The conflict on device_id keeps one row per device: a second save replaces both keys but not
  // created_at.
  return db.execute(
      "INSERT INTO device_keys (id, device_id, peer_public_key, aes_key, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(device_id) DO UPDATE SET "
      "peer_public_key = excluded.peer_public_key, aes_key = excluded.aes_key, "
      "updated_at = excluded.updated_at",
      "key_" + std::string(device_id), device_id, peer_public_key, *stored, now, now);
}

// The private key comes back in its stored form, unlike the AES key from get_device_keys, so it
// must go through unprotect_key_text before use.
Result<std::optional<IdentityKeyPair>> load_identity_keypair(Connection& db) {
  auto stmt = db.prepare("SELECT public_key, private_key FROM identity_keys WHERE id = 'local'");
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<IdentityKeyPair>();
  RowReader reader(*stmt);
  IdentityKeyPair pair{reader.text(0), reader.text(1)};
  if (!reader.ok()) return reader.failure();
  return std::optional<IdentityKeyPair>(std::move(pair));
}

Status store_identity_keypair(Connection& db, std::string_view public_key,
                              std::string_view stored_private_key) {
  const std::int64_t now = now_millis();
  // The fixed id 'local' limits the table's use here to one pair, which later calls overwrite
  // while created_at stays.
  return db.execute(
      "INSERT INTO identity_keys (id, public_key, private_key, created_at, updated_at) "
      "VALUES ('local', ?1, ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET "
      "public_key = excluded.public_key, private_key = excluded.private_key, "
      "updated_at = excluded.updated_at",
      public_key, stored_private_key, now, now);
}

}  // namespace ombrelin::db
