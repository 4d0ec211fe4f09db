// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>

#include "state/result.h"

namespace ombrelin::os {

// The user's home folder: HOME, else the password database.
std::optional<std::filesystem::path> home_dir();

// The per-user application data root: XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_home();

// The user's documents folder: XDG_DOCUMENTS_DIR, else ~/Documents.
std::optional<std::filesystem::path> documents_dir();

// The program's own data folder: the data root joined with the application identifier; when no
// data root can be found, HOME (else USERPROFILE, else ".") joined with ".ombrelin-qelvo".
std::filesystem::path app_data_dir();

// Creates `dir` with its missing ancestors; `dir` itself is made private to the user (0700), as
// it holds keys and chat history.
Status create_private_dir(const std::filesystem::path& dir);

// Makes an existing file readable and writable by the user only (0600), creating it when absent.
Status make_private_file(const std::filesystem::path& file);

}  // namespace ombrelin::os
