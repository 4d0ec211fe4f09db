// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The "db:" channels: the pages' read and write access to key/value settings, bound devices, chat
// history, transfers with their texts and files, favorites and groups, and the one-call import of
// the pages' older browser-stored data. Each holds `AppState.db` for the whole of its work.
void add_stored_data_channels(ChannelTable& table);

// Sets the own device name from a stored "deviceName" text (the empty text for none), under its
// write lock; a poisoned lock is the failure.
Status set_own_device_name(AppState& state, std::string_view stored_name);

}  // namespace ombrelin::ipc
