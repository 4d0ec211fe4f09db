// SPDX-License-Identifier: MIT
#include "tray/tray_menu.h"

#include <array>

#include "db/settings.h"
#include "os/termination.h"
#include "state/app_state.h"

namespace ombrelin::tray {
namespace {

// Turns the tray state and the stored language into a menu, and turns clicks on that menu back
// into window calls and UI events. Item ids tie the two directions together: build_tray_menu
// writes "show", "quit", the view ids and prefixed device ids, and on_tray_menu_event tells them
// apart by the same texts. Labels are looked up by their Simplified Chinese source, so a source
// text must match its table row exactly to be translated.
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kDevicePrefix = "device_";
constexpr std::string_view kUnreadWord = "条未读";

struct Label {
  std::string_view source;
  std::string_view traditional;
  std::string_view english;
};

constexpr std::array<Label, 10> kLabels = {{
    {"条未读", "條未讀", "unread"},
    {"通过链接分享", "透過連結分享", "Share via Link"},
    {"我的收藏", "我的收藏", "My Favorites"},
    {"传输历史", "傳輸歷史", "Transfer History"},
    {"设备管理", "設備管理", "Device Management"},
    {"系统设置", "系統設置", "System Settings"},
    {"显示主窗口", "顯示主窗口", "Show Main Window"},
    {"退出Ombrelin", "退出Ombrelin", "Quit Ombrelin"},
    {"文件分享", "透過連結分享", "Share via Link"},
    {"关于Ombrelin", "關於Ombrelin", "About Ombrelin"},
}};

struct Action {
  std::string_view id;
  std::string_view label;
};

// The views the menu opens, in menu order; their ids are also their icon names.
constexpr std::array<Action, 5> kViewActions = {{
    {"share", "通过链接分享"},
    {"favorites", "我的收藏"},
    {"history", "传输历史"},
    {"devices", "设备管理"},
    {"settings", "系统设置"},
}};

shell::TrayMenuItem separator() {
  return shell::TrayMenuItem{.separator = true};
}

// A device that is not an object, a missing key and a value of another type all give the fallback;
// an empty string that is present is kept.
std::string text_member(const Json& device, std::string_view key, std::string_view fallback) {
  if (device.is_object()) {
    const auto it = device.find(key);
    if (it != device.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// Whole numbers of 0 or more only; a fraction, a negative number or a text counts as none.
std::uint64_t unread_count(const Json& device) {
  if (!device.is_object()) return 0;
  const auto it = device.find("unreadCount");
  if (it == device.end()) return 0;
  // Tested before the signed case because is_number_integer also holds for unsigned values, and a
  // count beyond the int64 range would not survive the signed read.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto count = it->get<std::int64_t>();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
  }
  return 0;
}

shell::TrayMenuItem device_item(const Json& device, std::string_view language) {
  std::string label = text_member(device, "name", "Unknown");
  // A device "Phone" with 3 unread becomes "Phone  [3 unread]" in "en"; with 0 the name stands
  // alone.
  if (const std::uint64_t unread = unread_count(device); unread > 0) {
    label +=
        "  [" + std::to_string(unread) + " " + translate_tray_label(kUnreadWord, language) + "]";
  }
  // Only the exact text "online" gives the online icon; a missing or different status shows as
  // offline.
  const bool online = text_member(device, "status", "") == "online";
  return shell::TrayMenuItem{
      .id = std::string(kDevicePrefix) + text_member(device, "id", ""),
      .text = std::move(label),
      .icon = std::string(online ? kIconOnline : kIconOffline),
  };
}

// Removes every quote at both ends, so "en" in quotes gives en, and a text of quotes alone ends up
// empty. The result points into the argument, which must outlive it.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '"')
    text.remove_suffix(1);
  return text;
}

void show_and_focus_main(shell::Shell& shell) {
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

bool is_view_action(std::string_view id) {
  for (const Action& action : kViewActions) {
    if (action.id == id) return true;
  }
  return false;
}

}  // namespace

std::string translate_tray_label(std::string_view source, std::string_view language) {
  if (language != "en" && language != "zh-TW") return std::string(source);
  for (const Label& label : kLabels) {
    if (label.source == source) {
      return std::string(language == "en" ? label.english : label.traditional);
    }
  }
  return std::string(source);
}

shell::TrayMenu build_tray_menu(const TrayState& state, std::string_view language) {
  shell::TrayMenu menu;
  menu.push_back({.id = "title", .text = state.device_name, .enabled = false});
  menu.push_back(separator());
  // With 10 devices, indices 0 to 7 are listed.
  for (std::size_t i = 0; i < state.devices.size() && i < kMaxTrayDevices; ++i)
    menu.push_back(device_item(state.devices[i], language));
  // Skipped without devices, since the separator after the title would otherwise be followed
  // directly by another.
  if (!state.devices.empty()) menu.push_back(separator());
  for (const Action& action : kViewActions) {
    menu.push_back({.id = std::string(action.id),
                    .text = translate_tray_label(action.label, language),
                    .icon = std::string(action.id)});
  }
  menu.push_back(separator());
  menu.push_back({.id = "show",
                  .text = translate_tray_label("显示主窗口", language),
                  .accelerator = "CmdOrCtrl+Shift+S",
                  .icon = "show"});
  menu.push_back(separator());
  menu.push_back(
      {.id = "quit", .text = translate_tray_label("退出Ombrelin", language), .icon = "quit"});
  return menu;
}

std::string tray_language(shell::Shell& shell) {
  const auto state = shell.state<AppState>();
  if (!state) return "zh-CN";
  // Stays empty when the database access fails, the read fails or no value is stored, so the
  // fallback at the end covers all three, and a value of nothing but quotes too.
  std::string language;
  (void)state->db.with([&](db::Connection& db) {
    auto stored = db::get_setting(db, "app-language-updated");
    if (stored && *stored) language = std::string(strip_quotes(**stored));
  });
  return language.empty() ? "zh-CN" : language;
}

void refresh_tray(shell::Shell& shell) {
  const auto tray_state = shell.state<SharedTrayState>();
  if (!tray_state) return;
  (void)tray_state->with([&](TrayState& state) {
    // The language lookup and the menu change both run inside the tray state's guard, so the
    // devices cannot change between building the menu and setting it.
    const shell::TrayMenu menu = build_tray_menu(state, tray_language(shell));
    if (shell.has_tray()) (void)shell.set_tray_menu(menu);
  });
}

void on_tray_left_click(shell::Shell& shell) {
  if (!shell.has_window(kMainWindow)) return;
  const auto visible = shell.is_window_visible(kMainWindow);
  // When the visibility cannot be determined, the window is shown rather than hidden.
  if (visible && *visible) {
    (void)shell.hide_window(kMainWindow);
  } else {
    show_and_focus_main(shell);
  }
}

void on_tray_menu_event(shell::Shell& shell, std::string_view item_id) {
  if (item_id == "quit") {
    // Set before the exit is requested, so that whatever the request sets off already sees it. If
    // the shell refuses the request, the process is ended directly.
    QUITTING = true;
    if (!shell.request_exit(0)) os::end_process(0);
    return;
  }
  if (item_id == "show") {
    show_and_focus_main(shell);
    return;
  }
  // The underscore in the prefix keeps the view id "devices" out of this branch.
  if (item_id.starts_with(kDevicePrefix)) {
    std::string_view device_id = item_id;
    // Strips each leading prefix, not just the one device_item added: "device_device_7" is emitted
    // as "7".
    while (device_id.starts_with(kDevicePrefix))
      device_id.remove_prefix(kDevicePrefix.size());
    (void)shell.emit("tray-open-chat", Json(std::string(device_id)));
    show_and_focus_main(shell);
    return;
  }
  // Other ids, such as "title", fall through without effect.
  if (is_view_action(item_id)) {
    (void)shell.emit("tray-action", Json(std::string(item_id)));
    show_and_focus_main(shell);
  }
}

}  // namespace ombrelin::tray
