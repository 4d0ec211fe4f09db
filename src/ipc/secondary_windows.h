// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The chat pop-up, chat search, image preview, device details, markdown editor and about windows,
// and "open-link-preview".
void add_secondary_window_channels(ChannelTable& table);

// The script that posts `message_json` to the page itself.
std::string post_message_script(std::string_view message_json);

// Posts the start message into the window of `options.label` and brings it forward when it is
// open; creates it with a script that posts the message once the page has loaded otherwise.
Status open_or_reuse_window(shell::Shell& shell, shell::WindowOptions options,
                            const Json& start_message);

}  // namespace ombrelin::ipc
