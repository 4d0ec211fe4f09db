// SPDX-License-Identifier: MIT
#include "db/file_store.h"

#include <atomic>
#include <filesystem>

#include "db/records.h"
#include "identity_auth/digest.h"
#include "os/process.h"
#include "state/text.h"

namespace ombrelin::db {
namespace {

namespace fs = std::filesystem;

// Keeps the files table, in which messages and transfers refer to local files by id. Both upserts
// look the path up first and reuse the id found; they differ in how a new id is made and in
// whether the caller or the disk decides size and presence. Later details are patched in by path,
// and the remaining queries tell where a path is used. Lookup and write are separate statements
// here, so a caller needing them as one unit must provide the transaction.
constexpr std::string_view kInsertFile =
    "INSERT INTO files (id, path, name, type, mime_type, size, present, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// Time and process id alone repeat when two files are stored within one millisecond, so a
// sequence number of this process follows them.
std::string new_file_id(std::int64_t now) {
  // fetch_add returns the value before adding, so the first id of a process ends in "_0" and the
  // next in "_1", even when threads ask at once.
  static std::atomic<std::uint64_t> sequence{0};
  return "file_" + std::to_string(now) + "_" + std::to_string(os::process_id()) + "_" +
         std::to_string(sequence.fetch_add(1));
}

Result<std::optional<std::string>> file_id_by_path(Connection& db, std::string_view path) {
  return first_row(db.prepare("SELECT id FROM files WHERE path = ?1", path),
                   [](const Statement& stmt) -> Result<std::string> {
                     RowReader reader(stmt);
                     std::string id = reader.text(0);
                     if (!reader.ok()) return reader.failure();
                     return id;
                   });
}

// The part of a row that upsert_file_record falls back on when the caller or the disk gives
// nothing better.
struct StoredFile {
  std::string id;
  std::string type;
  std::optional<std::string> mime_type;
  std::int64_t size = 0;
};

Result<std::optional<StoredFile>> stored_file_by_path(Connection& db, std::string_view path) {
  return first_row(
      db.prepare("SELECT id, type, mime_type, size FROM files WHERE path = ?1", path),
      [](const Statement& stmt) -> Result<StoredFile> {
        RowReader reader(stmt);
        StoredFile file{reader.text(0), reader.text(1), reader.optional_text(2), reader.integer(3)};
        if (!reader.ok()) return reader.failure();
        return file;
      });
}

// A failing count cannot tell, and then the insert is tried.
bool row_with_id_exists(Connection& db, std::string_view id) {
  auto count = select_count(db, "SELECT COUNT(*) FROM files WHERE id = ?1", id);
  return count && *count != 0;
}

// The length of the file at `path` when the file system knows the path; a folder or other
// non-regular file has no length of its own and counts 0.
std::optional<std::int64_t> length_on_disk(std::string_view path) {
  // File system calls end a path at the first NUL, so such a path could otherwise report the
  // length of a different, shorter-named file.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  const fs::path file(path);
  const auto status = fs::status(file, error);
  if (error || !fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return 0;
  const auto length = fs::file_size(file, error);
  // The path is known to exist at this point, so an unreadable length counts as 0 instead of as a
  // missing file.
  if (error) return 0;
  return static_cast<std::int64_t>(length);
}

// The kind of file a MIME type names, compared as written; `otherwise` for any other type.
std::string type_of_mime(const std::optional<std::string>& mime_type, std::string_view otherwise) {
  if (mime_type) {
    for (std::string_view kind : {"image/", "video/", "audio/"}) {
      // Drops the slash to get the type name: "image/png" matches "image/" and yields "image".
      // "IMAGE/PNG" matches nothing and yields `otherwise`.
      if (mime_type->starts_with(kind)) return std::string(kind.substr(0, kind.size() - 1));
    }
  }
  return std::string(otherwise);
}

std::string name_from_path(std::string_view path) {
  auto name = last_path_component(path);
  // A name that the UTF-8 conversion would alter is stored as empty rather than in changed form.
  if (!name || utf8_lossy(*name) != *name) return "";
  return *name;
}

}  // namespace

std::string file_id_for_path(std::string_view path) {
  return "file_" + sha256_hex(as_bytes(path));
}

Result<std::string> upsert_file_by_path(Connection& db, std::string_view path,
                                        std::string_view name,
                                        std::optional<std::string_view> mime_type,
                                        std::int64_t size, std::int64_t now) {
  auto existing = file_id_by_path(db, path);
  if (!existing) return existing.failure();
  if (*existing) {
    // `mime_type` is not part of this update: a row that exists keeps its type and MIME type, and
    // only a new row takes the caller's.
    auto updated = db.execute(
        "UPDATE files SET name = ?1, size = ?2, present = 1, updated_at = ?3 WHERE id = ?4", name,
        size, now, **existing);
    if (!updated) return updated.failure();
    return std::move(**existing);
  }
  std::string id = new_file_id(now);
  auto inserted = db.execute(kInsertFile, id, path, name, std::string_view("file"), mime_type, size,
                             1, now, now);
  if (!inserted) return inserted.failure();
  return id;
}

// Builds the full set of values first, preferring the disk, then the caller, then the stored row,
// and writes them with one UPDATE or INSERT.
Result<std::string> upsert_file_record(Connection& db, std::string_view path,
                                       std::optional<std::string_view> name,
                                       std::optional<std::string_view> mime_type,
                                       std::optional<std::int64_t> size, std::int64_t now) {
  auto stored = stored_file_by_path(db, path);
  if (!stored) return stored.failure();
  const std::optional<StoredFile>& existing = *stored;
  const std::string id = existing ? existing->id : file_id_for_path(path);
  // Asked by id, not by path: the hashed id may already belong to a row whose path no longer
  // matches. That row is then updated and given this path instead of a second row being inserted
  // under the same id.
  const bool update = row_with_id_exists(db, id);

  // A size of 0 from the caller counts as unknown. With 500 stored and 0 given, 500 stays if the
  // file is not found; if the disk reports 1200, the block below makes it 1200.
  std::int64_t stored_size = size && *size != 0 ? *size : (existing ? existing->size : 0);
  // Having a row or any given size, even 0, is enough to count as present; only a new path with no
  // size that is also not found on disk is stored as absent.
  bool present = existing || size.has_value();
  if (const auto on_disk = length_on_disk(path)) {
    stored_size = *on_disk;
    present = true;
  }
  const std::string stored_name = name ? std::string(*name) : name_from_path(path);
  std::optional<std::string> stored_mime;
  if (mime_type && !mime_type->empty()) {
    stored_mime = std::string(*mime_type);
  } else if (existing) {
    stored_mime = existing->mime_type;
  }
  // For a MIME type outside image, video and audio, a known row keeps its type, so one set through
  // update_file_by_path is not reset to "file".
  const std::string type = type_of_mime(stored_mime, existing ? existing->type : "file");

  Status written =
      update ? db.execute(
                   "UPDATE files SET path = ?2, name = ?3, type = ?4, mime_type = ?5, "
                   "size = ?6, present = ?7, updated_at = ?8 WHERE id = ?1",
                   id, path, stored_name, type, stored_mime, stored_size, present ? 1 : 0, now)
             : db.execute(kInsertFile, id, path, stored_name, type, stored_mime, stored_size,
                          present ? 1 : 0, now, now);
  if (!written) return written.failure();
  return id;
}

Status update_file_by_path(Connection& db, const Json& details, std::int64_t now) {
  // Left empty when no flag is given, it binds as NULL and COALESCE keeps the stored value. For
  // the same reason, this function cannot set a column back to NULL.
  std::optional<std::int64_t> present;
  if (const auto flag = json_bool(details, "present")) present = *flag ? 1 : 0;
  return db.execute(
      "UPDATE files SET name = COALESCE(?1, name), type = COALESCE(?2, type), "
      "mime_type = COALESCE(?3, mime_type), size = COALESCE(?4, size), "
      "width = COALESCE(?5, width), height = COALESCE(?6, height), "
      "duration_ms = COALESCE(?7, duration_ms), thumbnail_path = COALESCE(?8, thumbnail_path), "
      "present = COALESCE(?9, present), updated_at = ?10 WHERE path = ?11",
      json_text(details, "name"), json_text(details, "type"), json_text(details, "mimeType"),
      json_i64(details, "size"), json_i64(details, "width"), json_i64(details, "height"),
      json_i64(details, "durationMs"), json_text(details, "thumbnailPath"), present, now,
      json_text_or(details, "path", ""));
}

Result<bool> file_recorded(Connection& db, std::string_view path) {
  // Binds `path` once for both comparisons. One matching row answers the question, and step()
  // reports whether there was one.
  auto stmt = db.prepare("SELECT 1 FROM files WHERE path = ?1 OR thumbnail_path = ?1 LIMIT 1", path);
  if (!stmt) return stmt.failure();
  return stmt->step();
}

Result<bool> path_of_message_or_transfer(Connection& db, std::string_view path) {
  // A files row alone is not enough here, in contrast to file_recorded: its id must also be
  // referenced by a message or a transfer, in either direction.
  auto stmt = db.prepare(
      "SELECT 1 FROM files f WHERE f.path = ?1 AND ("
      "EXISTS (SELECT 1 FROM messages m WHERE m.file_id = f.id) OR "
      "EXISTS (SELECT 1 FROM transfers t WHERE t.file_id = f.id)) LIMIT 1",
      path);
  if (!stmt) return stmt.failure();
  return stmt->step();
}

Result<std::vector<std::string>> received_file_paths(Connection& db, std::string_view device_id) {
  // UNION merges ids found in both messages and transfers, so a file recorded in both is listed
  // once. Files sent to the device are left out by the direction test.
  auto stmt = db.prepare(
      "SELECT DISTINCT f.path FROM files f WHERE f.id IN ("
      "SELECT file_id FROM messages WHERE device_id = ?1 AND direction = 'receive' "
      "AND file_id IS NOT NULL UNION "
      "SELECT file_id FROM transfers WHERE device_id = ?1 AND direction = 'receive' "
      "AND file_id IS NOT NULL)",
      device_id);
  if (!stmt) return stmt.failure();
  std::vector<std::string> paths;
  while (true) {
    auto row = stmt->step();
    if (!row) return row.failure();
    if (!*row) return paths;
    paths.push_back(stmt->text(0));
  }
}

}  // namespace ombrelin::db
