// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace ombrelin::platform {

// The id the system gave this process.
std::uint32_t process_id();

}  // namespace ombrelin::platform
