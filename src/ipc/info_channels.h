// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The program's version, the own device, the reset of all stored data, and the channels the
// pages call that answer a fixed reply.
void add_info_channels(ChannelTable& table);

// How the program starts its own process again at once, for a reset whose restart request the
// shell cannot take (its loop has ended); registered as managed state at start-up. `restart`
// returns only when the new run could not be started.
struct ProcessRestart {
  std::function<Status()> restart;
};

// The statements that drop every table of the schema.
std::string drop_all_tables_sql();

}  // namespace ombrelin::ipc
