// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

namespace ombrelin::db {

// The preferred MIME type of a file extension (without its dot), ignoring case; nothing for an
// extension the table does not know.
std::optional<std::string_view> mime_type_for_extension(std::string_view extension);

}  // namespace ombrelin::db
