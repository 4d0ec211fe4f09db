// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A timeline of the steps of long operations (a file sent or received), for finding where they
// wait. Off, and next to free, unless the environment variable OMBRELIN_TRACE names a file when
// the first step is recorded: each step then appends one line to it,
//   <start µs> <end µs> <thread id> <step> <number>
// on the monotonic clock, which every process of the machine shares, so the timelines of a
// sender and a receiver merge by time. Steps carry names and numbers (a chunk's index, a byte
// count) only, never what was sent.
namespace ombrelin::trace {

bool enabled();

using TimePoint = std::chrono::steady_clock::time_point;

// Records one step that ran from `start` to `end` (now when not given).
void record(std::string_view step, std::int64_t number, TimePoint start, TimePoint end);
void record(std::string_view step, std::int64_t number, TimePoint start);

// Records the step from its construction to its end.
class Span {
 public:
  explicit Span(std::string_view step, std::int64_t number = -1)
      : step_(enabled() ? step : std::string_view()), number_(number) {
    if (!step_.empty()) start_ = std::chrono::steady_clock::now();
  }
  ~Span() { end(); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // Ends the step before the span goes out of scope.
  void end() {
    if (step_.empty()) return;
    record(step_, number_, start_);
    step_ = {};
  }

 private:
  std::string_view step_;  // a literal: outlives the span
  std::int64_t number_;
  TimePoint start_{};
};

}  // namespace ombrelin::trace
