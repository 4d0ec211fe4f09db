// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// Files to peers and the steering of running transfers: "send-file", "send-files",
// "send-f2f-files", "pause-transfer", "resume-transfer", "cancel-transfer" and
// "delete-device-files".
void add_transfer_channels(ChannelTable& table);

// The peer's port from an argument: a whole number from 0 to 65535, else the service port.
std::uint16_t transfer_port(const Json& given);

}  // namespace ombrelin::ipc
