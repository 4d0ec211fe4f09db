// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "platform/shell.h"
#include "state/result.h"

namespace ombrelin::ipc {

// Whether the desktop may be asked to open `address`: an absolute http: or https: address with a
// host, or a mailto: address, without white space or control characters. Anything else (a file
// path, file:, javascript:, a custom scheme that starts a program) is refused.
bool is_openable_address(std::string_view address);

// Opens the address in the default browser or mail program; a refused address is logged and fails.
Status open_external_address(platform::Shell& shell, std::string_view address);

}  // namespace ombrelin::ipc
