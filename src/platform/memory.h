// SPDX-License-Identifier: MIT
#pragma once

namespace ombrelin::platform {

// Hands memory the allocator keeps after large frees back to the system, so that a burst of
// large request bodies does not leave the process's resident size at its peak.
void release_free_memory();

}  // namespace ombrelin::platform
