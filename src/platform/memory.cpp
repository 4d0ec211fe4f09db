// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <malloc.h>

namespace ombrelin::platform {

void release_free_memory() {
  ::malloc_trim(0);
}

void map_blocks_from(std::size_t bytes) {
  // Setting the bound also turns off the allocator's own raising of it.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

}  // namespace ombrelin::platform
