// SPDX-License-Identifier: MIT
#include "tray/tray_state.h"

#include "config/build_config.h"
#include "discovery/device_info.h"
#include "os/system_facts.h"
#include "state/text.h"

namespace ombrelin::tray {
namespace {

// Chooses a display name from a stored setting, with fallbacks when the setting says nothing:
// resolve_device_name replaces default names, while tray_title strips outer quotes first. For
// "Ana" in quotes, the first other character is at 1 and the last at 3, giving length 3; quotes
// alone give an empty view, which tray_title treats as absent.
std::string_view trim_quotes(std::string_view text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string resolve_device_name(std::string_view stored_name) {
  const std::string_view name = trim(stored_name);
  if (name.empty() || name == "我的电脑" || name == "My Device") {
    return discovery::computer_name();
  }
  return std::string(name);
}

std::string tray_title(const std::optional<std::string>& stored_name) {
  if (stored_name) {
    const std::string_view unquoted = trim_quotes(*stored_name);
    if (!unquoted.empty()) return std::string(unquoted);
  }
  if (auto host = os::host_name(); host && !host->empty()) return utf8_lossy(*host);
  return std::string(build::kProductName);
}

}  // namespace ombrelin::tray
