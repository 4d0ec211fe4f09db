// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace ombrelin::platform {

// Hands memory the allocator keeps after large frees back to the system, so that a burst of
// large request bodies does not leave the process's resident size at its peak.
void release_free_memory();

// Blocks smaller than `bytes` come from the allocator's heaps, and freeing them never shrinks a
// heap by itself: memory freed by one large request serves the next one without being mapped and
// faulted in again, and only release_free_memory hands it back. Setting the bounds also stops the
// allocator from moving them as large blocks come and go.
void keep_blocks_below(std::size_t bytes);

}  // namespace ombrelin::platform
