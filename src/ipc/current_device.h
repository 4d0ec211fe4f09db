// SPDX-License-Identifier: MIT
#pragma once

#include "discovery/local_address.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::ipc {

// The own device as the pages and peers are told about it: id, names, model, type, platform,
// addresses, port, the time now and the program's version. Reads the stored "deviceName" under
// `AppState.db`; fails with the poisoned-lock text or the read's error.
Result<Json> current_device_info(
    AppState& state, const discovery::AddressFacts& facts = discovery::system_address_facts());

}  // namespace ombrelin::ipc
