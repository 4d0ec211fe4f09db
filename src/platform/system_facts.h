// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrelin::platform {

// The computer's host name as the system reports it, invalid UTF-8 replaced; nothing when the
// system cannot tell.
std::optional<std::string> host_name();

// The operating system's name as the program announces it.
inline constexpr std::string_view kOsName = "Linux";

// The computer's name: the host name, else "Linux Device". Never fails.
std::string computer_name();

}  // namespace ombrelin::platform
