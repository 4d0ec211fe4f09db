// SPDX-License-Identifier: MIT
#include "app/app_config.h"

#include "config/build_config.h"

namespace ombrelin::app {
namespace {

// Created hidden: the page shows it once it has loaded. On Linux it keeps the window manager's
// frame; elsewhere start-up turns the decorations off, as the page draws its own title bar.
shell::WindowOptions main_window() {
  shell::WindowOptions window;
  window.label = "main";
  window.page = "index.html";
  window.title = std::string(build::kProductName);
  window.width = 900;
  window.height = 670;
  window.min_width = 850;
  window.min_height = 600;
  window.visible = false;
  window.decorations = true;
  window.resizable = true;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.always_on_top = false;
  window.focused = true;
  window.skip_taskbar = false;
  window.shadow = true;
  window.transparent = false;
  window.file_drop = true;
  return window;
}

// The shell facilities the page-side shell module offers. The pages reach windows, the
// clipboard, start-up and quitting only through the program's own channels.
std::vector<std::string_view> page_commands() {
  return {
      "emit",
      "emit_to",
      "dialog_open",
      "dialog_save",
      "dialog_message",
      "opener_open_url",
      "opener_reveal",
      "notify",
      "window_is_focused",
      "process_restart",
      "updater_check",
      "updater_download",
      "updater_install",
  };
}

}  // namespace

AppConfig generated_context() {
  return AppConfig{
      .product_name = build::kProductName,
      .package_name = build::kPackageName,
      .identifier = build::kAppIdentifier,
      .version = build::kAppVersion,
      .windows = {main_window()},
      .updater = {.endpoint = build::kUpdateEndpoint, .public_key = build::kUpdatePublicKey},
      .page_commands = page_commands()};
}

}  // namespace ombrelin::app
