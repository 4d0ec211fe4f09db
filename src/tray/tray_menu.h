// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"
#include "tray/tray_state.h"

namespace ombrelin::tray {

// The tray's own icon names, drawn by each shell in its own way.
inline constexpr std::string_view kIconOnline = "online";
inline constexpr std::string_view kIconOffline = "offline";

// At most this many devices are listed; later ones are left out.
inline constexpr std::size_t kMaxTrayDevices = 8;

// The label in the menu's language: "en" and "zh-TW" have their own column, every other code (and
// a text the table lacks) keeps the Simplified Chinese source.
std::string translate_tray_label(std::string_view source, std::string_view language);

// The menu for `state` in `language`, rebuilt whole: title, devices, the five views, show, quit.
shell::TrayMenu build_tray_menu(const TrayState& state, std::string_view language);

// The stored menu language without its surrounding double quotes; "zh-CN" when there is none or
// it cannot be read.
std::string tray_language(shell::Shell& shell);

// Rebuilds the menu from the registered TrayState and puts it on the tray. Nothing happens without
// a registered, unpoisoned TrayState; a failing change keeps the menu that is there.
void refresh_tray(shell::Shell& shell);

// Handlers of the tray icon, on the main thread.
void on_tray_left_click(shell::Shell& shell);
void on_tray_menu_event(shell::Shell& shell, std::string_view item_id);

}  // namespace ombrelin::tray
