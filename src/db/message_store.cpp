// SPDX-License-Identifier: MIT
#include "db/message_store.h"

#include <string>

#include "db/file_store.h"
#include "db/records.h"
#include "state/clock.h"
#include "state/log.h"

namespace ombrelin::db {
namespace {

// A message with its file; the columns are read by position below.
constexpr std::string_view kSelectMessages =
    "SELECT m.id, m.type, m.content, m.device_id, m.device_name, m.direction, m.file_id, "
    "m.transfer_id, m.transfer_status, m.send_status, m.error, m.auto_destruct, "
    "m.auto_destruct_seconds, m.auto_destruct_at, m.link_meta, m.created_at, m.updated_at, "
    "f.path AS f_path, f.name AS f_name, f.type AS f_type, f.mime_type AS f_mime, "
    "f.size AS f_size, f.width AS f_width, f.height AS f_height, f.duration_ms AS f_duration, "
    "f.thumbnail_path AS f_thumb, f.present AS f_present "
    "FROM messages m LEFT JOIN files f ON m.file_id = f.id ";

// The files row of a file message that names its path; nothing when the message has none or the
// row cannot be stored, in which case the message keeps the file id it carries.
std::optional<std::string> store_message_file(Connection& db, const Json& message,
                                              std::string_view content, std::int64_t now) {
  // A missing, non-text or empty path ends here, before the files table is touched.
  const auto path = json_text(message, "filePath");
  if (!path || path->empty()) return std::nullopt;
  // A message without "fileName" names its file by its content, so content "photo.png" becomes the
  // file's name.
  const std::string name = json_text_or(message, "fileName", content);
  const auto mime_type = json_text(message, "mimeType");
  // "fileSize" wins over "size"; when neither holds an integer the row gets size 0.
  auto size = json_i64(message, "fileSize");
  if (!size) size = json_i64(message, "size");
  auto file_id = upsert_file_by_path(db, *path, name, mime_type, size.value_or(0), now);
  // The failure is logged and not passed on, so an unusable files row does not stop the message
  // itself from being stored.
  if (!file_id) {
    log_out("[db] Error upserting file by path: " + file_id.error());
    return std::nullopt;
  }
  return std::move(*file_id);
}

// "linkMeta" is kept as the JSON text of whatever value the key holds, null included.
std::optional<std::string> link_meta_text(const Json& message) {
  // A missing key becomes SQL NULL while a null value becomes the text "null". message_record
  // turns both back into JSON null, so readers see no difference.
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("linkMeta");
  if (it == message.end()) return std::nullopt;
  return to_json_text(*it);
}

// Shared by insert, batch insert and update. The statement replaces the whole row, so a key absent
// from `message` falls back to its default or NULL instead of keeping the old column. A replaced
// row is also a newly inserted one, and its new rowid counts when read_newest_messages breaks
// ties.
Status store_message(Connection& db, const Json& message, std::int64_t now) {
  const std::string type = json_text_or(message, "type", "text");
  const std::string content = json_text_or(message, "content", "");
  std::optional<std::string> file_id = json_text(message, "fileId");
  if (type == "file") {
    if (auto stored = store_message_file(db, message, content, now)) file_id = std::move(stored);
  }
  // Worked out first because it is also the fallback for "updatedAt": a message with "timestamp"
  // 1000 and neither of the other two keys is stored with 1000 in both time columns, whatever
  // `now` is.
  const std::int64_t created_at = created_at_with_timestamp(message, now);
  return db.execute(
      "INSERT OR REPLACE INTO messages (id, type, content, device_id, device_name, direction, "
      "file_id, transfer_id, transfer_status, send_status, error, auto_destruct, "
      "auto_destruct_seconds, auto_destruct_at, link_meta, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      json_text_or(message, "id", ""), type, content, json_text_or(message, "deviceId", ""),
      json_text_or(message, "deviceName", ""), json_text_or(message, "direction", "receive"),
      file_id, json_text(message, "transferId"), json_text(message, "transferStatus"),
      json_text(message, "sendStatus"), json_text(message, "error"),
      json_bool(message, "autoDestruct").value_or(false) ? 1 : 0,
      json_i64(message, "autoDestructSeconds"), json_i64(message, "autoDestructAt"),
      link_meta_text(message), created_at, json_i64(message, "updatedAt").value_or(created_at));
}

}  // namespace

// Positions 0 to 26 follow the column list of kSelectMessages, 0 to 16 from the message and 17 to
// 26 from its file. A column added in the middle of the select shifts all later positions here.
// The file columns are optional because the LEFT JOIN gives NULL for them when no files row
// matches.
Result<MessageRow> read_message_row(const Statement& stmt) {
  RowReader row(stmt);
  MessageRow message{
      .id = row.text(0),
      .type = row.text(1),
      .content = row.text(2),
      .device_id = row.text(3),
      .device_name = row.text(4),
      .direction = row.text(5),
      .file_id = row.optional_text(6),
      .transfer_id = row.optional_text(7),
      .transfer_status = row.optional_text(8),
      .send_status = row.optional_text(9),
      .error = row.optional_text(10),
      .auto_destruct = row.integer(11),
      .auto_destruct_seconds = row.optional_integer(12),
      .auto_destruct_at = row.optional_integer(13),
      .link_meta = row.optional_text(14),
      .created_at = row.integer(15),
      .updated_at = row.integer(16),
      .file_path = row.optional_text(17),
      .file_name = row.optional_text(18),
      .file_type = row.optional_text(19),
      .file_mime = row.optional_text(20),
      .file_size = row.optional_integer(21),
      .file_width = row.optional_integer(22),
      .file_height = row.optional_integer(23),
      .file_duration = row.optional_integer(24),
      .file_thumbnail = row.optional_text(25),
      .file_present = row.optional_integer(26),
  };
  // Asked once after all the reads, so one column of the wrong type discards the row as a whole.
  if (!row.ok()) return row.failure();
  return message;
}

// The keys written here are the ones store_message reads, which lets update_message read a record,
// patch it and store it again. Renaming a key on one side would make an update lose that column.
Json message_record(MessageRow row) {
  Json record = Json::object();
  // This and the MIME type are derived from several fields, so they come before the lines below
  // give those fields away.
  record["fileMissing"] = file_missing(row.file_id, row.file_path, row.file_present);
  record["mimeType"] = json_or_null(mime_or_guess(row.file_mime, row.file_name));
  record["id"] = std::move(row.id);
  record["type"] = std::move(row.type);
  record["content"] = std::move(row.content);
  record["deviceId"] = std::move(row.device_id);
  record["deviceName"] = std::move(row.device_name);
  record["direction"] = std::move(row.direction);
  record["fileId"] = json_or_null(std::move(row.file_id));
  record["transferId"] = json_or_null(std::move(row.transfer_id));
  record["transferStatus"] = json_or_null(std::move(row.transfer_status));
  record["sendStatus"] = json_or_null(std::move(row.send_status));
  record["error"] = json_or_null(std::move(row.error));
  // store_message writes 1 or 0; an integer other than 1 reads as false.
  record["autoDestruct"] = row.auto_destruct == 1;
  record["autoDestructSeconds"] = json_or_null(row.auto_destruct_seconds);
  record["autoDestructAt"] = json_or_null(row.auto_destruct_at);
  // Column text that does not parse as JSON gives null here and does not fail the record.
  record["linkMeta"] =
      json_or_null(row.link_meta ? parse_json_column(*row.link_meta) : std::nullopt);
  // Both keys carry the creation time. In an update the stored "createdAt" is still in the merged
  // record and takes precedence, so a patch with "timestamp" alone leaves the creation time as it
  // was.
  record["timestamp"] = row.created_at;
  record["createdAt"] = row.created_at;
  record["updatedAt"] = row.updated_at;
  record["filePath"] = json_or_null(std::move(row.file_path));
  record["fileName"] = json_or_null(std::move(row.file_name));
  record["fileType"] = json_or_null(std::move(row.file_type));
  record["fileSize"] = json_or_null(row.file_size);
  record["imageWidth"] = json_or_null(row.file_width);
  record["imageHeight"] = json_or_null(row.file_height);
  record["videoDuration"] = json_or_null(row.file_duration);
  record["videoThumbnail"] = json_or_null(std::move(row.file_thumbnail));
  return record;
}

// Joins the two steps for callers that want JSON straight from the statement, as update_message
// does.
Result<Json> message_row_to_json(const Statement& stmt) {
  auto row = read_message_row(stmt);
  if (!row) return row.failure();
  return message_record(std::move(*row));
}

Status upsert_message(Connection& db, const Json& message) {
  return store_message(db, message, now_millis());
}

// The clock is read once, so messages of the batch without a usable time of their own share one
// creation time.
Status upsert_messages(Connection& db, std::span<const Json> messages) {
  const std::int64_t now = now_millis();
  return store_all(db, messages,
                   [&](const Json& message) { return store_message(db, message, now); });
}

Status update_message(Connection& db, std::string_view id, const Json& patch) {
  const std::int64_t now = now_millis();
  // The record carries the stored path, which would run the file step and mark a missing file
  // present again; only a patch that names a path touches the file row.
  const bool patch_names_path = patch.is_object() && patch.contains("filePath");
  // A patch naming a new path but no "fileName", "mimeType" or "fileSize" takes those from the
  // stored record, so the files row of the new path is written with the old file's values.
  return update_record(db.prepare(sql_text(kSelectMessages, "WHERE m.id = ?1"), id),
                       message_row_to_json, id, patch, [&](Json& record) {
                         // Without a path store_message skips the files table, and the record's
                         // "fileId" keeps the message linked to its file.
                         if (!patch_names_path) record.erase("filePath");
                         return store_message(db, record, now);
                       });
}

Result<std::vector<MessageRow>> read_all_messages(Connection& db) {
  return collect_rows<std::vector<MessageRow>>(
      db.prepare(sql_text(kSelectMessages, "ORDER BY m.created_at ASC")), read_message_row);
}

Result<std::vector<MessageRow>> read_device_messages(Connection& db, std::string_view device_id) {
  return collect_rows<std::vector<MessageRow>>(
      db.prepare(sql_text(kSelectMessages, "WHERE m.device_id = ?1 ORDER BY m.created_at ASC"),
                 device_id),
      read_message_row);
}

// Ranks start at 1 for the newest message of a device. With `per_device` 2 and messages at times
// 10, 20 and 20 in rowids 1, 2 and 3, rowid 3 ranks 1, rowid 2 ranks 2 and rowid 1 is left out.
// The ranking picks rowids from messages alone; the outer select then joins the files and sorts
// oldest first. A limit of 0 or less selects nothing.
Result<std::vector<MessageRow>> read_newest_messages(Connection& db, std::int64_t per_device) {
  return collect_rows<std::vector<MessageRow>>(
      db.prepare(sql_text(kSelectMessages,
                          "WHERE m.rowid IN (SELECT rowid FROM (SELECT rowid, ROW_NUMBER() OVER "
                          "(PARTITION BY device_id ORDER BY created_at DESC, rowid DESC) AS rank "
                          "FROM messages) WHERE rank <= ?1) ORDER BY m.created_at ASC"),
                 per_device),
      read_message_row);
}

// Works for rows in any order, and the order within a device's list is that of `rows`. Messages
// stored without a device id are grouped under the empty key.
Json messages_by_device(std::vector<MessageRow> rows) {
  Json by_device = Json::object();
  // Rows come by time, so a device's messages are often next to each other.
  Json* current = nullptr;
  std::string current_id;
  for (MessageRow& row : rows) {
    // The null test matters for a first row whose device id is empty, as it would equal the
    // initial `current_id`.
    if (current == nullptr || current_id != row.device_id) {
      current_id = row.device_id;
      // This is the one place that can add a key to `by_device`, and it sets `current` anew, so
      // the pointer is not used after an insertion that might have moved the arrays.
      current = &by_device[current_id];
      // A new key starts as null. For devices A, B, A the third row finds A's array already there
      // and must append to it, not replace it.
      if (current->is_null()) *current = Json::array();
    }
    current->push_back(message_record(std::move(row)));
  }
  return by_device;
}

Json message_list(std::vector<MessageRow> rows) {
  Json records = Json::array();
  // The JSON type has no reserve of its own, so the underlying array is sized directly.
  records.get_ref<Json::array_t&>().reserve(rows.size());
  for (MessageRow& row : rows)
    records.push_back(message_record(std::move(row)));
  return records;
}

// The rows are all read before the first record is built; a failed read gives no partial map.
Result<Json> list_messages(Connection& db) {
  auto rows = read_all_messages(db);
  if (!rows) return rows.failure();
  return messages_by_device(std::move(*rows));
}

// A device without messages gives an empty array, not a failure.
Result<Json> list_device_messages(Connection& db, std::string_view device_id) {
  auto rows = read_device_messages(db, device_id);
  if (!rows) return rows.failure();
  return message_list(std::move(*rows));
}

// Removes the message row and issues no delete for the files row it refers to.
Status delete_message(Connection& db, std::string_view id) {
  return db.execute("DELETE FROM messages WHERE id = ?1", id);
}

Status clear_messages(Connection& db) {
  return db.execute("DELETE FROM messages");
}

// Matches the id exactly; an empty `device_id` clears the messages stored without one.
Status clear_device_messages(Connection& db, std::string_view device_id) {
  return db.execute("DELETE FROM messages WHERE device_id = ?1", device_id);
}

}  // namespace ombrelin::db
