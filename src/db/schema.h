// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string_view>

#include "db/connection.h"

namespace ombrelin::db {

// Every table of the schema, in creation order; a reset drops exactly these.
inline constexpr std::array<std::string_view, 13> kSchemaTables = {
    "schema_version",  "devices",       "files",      "messages", "texts",
    "transfers",       "favorites",     "groups",     "settings", "shared_files",
    "download_tokens", "identity_keys", "device_keys"};

// Creates what is missing of the schema and writes the version row once. Safe on every start.
Status init_schema(Connection& db);

}  // namespace ombrelin::db
