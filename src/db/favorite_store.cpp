// SPDX-License-Identifier: MIT
#include "db/favorite_store.h"

#include "db/records.h"
#include "state/clock.h"

namespace ombrelin::db {
namespace {

// Stores favorites and their groups, turning JSON objects into rows and rows back into JSON.
// Upserts write the given object directly; updates read the stored record, merge a patch into it
// and send the result through the same store function. Column order is shared between the SELECT
// texts and the row mappers, which read by position. Since a favorite's group is plain text,
// deleting a group has to reset its favorites first.
constexpr std::string_view kSelectFavorites =
    "SELECT id, type, content, file_id, group_id, created_at, updated_at FROM favorites ";
constexpr std::string_view kSelectGroups = "SELECT id, name, created_at, updated_at FROM groups ";

// Favorites and groups take their creation time from "createdAt" only, never "timestamp".
std::int64_t created_at_of(const Json& record, std::int64_t now) {
  return json_i64(record, "createdAt").value_or(now);
}

std::int64_t updated_at_of(const Json& record, std::int64_t created_at) {
  // The fallback is the creation time, not the current time: an object with only "createdAt" 1000
  // gets 1000 for both, and one with neither gets `now` for both.
  return json_i64(record, "updatedAt").value_or(created_at);
}

Status store_favorite(Connection& db, const Json& favorite, std::int64_t now) {
  const std::int64_t created_at = created_at_of(favorite, now);
  // REPLACE drops the old row, so nothing of it survives: fields missing from the object take the
  // defaults below, and a missing "fileId" is stored as NULL.
  return db.execute(
      "INSERT OR REPLACE INTO favorites (id, type, content, file_id, group_id, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      json_text_or(favorite, "id", ""), json_text_or(favorite, "type", "text"),
      json_text_or(favorite, "content", ""), json_text(favorite, "fileId"),
      json_text_or(favorite, "groupId", ""), created_at, updated_at_of(favorite, created_at));
}

// Replaces by id only. INSERT OR REPLACE would also resolve a clash on the unique name by
// deleting the other group, leaving its favorites pointing at an id that no longer exists.
Status store_group(Connection& db, const Json& group, std::int64_t now) {
  const std::int64_t created_at = created_at_of(group, now);
  // Unlike upsert_device, this overwrites created_at on a conflict, so an object without
  // "createdAt" gives an existing group a new creation time.
  return db.execute(
      "INSERT INTO groups (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, created_at = excluded.created_at, "
      "updated_at = excluded.updated_at",
      json_text_or(group, "id", ""), json_text_or(group, "name", ""), created_at,
      updated_at_of(group, created_at));
}

}  // namespace

// Must return every column that store_favorite writes. update_favorite stores the mapped record as
// a whole, so a column left out here would fall back to its default on each patch.
Result<Json> favorite_row_to_json(const Statement& stmt) {
  RowReader row(stmt);
  Json record = Json::object();
  record["id"] = row.text(0);
  record["type"] = row.text(1);
  record["content"] = row.text(2);
  record["fileId"] = json_or_null(row.optional_text(3));
  record["groupId"] = row.text(4);
  record["createdAt"] = row.integer(5);
  record["updatedAt"] = row.integer(6);
  if (!row.ok()) return row.failure();
  return record;
}

Result<Json> group_row_to_json(const Statement& stmt) {
  RowReader row(stmt);
  Json record = Json::object();
  record["id"] = row.text(0);
  record["name"] = row.text(1);
  record["createdAt"] = row.integer(2);
  record["updatedAt"] = row.integer(3);
  if (!row.ok()) return row.failure();
  return record;
}

Status upsert_favorite(Connection& db, const Json& favorite) {
  return store_favorite(db, favorite, now_millis());
}

Status update_favorite(Connection& db, std::string_view id, const Json& patch) {
  const std::int64_t now = now_millis();
  // The lambda borrows `db` and `now`, which is fine because it is used only within this call.
  return update_record(db.prepare(sql_text(kSelectFavorites, "WHERE id = ?1"), id),
                       favorite_row_to_json, id, patch,
                       [&](const Json& record) { return store_favorite(db, record, now); });
}

Result<Json> list_favorites(Connection& db) {
  return collect_records(db.prepare(sql_text(kSelectFavorites, "ORDER BY created_at DESC")),
                         favorite_row_to_json);
}

Status delete_favorite(Connection& db, std::string_view id) {
  return db.execute("DELETE FROM favorites WHERE id = ?1", id);
}

Status upsert_group(Connection& db, const Json& group) {
  return store_group(db, group, now_millis());
}

Status update_group(Connection& db, std::string_view id, const Json& patch) {
  const std::int64_t now = now_millis();
  // Renaming goes through store_group, so a patch with a name another group holds fails and leaves
  // both groups as they were.
  return update_record(db.prepare(sql_text(kSelectGroups, "WHERE id = ?1"), id), group_row_to_json,
                       id, patch, [&](const Json& record) { return store_group(db, record, now); });
}

Result<Json> list_groups(Connection& db) {
  return collect_records(db.prepare(sql_text(kSelectGroups, "ORDER BY created_at DESC")),
                         group_row_to_json);
}

Status delete_group(Connection& db, std::string_view id) {
  // The favorites are released first and a failure stops here; deleting the group first could
  // leave favorites pointing at a missing id. Their updated_at moves to now as well.
  auto ungrouped = db.execute(
      "UPDATE favorites SET group_id = '', updated_at = ?1 WHERE group_id = ?2", now_millis(), id);
  if (!ungrouped) return ungrouped;
  return db.execute("DELETE FROM groups WHERE id = ?1", id);
}

}  // namespace ombrelin::db
