// SPDX-License-Identifier: MIT
#pragma once

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// Showing, focusing and placing windows, keeping one above the others, the unread badge of window
// "main" and the native theme. Most act on the calling window.
void add_window_channels(ChannelTable& table);

// Shows the calling window, then gives it the focus; null, or the shell's error text.
Result<Json> window_show(ChannelContext& context, Args& args);

}  // namespace ombrelin::ipc
