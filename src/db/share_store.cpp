// SPDX-License-Identifier: MIT
#include "db/share_store.h"

#include "db/records.h"
#include "identity_auth/random.h"
#include "state/text.h"

namespace ombrelin::db {
namespace {

// Reads and writes the shared_files and download_tokens tables, and looks into files for the path,
// name and size behind a share. A typed code finds a share, a token is issued and stored for it,
// and the start of the download spends that token. Lookups read their columns by position into a
// struct and give an error instead of a half-filled value. Operations of more than one statement
// run in a transaction. The time is passed in as `now` in milliseconds, so callers must use one
// clock for issuing, checking and purging.
constexpr std::string_view kSelectShare =
    "SELECT id, file_id, one_time, download_count, active, require_approval, created_at, "
    "updated_at FROM shared_files ";

// The indexes follow the column order of kSelectShare, so a column added or moved there must be
// changed here too. Flags are stored as integers, and only 1 reads as true.
Result<SharedFile> shared_file_from_row(const Statement& stmt) {
  RowReader row(stmt);
  SharedFile share;
  share.id = row.text(0);
  share.file_id = row.text(1);
  share.one_time = row.integer(2) == 1;
  share.download_count = row.integer(3);
  share.active = row.integer(4) == 1;
  share.require_approval = row.integer(5) == 1;
  share.created_at = row.integer(6);
  share.updated_at = row.integer(7);
  // One check covers all the reads above: the fields are filled first and dropped together when a
  // read failed.
  if (!row.ok()) return row.failure();
  return share;
}

}  // namespace

Json SharedFile::to_json() const {
  return Json{{"active", active},
              {"createdAt", created_at},
              {"downloadCount", download_count},
              {"fileId", file_id},
              {"id", id},
              {"oneTime", one_time},
              {"requireApproval", require_approval},
              {"updatedAt", updated_at}};
}

// " AB12 " is looked up as "ab12". The comparison in the query is exact and insert_share stores
// its code as given, so a code must be stored in lower case to be found here.
Result<std::optional<SharedFile>> find_share_by_code(Connection& db, std::string_view code) {
  const std::string wanted = ascii_lower(trim(utf8_lossy(code)));
  if (wanted.empty()) return std::optional<SharedFile>();
  return get_shared_file(db, wanted);
}

Result<std::optional<SharedFile>> get_shared_file(Connection& db, std::string_view id) {
  return first_row(db.prepare(sql_text(kSelectShare, "WHERE id = ?1"), id), shared_file_from_row);
}

Result<std::optional<SharedFileRow>> get_file_row(Connection& db, std::string_view file_id) {
  return first_row(db.prepare("SELECT id, path, name, size FROM files WHERE id = ?1", file_id),
                   [](const Statement& stmt) -> Result<SharedFileRow> {
                     RowReader row(stmt);
                     // The braces fill SharedFileRow by position, so the select list and the order
                     // of the struct's members must stay in step.
                     SharedFileRow file{row.text(0), row.text(1), row.text(2), row.integer(3)};
                     if (!row.ok()) return row.failure();
                     return file;
                   });
}

// Expired and used tokens are returned like any other, so the caller must judge expires_at and
// used itself.
Result<std::optional<DownloadToken>> get_download_token(Connection& db, std::string_view token) {
  return first_row(db.prepare("SELECT id, share_id, expires_at, used, created_at, updated_at "
                              "FROM download_tokens WHERE id = ?1",
                              token),
                   [](const Statement& stmt) -> Result<DownloadToken> {
                     RowReader row(stmt);
                     DownloadToken found{row.text(0),         row.text(1),    row.integer(2),
                                         row.integer(3) == 1, row.integer(4), row.integer(5)};
                     if (!row.ok()) return row.failure();
                     return found;
                   });
}

Status insert_download_token(Connection& db, const Json& token, std::int64_t now) {
  // The creation time is also the fallback for "updatedAt": an object with "createdAt" 500 and no
  // "updatedAt" stores 500 for both, and one with neither stores `now` twice.
  const std::int64_t created_at = json_i64(token, "createdAt").value_or(now);
  return db.execute(
      "INSERT OR REPLACE INTO download_tokens (id, share_id, expires_at, used, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      json_text_or(token, "id", ""), json_text_or(token, "shareId", ""),
      json_i64(token, "expiresAt").value_or(0), json_bool(token, "used").value_or(false) ? 1 : 0,
      created_at, json_i64(token, "updatedAt").value_or(created_at));
}

// Builds the JSON object that insert_download_token takes, so the keys must match the ones read
// there. With `now` at 1,000,000 the token expires at 1,300,000. The token is handed out only
// after it was stored.
Result<std::string> issue_download_token(Connection& db, std::string_view share_id,
                                         std::int64_t now) {
  std::string token = "dl_" + uuid_v4_simple();
  const Json row = {{"createdAt", now}, {"expiresAt", now + kDownloadTokenLifetimeMs},
                    {"id", token},      {"shareId", share_id},
                    {"updatedAt", now}, {"used", false}};
  if (auto stored = insert_download_token(db, row, now); !stored) return stored.failure();
  return token;
}

// The ids are read and the rows deleted under the same condition and `now` in one transaction, so
// the list matches what was removed. The comparison is strict: at 300,000 a token expiring at
// 299,999 goes and one expiring at 300,000 stays.
Result<std::vector<std::string>> purge_expired_tokens(Connection& db, std::int64_t now) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.failure();
  std::vector<std::string> ids;
  {
    // The enclosing block ends this statement's life before the delete and the commit, so the read
    // is no longer open then.
    auto stmt = db.prepare("SELECT id FROM download_tokens WHERE expires_at < ?1", now);
    if (!stmt) return stmt.failure();
    while (true) {
      auto row = stmt->step();
      if (!row) return row.failure();
      // A step that gives false is the end of the rows; a failed step was already returned above
      // as an error.
      if (!*row) break;
      ids.push_back(stmt->text(0));
    }
  }
  if (auto purged = db.execute("DELETE FROM download_tokens WHERE expires_at < ?1", now); !purged) {
    return purged.failure();
  }
  // The ids are given only after the commit held, so a caller never drops its own traces of tokens
  // that are still stored.
  if (auto committed = transaction->commit(); !committed) return committed.failure();
  return ids;
}

// Neither the token's expiry and earlier use nor its link to this share is looked at here; the
// caller settles that first. The commit is reached only when each statement succeeded.
Status record_download_start(Connection& db, const SharedFile& share, std::string_view token,
                             std::int64_t now) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.failure();
  auto used =
      db.execute("UPDATE download_tokens SET used = 1, updated_at = ?1 WHERE id = ?2", now, token);
  if (!used) return used;
  // The count comes from the caller's copy, not from the row: a copy with 4 stores 5. `share` must
  // therefore be freshly read.
  auto counted =
      db.execute("UPDATE shared_files SET download_count = ?1, updated_at = ?2 WHERE id = ?3",
                 share.download_count + 1, now, share.id);
  if (!counted) return counted;
  if (share.one_time) {
    auto claimed = db.execute("UPDATE shared_files SET active = 0, updated_at = ?1 WHERE id = ?2",
                              now, share.id);
    if (!claimed) return claimed;
    // This also removes the token marked as used above, so after the start of a one-time download
    // get_download_token no longer finds it.
    auto dropped = db.execute("DELETE FROM download_tokens WHERE share_id = ?1", share.id);
    if (!dropped) return dropped;
  }
  return transaction->commit();
}

Status delete_share(Connection& db, std::string_view share_id) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.failure();
  if (auto removed = db.execute("DELETE FROM shared_files WHERE id = ?1", share_id); !removed) {
    return removed;
  }
  auto tokens = db.execute("DELETE FROM download_tokens WHERE share_id = ?1", share_id);
  if (!tokens) return tokens;
  return transaction->commit();
}

// A plain INSERT, unlike the one for tokens: a share already stored under the code is not
// replaced. share_exists lets a caller test a code beforehand.
Status insert_share(Connection& db, std::string_view code, std::string_view file_id, bool one_time,
                    bool require_approval, std::int64_t now) {
  return db.execute(
      "INSERT INTO shared_files (id, file_id, one_time, download_count, active, "
      "require_approval, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 1, ?4, ?5, ?6)",
      code, file_id, one_time ? 1 : 0, require_approval ? 1 : 0, now, now);
}

// Inactive shares count too, so a code stays taken until its share is deleted.
Result<bool> share_exists(Connection& db, std::string_view code) {
  auto count = select_count(db, "SELECT COUNT(*) FROM shared_files WHERE id = ?1", code);
  if (!count) return count.failure();
  return *count != 0;
}

// The flip is done in the statement itself, 1 - 1 = 0 and 1 - 0 = 1, with no read beforehand. It
// relies on the column holding only 0 or 1.
Status toggle_share_active(Connection& db, std::string_view share_id, std::int64_t now) {
  return db.execute("UPDATE shared_files SET active = 1 - active, updated_at = ?1 WHERE id = ?2",
                    now, share_id);
}

// Only the flag changes; the download count, the active state and tokens already issued stay.
// record_download_start follows the flag in the copy it is given.
Status set_share_one_time(Connection& db, std::string_view share_id, bool one_time,
                          std::int64_t now) {
  return db.execute("UPDATE shared_files SET one_time = ?1, updated_at = ?2 WHERE id = ?3",
                    one_time ? 1 : 0, now, share_id);
}

Status set_share_require_approval(Connection& db, std::string_view share_id, bool required,
                                  std::int64_t now) {
  return db.execute("UPDATE shared_files SET require_approval = ?1, updated_at = ?2 WHERE id = ?3",
                    required ? 1 : 0, now, share_id);
}

Result<Json> list_share_links(Connection& db, std::string_view link_prefix) {
  return collect_records(
      db.prepare("SELECT s.id, s.one_time, s.download_count, s.active, s.require_approval, "
                 "s.created_at, f.name, f.path FROM shared_files s JOIN files f ON s.file_id = "
                 "f.id ORDER BY s.created_at DESC"),
      [&](const Statement& stmt) -> Result<Json> {
        // The indexes follow the select list above, where the file's name and path come last, as 6
        // and 7.
        RowReader row(stmt);
        Json link = Json::object();
        const std::string id = row.text(0);
        link["shareId"] = id;
        link["oneTime"] = row.integer(1) == 1;
        link["downloadCount"] = row.integer(2);
        link["active"] = row.integer(3) == 1;
        link["requireApproval"] = row.integer(4) == 1;
        link["createdAt"] = row.integer(5);
        link["fileName"] = row.text(6);
        link["filePath"] = row.text(7);
        link["url"] = std::string(link_prefix) + id;
        if (!row.ok()) return row.failure();
        return link;
      });
}

}  // namespace ombrelin::db
