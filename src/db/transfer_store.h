// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "state/json.h"

namespace ombrelin::db {

// The transfer history and the texts of text transfers. Transfers are written from the web UI's
// camelCase objects and read back as TransferRecord objects joined with their text and file (see
// transfer_store.cpp).

// The id of the texts row holding `content` ("txt_" + hex SHA-256 of it), inserting the row when
// it is not there yet; equal texts share one row.
Result<std::string> ensure_text_record(Connection& db, std::string_view content);

// Inserts or wholly replaces the transfer of the object's "id".
Status upsert_transfer(Connection& db, const Json& transfer);
// Merges `patch` into the stored record of `id` and stores it again; an unknown id writes nothing.
Status update_transfer(Connection& db, std::string_view id, const Json& patch);
// Every transfer, newest first.
Result<Json> list_transfers(Connection& db);

// These remove transfer rows only, never their texts or files.
Status delete_transfer(Connection& db, std::string_view id);
Status clear_transfers(Connection& db);
Status clear_device_transfers(Connection& db, std::string_view device_id);
// Removes the transfers whose status is "completed" or "failed".
Status clear_completed_transfers(Connection& db);

// One row of the joined transfer select as its TransferRecord.
Result<Json> transfer_row_to_json(const Statement& row);

// The first `count` characters (Unicode scalar values) of a UTF-8 text; an invalid sequence is
// one character, given as U+FFFD.
std::string take_chars(std::string_view text, std::size_t count);
std::string append_ellipsis(std::string_view text);
// A name or text as a list shows it: at most 100 characters, else its first 100 and "...".
std::string preview_text(std::string_view text);

}  // namespace ombrelin::db
