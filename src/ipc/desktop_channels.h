// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string_view>

#include "ipc/dispatch.h"
#include "os/firewall.h"

namespace ombrelin::ipc {

// The program in the desktop: the firewall's rule for the peer service's port, the shortcut on
// the desktop, start at login, notifications; and the surroundings the pages show: the Wi-Fi
// network and the system's language.
void add_desktop_channels(ChannelTable& table);

// The runner of the firewall's programs, as managed state; the system's when none is registered.
struct DesktopCommandRunner {
  os::CommandRunner run;
};

// What the desktop entries are called, in the order they are looked for.
inline constexpr std::array<std::string_view, 2> kShortcutNames = {"Ombrelin.desktop",
                                                                   "ombrelin.desktop"};
inline constexpr std::string_view kAutostartName = "ombrelin.desktop";
inline constexpr std::string_view kNoWifiName = "以太网";

}  // namespace ombrelin::ipc
