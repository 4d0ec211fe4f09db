// SPDX-License-Identifier: MIT
#pragma once

#include "shell/shell.h"

namespace ombrelin::ipc {

// The program's command handler: "ipc_invoke" and "ipc_send", each with the named arguments
// "channel" (a string) and "args" (an array). Every call runs on a worker of the blocking pool,
// which grows while all its workers are busy, so a slow channel never holds up the shell or
// another call.
void handle_command(shell::Shell& shell, shell::CommandCall call, shell::CommandReply reply);

}  // namespace ombrelin::ipc
