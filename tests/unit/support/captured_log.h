// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "state/log.h"

namespace ombrelin::testing {

// Collects every log line while it lives, from any thread.
class CapturedLog {
 public:
  CapturedLog() {
    // The sink holds a pointer to this object, so the object must not be copied, and the
    // destructor has to unset the sink before the members go.
    set_log_sink([this](LogStream stream, std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(stream, std::string(line));
    });
  }
  ~CapturedLog() { set_log_sink({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Returns a copy made under the lock, in order of arrival, so the caller can read it while other
  // threads go on logging.
  std::vector<std::string> lines(LogStream stream) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [s, line] : lines_) {
      if (s == stream) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<LogStream, std::string>> lines_;
};

}  // namespace ombrelin::testing
