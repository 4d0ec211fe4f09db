// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

inline constexpr std::string_view kFloatWidget = "floatWidget";
// How long the page's closing animation may run before the window goes.
inline constexpr auto kFloatWidgetCloseDelay = std::chrono::milliseconds(320);

// Opening, closing, resizing, placing and theming the float widget.
void add_float_widget_channels(ChannelTable& table);

// Where a new widget goes, in logical pixels: the given spot, else the saved one, else the default
// spot of the primary monitor's work area; kept inside that work area when it can be read.
struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};
LogicalPoint float_widget_position(const std::optional<LogicalPoint>& given,
                                   const std::optional<LogicalPoint>& saved,
                                   const std::optional<shell::Monitor>& primary);

// The script a new widget runs before its page's own, for `theme`; the theme message follows as
// its start message.
std::string float_widget_init_script(std::string_view theme);

}  // namespace ombrelin::ipc
