// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <unistd.h>

namespace ombrelin::platform {

// Casts the id from getpid, which is positive, to unsigned 32 bits.
std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace ombrelin::platform
