// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "db/connection.h"
#include "state/json.h"

namespace ombrelin::db {

// Favorites and the named groups they are sorted into. Written from the web UI's camelCase
// objects, read back as FavoriteRecord and GroupRecord objects (see favorite_store.cpp). A
// favorite's "groupId" is a plain text: nothing checks that the group exists; "" is no group.

// Inserts or wholly replaces the favorite of the object's "id".
Status upsert_favorite(Connection& db, const Json& favorite);
// Merges `patch` into the stored record of `id` and stores it again; an unknown id writes nothing.
Status update_favorite(Connection& db, std::string_view id, const Json& patch);
// Every favorite, newest first.
Result<Json> list_favorites(Connection& db);
Status delete_favorite(Connection& db, std::string_view id);
Result<Json> favorite_row_to_json(const Statement& row);

// Inserts or wholly replaces the group of the object's "id". Group names are unique: a name that
// another group already has fails with the database's constraint error, and nothing changes.
Status upsert_group(Connection& db, const Json& group);
Status update_group(Connection& db, std::string_view id, const Json& patch);
Result<Json> list_groups(Connection& db);
// Ungroups the group's favorites, then removes the group.
Status delete_group(Connection& db, std::string_view id);
Result<Json> group_row_to_json(const Statement& row);

}  // namespace ombrelin::db
