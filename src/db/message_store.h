// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string_view>

#include "db/connection.h"
#include "state/json.h"

namespace ombrelin::db {

// The chat history. Messages are written from the web UI's camelCase objects and read back as
// ChatMessageRecord objects joined with their file (see message_store.cpp).

// Inserts or wholly replaces the message of the object's "id". A message of type "file" with a
// non-empty "filePath" first gets its files row, whose id becomes its file id.
Status upsert_message(Connection& db, const Json& message);
// Each in order in one transaction, stopping at the first failure; those stored before it are
// committed all the same.
Status upsert_messages(Connection& db, std::span<const Json> messages);
// Merges `patch` into the stored record of `id` and stores it again; an unknown id writes nothing.
// The file row is touched only when the patch carries "filePath".
Status update_message(Connection& db, std::string_view id, const Json& patch);

// Every message, grouped by device id: {deviceId: [record, ...]}, oldest first.
Result<Json> list_messages(Connection& db);
// The messages of one device, oldest first.
Result<Json> list_device_messages(Connection& db, std::string_view device_id);

Status delete_message(Connection& db, std::string_view id);
Status clear_messages(Connection& db);
Status clear_device_messages(Connection& db, std::string_view device_id);

// One row of the joined message select as its ChatMessageRecord.
Result<Json> message_row_to_json(const Statement& row);

}  // namespace ombrelin::db
