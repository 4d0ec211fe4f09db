// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/connection.h"
#include "state/json.h"

namespace ombrelin::db {

// Record objects come from the web UI as camelCase JSON. A key that is missing or holds another
// JSON type counts as absent, and a value that is not an object has every key absent. Texts,
// integers and booleans are read with json_text, json_i64 and json_bool (state/json.h).

// Any JSON number, as a double.
std::optional<double> json_number(const Json& object, std::string_view key);

// The text of `key`, else `fallback`.
std::string json_text_or(const Json& object, std::string_view key, std::string_view fallback);

// The creation time of a message or transfer: the key "createdAt" when present (whatever its
// type), else "timestamp"; the chosen key read as an integer, else `now`. A present "createdAt"
// that is no integer therefore gives `now` without looking at "timestamp".
std::int64_t created_at_with_timestamp(const Json& record, std::int64_t now);

// The stored value of an optional column as JSON: null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Shallow merge of an update: every member of `patch` replaces the member of that name in
// `target` (a null member is stored as null). Unless both are objects nothing changes.
void merge_json_patch(Json& target, Json patch);

// A JSON column read back: nothing when the text is not valid JSON.
std::optional<Json> parse_json_column(std::string_view text);

// The stored MIME type when there is one (even an empty one), else the preferred type of the
// file name's extension, else nothing.
std::optional<std::string> mime_or_guess(const std::optional<std::string>& stored_mime,
                                         const std::optional<std::string>& file_name);

// The file name of a path: its last component, ignoring trailing separators and "." components;
// nothing for a root, an empty path or a path ending in "..".
std::optional<std::string> last_path_component(std::string_view path);

// A joined file is missing when there is no file id, no file row matched (no path), or the row
// says the file was not present.
bool file_missing(const std::optional<std::string>& file_id,
                  const std::optional<std::string>& file_path,
                  std::optional<std::int64_t> file_present);

// Steps through every row of `stmt`, handing each to `visit` (a callable of the statement that
// returns a Status); the first failing step or visit ends the walk with its failure.
template <class Visit>
Status for_each_row(Statement& stmt, Visit&& visit) {
  while (true) {
    auto row = stmt.step();
    if (!row) return row.failure();
    if (!*row) return {};
    if (auto visited = visit(static_cast<const Statement&>(stmt)); !visited) return visited;
  }
}

// Every row mapped with `map_row` (a callable of the statement that gives a Result), in a
// `List` (a JSON array or a vector). The first row that fails to map fails the whole list.
template <class List, class MapRow>
Result<List> collect_rows(Result<Statement> stmt, MapRow&& map_row) {
  if (!stmt) return stmt.failure();
  List rows{};
  if constexpr (std::is_same_v<List, Json>) rows = Json::array();
  auto walked = for_each_row(*stmt, [&](const Statement& row) -> Status {
    auto mapped = map_row(row);
    if (!mapped) return mapped.failure();
    rows.push_back(std::move(*mapped));
    return {};
  });
  if (!walked) return walked.failure();
  return rows;
}

// Every row mapped to its record (`map_row` gives a Result<Json>), as a JSON array.
template <class MapRow>
Result<Json> collect_records(Result<Statement> stmt, MapRow&& map_row) {
  return collect_rows<Json>(std::move(stmt), std::forward<MapRow>(map_row));
}

// The first row mapped with `map_row` (a callable of the statement that returns a Result), or
// nothing when there is no row.
template <class MapRow>
auto first_row(Result<Statement> stmt, MapRow&& map_row)
    -> Result<std::optional<typename std::invoke_result_t<MapRow&, const Statement&>::value_type>> {
  using Value = typename std::invoke_result_t<MapRow&, const Statement&>::value_type;
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<Value>();
  auto value = map_row(static_cast<const Statement&>(*stmt));
  if (!value) return value.failure();
  return std::optional<Value>(std::move(*value));
}

// The count that a "SELECT COUNT(*) ..." statement gives.
template <class... Args>
Result<std::int64_t> select_count(Connection& db, std::string_view sql, const Args&... args) {
  auto count =
      first_row(db.prepare(sql, args...), [](const Statement& stmt) -> Result<std::int64_t> {
        RowReader reader(stmt);
        const std::int64_t value = reader.integer(0);
        if (!reader.ok()) return reader.failure();
        return value;
      });
  if (!count) return count.failure();
  return count->value_or(0);
}

// An update of a stored record: the record that `select` finds (read with `map_row`) gets a copy
// of `patch` merged in and is handed to `store` (a callable taking Json&, giving a Status). The id
// stays `id` whatever the patch says. No row: nothing is written and the update succeeds.
template <class MapRow, class Store>
Status update_record(Result<Statement> select, MapRow&& map_row, std::string_view id,
                     const Json& patch, Store&& store) {
  auto stored = first_row(std::move(select), map_row);
  if (!stored) return stored.failure();
  if (!*stored) return {};
  Json record = std::move(**stored);
  merge_json_patch(record, patch);
  record["id"] = std::string(id);
  return store(record);
}

// Stores each element with `store` (a callable of the element that gives a Status), in order and
// in one transaction, stopping at the first failure; those stored before it are committed all the
// same. An empty list writes nothing.
template <class Store>
Status store_all(Connection& db, std::span<const Json> elements, Store&& store) {
  if (elements.empty()) return {};
  return in_one_transaction(db, [&]() -> Status {
    for (const Json& element : elements) {
      if (auto stored = store(element); !stored) return stored;
    }
    return {};
  });
}

// A statement's fixed head with its condition or order.
inline std::string sql_text(std::string_view head, std::string_view rest) {
  return std::string(head) + std::string(rest);
}

}  // namespace ombrelin::db
