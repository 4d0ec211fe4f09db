// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrelin::os {

// The name of the Wi-Fi network a wireless device is connected to, asked of NetworkManager over
// the system bus; nothing without NetworkManager, a wireless device or a connection.
std::optional<std::string> wifi_network_name();

// The locale the user's messages follow: the first set one of LC_ALL, LC_MESSAGES and LANG; empty
// when none is.
std::string messages_locale();

// The pages' language for a locale text: "zh-TW" for Traditional Chinese, "zh-CN" for other
// Chinese, else "en".
std::string ui_language_for_locale(std::string_view locale);

}  // namespace ombrelin::os
