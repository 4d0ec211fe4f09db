// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace ombrelin::app {

// The updater's settings. The update service's address is build configuration; while it is
// empty every check answers that there is no update.
struct UpdaterConfig {
  std::string_view endpoint;
  std::string_view public_key;
};

// What the program is built with, in one place: its identity, the windows the shell creates
// before setup, the updater's settings and the shell commands the pages may call. The pages
// themselves are embedded in the program (web_assets/embedded_assets.h).
struct AppConfig {
  std::string_view product_name;
  std::string_view package_name;
  std::string_view identifier;  // also names the data folder
  std::string_view version;
  std::vector<shell::WindowOptions> windows;
  UpdaterConfig updater;
  // The shell's own commands a page may call, for every window; "ipc_invoke" and "ipc_send" are
  // always callable and not listed.
  std::vector<std::string_view> page_commands;
};

AppConfig generated_context();

}  // namespace ombrelin::app
