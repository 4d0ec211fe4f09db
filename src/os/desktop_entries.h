// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/result.h"

namespace ombrelin::os {

// What a .desktop entry that starts this program says.
struct LaunchEntry {
  std::string name;      // shown in menus and on the desktop
  std::string comment;   // one line about the program
  std::string icon;      // an icon name of the theme
  std::filesystem::path program;
  std::string arguments;  // after the program on the Exec line, e.g. "--minimized"
};

// The text of a Type=Application entry; the program path is quoted for the Exec line.
std::string desktop_entry_text(const LaunchEntry& entry);

// The user's desktop folder: XDG_DESKTOP_DIR, else the "XDG_DESKTOP_DIR" line of
// ~/.config/user-dirs.dirs, else ~/Desktop.
std::optional<std::filesystem::path> desktop_dir();

// ~/.config/autostart (XDG_CONFIG_HOME when set).
std::optional<std::filesystem::path> autostart_dir();

// Writes `text` to `file` through a temporary file and a rename, creating the folder; an entry
// on the desktop is marked executable, as desktops want before they trust it.
Status write_desktop_entry(const std::filesystem::path& file, std::string_view text,
                           bool executable);

}  // namespace ombrelin::os
