// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace ombrelin::platform {

// Hands memory the allocator keeps after large frees back to the system, so that a burst of
// large request bodies does not leave the process's resident size at its peak.
void release_free_memory();

// Makes every block of at least `bytes` its own mapping, given back to the system when it is
// freed, instead of letting the allocator raise that bound as large blocks come and go and then
// keep them (request bodies of up to 20 MiB would otherwise stay resident after they are gone).
void map_blocks_from(std::size_t bytes);

}  // namespace ombrelin::platform
