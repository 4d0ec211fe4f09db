// SPDX-License-Identifier: MIT
#include "state/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ombrelin::trace {
namespace {

// The descriptor of the timeline file, or -1 when tracing is off; decided once.
int timeline_file() {
  static const int fd = [] {
    const char* path = std::getenv("OMBRELIN_TRACE");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

std::int64_t micros(TimePoint at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

}  // namespace

bool enabled() {
  return timeline_file() >= 0;
}

void record(std::string_view step, std::int64_t number, TimePoint start) {
  if (enabled()) record(step, number, start, std::chrono::steady_clock::now());
}

void record(std::string_view step, std::int64_t number, TimePoint start, TimePoint end) {
  const int fd = timeline_file();
  if (fd < 0) return;
  char line[256];
  // One short line per write: appends of several threads and processes never interleave.
  const int length = std::snprintf(line, sizeof line, "%lld %lld %d %.*s %lld\n",
                                   static_cast<long long>(micros(start)),
                                   static_cast<long long>(micros(end)), static_cast<int>(::gettid()),
                                   static_cast<int>(step.size()), step.data(),
                                   static_cast<long long>(number));
  if (length <= 0) return;
  const ssize_t written =
      ::write(fd, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
  (void)written;  // a timeline that cannot be written is only a timeline lost
}

}  // namespace ombrelin::trace
