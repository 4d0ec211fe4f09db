// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/result.h"

namespace ombrelin::os {

// Moves a file to the desktop's trash (the XDG trash of its volume), through GIO.
Status move_to_trash(const std::filesystem::path& path);

// Shows the folder that holds `path` with the item selected: the desktop's file manager over its
// FileManager1 D-Bus interface (which the bus starts when it is not running yet), else xdg-open
// of the folder. Nothing is verified about the path.
Status reveal_in_folder(const std::filesystem::path& path);

// Opens a path with the desktop's default handler. A file that would run a program when opened
// (an executable file or a .desktop entry) is revealed in its folder instead.
Status open_with_default(const std::filesystem::path& path);

// Whether opening `path` could run it: a regular file with an execute bit, or a .desktop entry.
bool would_run_when_opened(const std::filesystem::path& path);

// Starts a program with an argument vector, without waiting and without a shell.
Status spawn_detached_program(const std::vector<std::string>& argv);

}  // namespace ombrelin::os
