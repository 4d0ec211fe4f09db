// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The channels of ipc_send.
const ChannelTable& send_channels();

// Serves one ipc_send call: null when done or dropped, or the error text of a channel that fails.
// A name without a channel of its own is forwarded as an event when the forward rule takes it.
Result<Json> ipc_send(shell::Shell& shell, std::string_view window, AppState& state,
                      std::string_view channel, Args args);

// Whether the forward rule passes a channel of that name on as an event.
bool forwarded_as_event(std::string_view channel);

// Emits "on-external-file-share" with the paths as a JSON array of texts.
Status emit_external_file_share(shell::Shell& shell, const std::vector<std::string>& paths);

}  // namespace ombrelin::ipc
