// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/headless/page_routes.h"
#include "shell/shell.h"
#include "shell/shown_files.h"
#include "shell/update_service.h"
#include "state/result.h"

namespace ombrelin::shell {

// The built pages by path ("/index.html", "/assets/..."); nothing for a path that is not there.
using PageAssetSource = std::function<std::optional<PageAsset>(std::string_view path)>;

struct GtkShellConfig {
  // Created in this order before the setup handler runs.
  std::vector<WindowOptions> windows;
  // Holds the pages' browser storage and the tray's icon.
  std::filesystem::path data_dir;
  PageAssetSource assets;
  // Where the local bridge listens (tests and tools); none: no bridge.
  std::optional<std::filesystem::path> bridge_socket;
  // The program's own arguments, to start it again on a restart request.
  std::optional<std::vector<std::string>> restart_args;
  // The shell commands the pages may call besides "ipc_invoke" and "ipc_send".
  std::set<std::string, std::less<>> page_commands;
  // The application identifier: names the tray icon and the launcher entry of the badge.
  std::string app_id;
  // The local files the file scheme may serve; none without it. Dialog answers are noted as
  // picked.
  std::shared_ptr<ShownFiles> shown_files;
  // The updater behind "updater_check", "updater_download" and "updater_install"; without it
  // there is never an update.
  std::shared_ptr<UpdateService> updates;
};

// Whether this process can open a display (the X11 backend is forced).
bool display_present();

// The GTK and WebKitGTK shell: real windows, the tray through AppIndicator. Fails when no X11
// display can be opened. Create it, and run it, on the thread that will be the main thread.
Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellConfig config, ShellHandlers handlers);

}  // namespace ombrelin::shell
