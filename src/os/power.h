// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "state/guarded.h"

namespace ombrelin::os {

// Keeps the system from sleeping while held. Holding can fail silently (no session manager to
// ask); the program then only records and reports the wish.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  virtual void hold() = 0;
  virtual void release() = 0;
};

// Asks logind over the system bus for a sleep inhibitor lock, when there is a system bus.
std::unique_ptr<SleepInhibitor> make_logind_inhibitor();

// The keep-awake switch: remembers the state it applied last, so that asking for the same state
// again does nothing, and reports every change on standard output.
class SleepPrevention {
 public:
  explicit SleepPrevention(std::unique_ptr<SleepInhibitor> inhibitor);
  void set(bool prevent);

 private:
  Guarded<bool> prevented_{false};
  std::unique_ptr<SleepInhibitor> inhibitor_;
};

// The process-wide switch, held through logind.
void set_prevent_sleep(bool prevent);

}  // namespace ombrelin::os
