// SPDX-License-Identifier: MIT
#include "os/memory.h"

#include <malloc.h>

namespace ombrelin::os {
namespace {

constexpr int kOwnMappingFrom = 32 << 20;  // the largest bound the allocator accepts
constexpr int kShrinkFrom = 64 << 20;

}  // namespace

void release_free_memory() {
  ::malloc_trim(0);
}

void reuse_large_blocks() {
  (void)::mallopt(M_ARENA_MAX, 1);
  (void)::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  (void)::mallopt(M_TRIM_THRESHOLD, kShrinkFrom);
}

}  // namespace ombrelin::os
