// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "state/clock.h"
#include "state/json.h"

namespace ombrelin::db {

// One files row per local path. Both upserts find a row by its path first, so a row keeps the id
// it was created with, whichever of them created it. `now` is the time of the caller's call.

// The file of a chat message or share link: trusts the caller's name and size and marks the file
// present. A new row gets "file_" + now + "_" + process id + "_" + a per-process sequence number.
Result<std::string> upsert_file_by_path(Connection& db, std::string_view path,
                                        std::string_view name,
                                        std::optional<std::string_view> mime_type,
                                        std::int64_t size, std::int64_t now = now_millis());

// The file of a transfer: size and presence come from the file system when the file is there,
// and the row's type (image, video, audio, file) from the MIME type. A new row gets "file_" + the
// hex SHA-256 of the path.
Result<std::string> upsert_file_record(Connection& db, std::string_view path,
                                       std::optional<std::string_view> name,
                                       std::optional<std::string_view> mime_type,
                                       std::optional<std::int64_t> size,
                                       std::int64_t now = now_millis());

// Media details the web UI learned about a file, by its "path": each of "name", "type",
// "mimeType", "size", "width", "height", "durationMs", "thumbnailPath" and "present" that is given
// with its type replaces the stored value; the others stay.
Status update_file_by_path(Connection& db, const Json& details, std::int64_t now = now_millis());

// Whether a files row names `path` as its file or its thumbnail.
Result<bool> file_recorded(Connection& db, std::string_view path);

// Whether a chat message or a transfer names exactly `path` as its file (a share link or a
// favorite does not count).
Result<bool> path_of_message_or_transfer(Connection& db, std::string_view path);

// The paths of the files that chat messages or transfers record as received from the device.
Result<std::vector<std::string>> received_file_paths(Connection& db, std::string_view device_id);

// The id a new row of `path` gets from upsert_file_record.
std::string file_id_for_path(std::string_view path);

}  // namespace ombrelin::db
