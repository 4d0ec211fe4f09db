// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The chat pop-up, chat search, image preview, device details, markdown editor and about windows,
// and "open-link-preview".
void add_secondary_window_channels(ChannelTable& table);

// Posts the start message into the window of `options.label` and brings it forward when it is
// open; creates it with the message as its start message otherwise.
Status open_or_reuse_window(shell::Shell& shell, shell::WindowOptions options,
                            const Json& start_message);

}  // namespace ombrelin::ipc
