// SPDX-License-Identifier: MIT
#pragma once

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The one-way channels of the desktop: window actions on the sender, the tray and language
// updates, links to open, the updater's fixed answers, the file drag and the log line.
void add_one_way_desktop_channels(ChannelTable& table);

}  // namespace ombrelin::ipc
