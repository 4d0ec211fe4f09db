// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "shell/shell.h"
#include "state/result.h"

namespace ombrelin::ipc {

// Opens the address in the default browser or mail program; a refused address is logged and fails.
Status open_external_address(shell::Shell& shell, std::string_view address);

}  // namespace ombrelin::ipc
