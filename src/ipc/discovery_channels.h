// SPDX-License-Identifier: MIT
#pragma once

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// "start-lan-scan": a scan on the user's request, reconciled like a background one.
void add_discovery_channels(ChannelTable& table);

}  // namespace ombrelin::ipc
