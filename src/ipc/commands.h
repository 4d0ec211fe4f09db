// SPDX-License-Identifier: MIT
#pragma once

#include "platform/shell.h"

namespace ombrelin::ipc {

// The program's command handler: "ipc_invoke" and "ipc_send", each with the named arguments
// "channel" (a string) and "args" (an array). Every call runs on a thread of its own, so a slow
// channel never holds up the shell or another call.
void handle_command(platform::Shell& shell, platform::CommandCall call,
                    platform::CommandReply reply);

}  // namespace ombrelin::ipc
