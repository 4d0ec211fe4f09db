// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The program's version, the own device, the reset of all stored data, and the channels the
// pages call that answer a fixed reply.
void add_info_channels(ChannelTable& table);

// The statements that drop every table of the schema.
std::string drop_all_tables_sql();

}  // namespace ombrelin::ipc
