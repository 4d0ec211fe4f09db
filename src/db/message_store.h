// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One row of the joined message select as it is stored, read while the connection is held; its
// record is made from it once the connection is free again.
struct MessageRow {
  std::string id;
  std::string type;
  std::string content;
  std::string device_id;
  std::string device_name;
  std::string direction;
  std::optional<std::string> file_id;
  std::optional<std::string> transfer_id;
  std::optional<std::string> transfer_status;
  std::optional<std::string> send_status;
  std::optional<std::string> error;
  std::int64_t auto_destruct = 0;
  std::optional<std::int64_t> auto_destruct_seconds;
  std::optional<std::int64_t> auto_destruct_at;
  std::optional<std::string> link_meta;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> file_path;
  std::optional<std::string> file_name;
  std::optional<std::string> file_type;
  std::optional<std::string> file_mime;
  std::optional<std::int64_t> file_size;
  std::optional<std::int64_t> file_width;
  std::optional<std::int64_t> file_height;
  std::optional<std::int64_t> file_duration;
  std::optional<std::string> file_thumbnail;
  std::optional<std::int64_t> file_present;
};

// The rows of list_messages and list_device_messages, in their order; a row that breaks the column
// types fails the read.
Result<std::vector<MessageRow>> read_all_messages(Connection& db);
Result<std::vector<MessageRow>> read_device_messages(Connection& db, std::string_view device_id);
// The rows of list_messages limited to the newest `per_device` messages of each device (by time,
// the later stored first among equal times), in the same order.
Result<std::vector<MessageRow>> read_newest_messages(Connection& db, std::int64_t per_device);
// The replies made of those rows: the conversation map, and the list of one device.
Json messages_by_device(std::vector<MessageRow> rows);
Json message_list(std::vector<MessageRow> rows);

Status delete_message(Connection& db, std::string_view id);
Status clear_messages(Connection& db);
Status clear_device_messages(Connection& db, std::string_view device_id);

// One row of the joined message select as its ChatMessageRecord.
Result<Json> message_row_to_json(const Statement& row);
Result<MessageRow> read_message_row(const Statement& row);
Json message_record(MessageRow row);

}  // namespace ombrelin::db
