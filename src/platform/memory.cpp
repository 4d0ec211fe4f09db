// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <malloc.h>

namespace ombrelin::platform {

// Tunes glibc's malloc: one call returns free memory at once, the other fixes the bounds it works
// by.
void release_free_memory() {
  ::malloc_trim(0);
}

void keep_blocks_below(std::size_t bytes) {
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes * 2));
}

}  // namespace ombrelin::platform
