// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace ombrelin::os {

// Whether the desktop may be asked to open `address`: an absolute http: or https: address with a
// host, or a mailto: address, without white space or control characters. Anything else (a file
// path, file:, javascript:, a custom scheme that starts a program) is refused.
bool is_openable_address(std::string_view address);

}  // namespace ombrelin::os
