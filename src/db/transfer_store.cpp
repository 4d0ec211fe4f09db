// SPDX-License-Identifier: MIT
#include "db/transfer_store.h"

#include "db/records.h"
#include "identity_auth/digest.h"
#include "state/clock.h"
#include "state/text.h"

namespace ombrelin::db {
namespace {

// Keeps transfers as table rows and turns them into JSON records joined with their text and file.
// Both ways of writing end in store_transfer: upsert_transfer hands over the caller's object,
// while update_transfer reads the record through transfer_row_to_json, merges the patch and stores
// the result. The keys the reader produces must therefore be ones the writer understands, or an
// update would lose their values. Text contents live in their own table under an id derived from
// the content, which a transfer names in "textId".
constexpr std::size_t kPreviewChars = 100;

// A transfer with its text and file; the columns are read by position below.
constexpr std::string_view kSelectTransfers =
    "SELECT t.id, t.file_id, t.text_id, t.type, t.status, t.progress, t.speed, t.device_id, "
    "t.device_name, t.device_type, t.direction, t.error, t.created_at, t.updated_at, "
    "tx.content AS tx_content, f.path AS f_path, f.name AS f_name, f.type AS f_type, "
    "f.mime_type AS f_mime, f.size AS f_size, f.present AS f_present "
    "FROM transfers t LEFT JOIN texts tx ON t.text_id = tx.id "
    "LEFT JOIN files f ON t.file_id = f.id ";

// The whole row is replaced, so a key left out of the object falls back to its default instead of
// keeping the stored value; a partial change has to go through update_transfer. Joined values such
// as "name", "size" and "filePath" are not stored here.
Status store_transfer(Connection& db, const Json& transfer, std::int64_t now) {
  // Also the fallback for "updatedAt", so an object without one counts as last changed when it was
  // created.
  const std::int64_t created_at = created_at_with_timestamp(transfer, now);
  return db.execute(
      "INSERT OR REPLACE INTO transfers (id, file_id, text_id, type, status, progress, speed, "
      "device_id, device_name, device_type, direction, error, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      json_text_or(transfer, "id", ""), json_text(transfer, "fileId"),
      json_text(transfer, "textId"), json_text_or(transfer, "type", "file"),
      json_text_or(transfer, "status", "pending"), json_number(transfer, "progress").value_or(0.0),
      json_number(transfer, "speed").value_or(0.0), json_text_or(transfer, "deviceId", ""),
      json_text_or(transfer, "deviceName", ""), json_text(transfer, "deviceType"),
      json_text_or(transfer, "direction", "send"), json_text(transfer, "error"), created_at,
      json_i64(transfer, "updatedAt").value_or(created_at));
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t count) {
  // Repairing the text first makes each byte part of a valid sequence, which the count below
  // relies on.
  std::string chars = utf8_lossy(text);
  std::size_t taken = 0;
  for (std::size_t at = 0; at < chars.size(); ++at) {
    // Continuation bytes have the form 10xxxxxx. In "é", 0xC3 starts a character and 0xA9 does
    // not.
    const bool starts_char = (static_cast<unsigned char>(chars[at]) & 0xC0) != 0x80;
    // The cut is made where the character after the last wanted one starts. For "aéb" and a count
    // of 2 that is "b" at byte 3, which leaves "aé" whole. A shorter text never gets here.
    if (starts_char && taken++ == count) {
      chars.resize(at);
      break;
    }
  }
  return chars;
}

std::string append_ellipsis(std::string_view text) {
  return std::string(text) + "...";
}

std::string preview_text(std::string_view text) {
  const std::string chars = utf8_lossy(text);
  std::string head = take_chars(chars, kPreviewChars);
  // The head is a prefix of the repaired text, so comparing byte sizes tells whether anything was
  // cut. The original's size would not do, as repair can change the length. 100 characters stay as
  // they are; 101 become 100 and the dots.
  return head.size() < chars.size() ? append_ellipsis(head) : head;
}

Result<std::string> ensure_text_record(Connection& db, std::string_view content) {
  // The id depends on the content alone, so the same text gives the same id on each call and a
  // repeated call finds the earlier row.
  std::string id = "txt_" + sha256_hex(as_bytes(content));
  // A failing count cannot tell; the insert then decides.
  auto count = select_count(db, "SELECT COUNT(*) FROM texts WHERE id = ?1", id);
  if (count && *count != 0) return id;
  const std::int64_t now = now_millis();
  auto inserted =
      db.execute("INSERT INTO texts (id, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
                 id, content, now, now);
  if (!inserted) return inserted.failure();
  return id;
}

// Columns 0 to 13 come from the transfer itself and 14 to 20 from the left joins, which give NULL
// when there is no text or file row. Those are read as optional so that such a transfer is still
// listed.
Result<Json> transfer_row_to_json(const Statement& stmt) {
  RowReader row(stmt);
  Json record = Json::object();
  record["id"] = row.text(0);
  const auto file_id = row.optional_text(1);
  record["fileId"] = json_or_null(file_id);
  record["textId"] = json_or_null(row.optional_text(2));
  const std::string type = row.text(3);
  record["type"] = type;
  record["status"] = row.text(4);
  record["progress"] = row.real(5);
  record["speed"] = row.real(6);
  record["deviceId"] = row.text(7);
  record["deviceName"] = row.text(8);
  record["deviceType"] = json_or_null(row.optional_text(9));
  record["direction"] = row.text(10);
  record["error"] = json_or_null(row.optional_text(11));
  const std::int64_t created_at = row.integer(12);
  record["timestamp"] = created_at;
  record["createdAt"] = created_at;
  record["updatedAt"] = row.integer(13);

  const auto text = row.optional_text(14);
  const auto file_path = row.optional_text(15);
  const auto file_name = row.optional_text(16);
  record["fileType"] = json_or_null(row.optional_text(17));
  record["mimeType"] = json_or_null(mime_or_guess(row.optional_text(18), file_name));
  const auto file_size = row.optional_integer(19);
  record["fileMissing"] = file_missing(file_id, file_path, row.optional_integer(20));
  if (type == "text") {
    // A text transfer shows its text where a file transfer shows its file.
    record["name"] = preview_text(text.value_or(""));
    // The size is in bytes while the preview is cut by characters: "é" has size 2. When the text
    // row is gone, the size is 0 and the name empty.
    record["size"] = text ? static_cast<std::int64_t>(text->size()) : 0;
    // The full text travels here, since "name" holds only its preview.
    record["filePath"] = json_or_null(text);
  } else {
    record["name"] = preview_text(file_name.value_or(""));
    record["size"] = file_size.value_or(0);
    record["filePath"] = json_or_null(file_path);
  }
  if (!row.ok()) return row.failure();
  return record;
}

Status upsert_transfer(Connection& db, const Json& transfer) {
  return store_transfer(db, transfer, now_millis());
}

Status update_transfer(Connection& db, std::string_view id, const Json& patch) {
  const std::int64_t now = now_millis();
  return update_record(db.prepare(sql_text(kSelectTransfers, "WHERE t.id = ?1"), id),
                       transfer_row_to_json, id, patch,
                       [&](const Json& record) { return store_transfer(db, record, now); });
}

Result<Json> list_transfers(Connection& db) {
  return collect_records(db.prepare(sql_text(kSelectTransfers, "ORDER BY t.created_at DESC")),
                         transfer_row_to_json);
}

Status delete_transfer(Connection& db, std::string_view id) {
  return db.execute("DELETE FROM transfers WHERE id = ?1", id);
}

Status clear_transfers(Connection& db) {
  return db.execute("DELETE FROM transfers");
}

Status clear_device_transfers(Connection& db, std::string_view device_id) {
  return db.execute("DELETE FROM transfers WHERE device_id = ?1", device_id);
}

// A transfer of another status stays, such as the "pending" that store_transfer gives by default.
Status clear_completed_transfers(Connection& db) {
  return db.execute("DELETE FROM transfers WHERE status IN ('completed', 'failed')");
}

}  // namespace ombrelin::db
