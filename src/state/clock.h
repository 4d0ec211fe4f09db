// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>

namespace ombrelin {

// Milliseconds since the Unix epoch, remainder dropped; 0 while the clock stands before 1970.
inline std::int64_t millis_since_epoch(std::chrono::system_clock::time_point at) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

inline std::int64_t now_millis() {
  return millis_since_epoch(std::chrono::system_clock::now());
}

}  // namespace ombrelin
