// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/guarded.h"
#include "state/json.h"

namespace ombrelin::tray {

// What the tray shows: the title item and the devices the web UI last sent.
struct TrayState {
  std::string device_name;
  std::vector<Json> devices;
};

// Registered with the shell as one value behind its own lock.
using SharedTrayState = Guarded<TrayState>;

// The device name to announce for a stored name: trimmed; the empty text and the two default
// names give the computer's name.
std::string resolve_device_name(std::string_view stored_name);

// The tray's title: the stored device name without its surrounding double quotes; when that is
// absent or empty, the host name, else the product name.
std::string tray_title(const std::optional<std::string>& stored_name);

}  // namespace ombrelin::tray
