// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string_view>

#include "state/guarded.h"

namespace ombrelin::os {

// Keeps the system from sleeping while held. Holding can fail (no session manager to ask); the
// program then only records and reports the wish.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Whether the system now holds off sleep for us.
  virtual bool hold() = 0;
  virtual void release() = 0;
};

// Asks logind over the system bus for a sleep inhibitor lock, when there is a system bus.
std::unique_ptr<SleepInhibitor> make_logind_inhibitor();

// The keep-awake switch: remembers the state it applied last, so that asking for the same state
// again does nothing, and reports every change on standard output, saying what was done.
class SleepPrevention {
 public:
  explicit SleepPrevention(std::unique_ptr<SleepInhibitor> inhibitor);
  void set(bool prevent);

 private:
  Guarded<bool> prevented_{false};
  std::unique_ptr<SleepInhibitor> inhibitor_;
};

// What the switch reports: sleep held off through logind, logind could not be asked (the wish is
// only remembered), sleep allowed again.
inline constexpr std::string_view kSleepHeldOffLine =
    "[Power] Prevent Sleep ENABLED: logind sleep inhibitor lock held";
inline constexpr std::string_view kSleepNotHeldOffLine =
    "[Power] Prevent Sleep ENABLED: no logind sleep inhibitor lock could be taken; the system may "
    "still sleep";
inline constexpr std::string_view kSleepAllowedLine =
    "[Power] Prevent Sleep DISABLED: logind sleep inhibitor lock released";

// The process-wide switch, held through logind.
void set_prevent_sleep(bool prevent);

}  // namespace ombrelin::os
