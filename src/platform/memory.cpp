// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <malloc.h>

namespace ombrelin::platform {

void release_free_memory() {
  ::malloc_trim(0);
}

}  // namespace ombrelin::platform
