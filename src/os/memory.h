// SPDX-License-Identifier: MIT
#pragma once

namespace ombrelin::os {

// Hands memory the allocator keeps after large frees back to the system, so that a burst of
// large request bodies does not leave the process's resident size at its peak.
void release_free_memory();

// Large blocks (request bodies of up to 20 MiB) come from one heap that freeing does not shrink:
// a buffer freed by one request serves the next without being mapped and faulted in again, which
// otherwise bounds how fast a file arrives. One heap, because release_free_memory can hand back
// all of its free memory, which it cannot for the tops of the per-thread heaps the allocator
// would otherwise add. Best called before threads start; the bounds then stay where they are set.
void reuse_large_blocks();

}  // namespace ombrelin::os
