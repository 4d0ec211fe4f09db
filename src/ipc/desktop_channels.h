// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>
#include <string_view>

#include "ipc/dispatch.h"
#include "os/firewall.h"

namespace ombrelin::ipc {

// The program in the desktop: the firewall's rule for the peer service's port, the shortcut on
// the desktop, start at login, notifications; and the surroundings the pages show: the Wi-Fi
// network and the system's language.
void add_desktop_channels(ChannelTable& table);

// The desktop's programs, as managed state; the system's when none is registered. `run` runs one
// to its end (the firewall's programs, gio); `start` starts one without waiting (settings panels)
// and is `run` when empty, so that a test that injects `run` alone never starts anything for
// real.
struct DesktopCommandRunner {
  os::CommandRunner run;
  os::CommandRunner start;
  std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf";
};

// The programs that open the notification settings of the desktop named by
// XDG_CURRENT_DESKTOP (a list separated by ":"), in the order they are tried; none for a
// desktop this program does not know.
std::vector<std::vector<std::string>> notification_settings_programs(std::string_view desktops);

// What the desktop entries are called, in the order they are looked for.
inline constexpr std::array<std::string_view, 2> kShortcutNames = {"Ombrelin.desktop",
                                                                   "ombrelin.desktop"};
inline constexpr std::string_view kAutostartName = "ombrelin.desktop";
inline constexpr std::string_view kNoWifiName = "以太网";

}  // namespace ombrelin::ipc
