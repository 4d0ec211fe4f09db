// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

#include "shell/shell.h"
#include "shell/shown_files.h"

namespace ombrelin::app {

// What the shells may show the pages of this machine's files: the storage folder, the program's
// temporary files (names beginning with "ombrelin" in the system's temporary folder), the files
// the records name; never anything in the data folder. Read from the state `shell` manages, at
// each request.
void connect_shown_files(shell::ShownFiles& files, shell::Shell& shell,
                         std::filesystem::path data_dir);

// Whether `path` is one of the program's temporary files: its first part below `temp_dir` begins
// with "ombrelin".
bool is_program_temp_file(const std::filesystem::path& path,
                          const std::filesystem::path& temp_dir);

}  // namespace ombrelin::app
