// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

#include "os/file_descriptor.h"
#include "state/result.h"

namespace ombrelin::os {

// Tells when an IPv4 address of this machine was added or removed, or a link went up or down, so
// the own-address facts can be read again at once instead of at the next poll.
class AddressWatch {
 public:
  static Result<AddressWatch> open();

  // Waits up to `timeout` for a change; true when one came. Several changes that arrive together
  // count as one.
  bool wait_for_change(std::chrono::milliseconds timeout);

 private:
  explicit AddressWatch(FileDescriptor fd) : fd_(std::move(fd)) {}
  void drain();
  FileDescriptor fd_;
};

}  // namespace ombrelin::os
