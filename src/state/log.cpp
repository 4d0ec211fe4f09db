// SPDX-License-Identifier: MIT
#include "state/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ombrelin {
namespace {

// Sends each line to the installed sink, or to stdout or stderr when there is none. One mutex
// covers both logging and replacing the sink, and it is held while the sink runs, so a sink must
// not call log_line or set_log_sink itself.
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& sink() {
  static LogSink current;
  return current;
}

}  // namespace

void log_line(LogStream stream, std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(stream, line);
    return;
  }
  std::FILE* file = stream == LogStream::out ? stdout : stderr;
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void set_log_sink(LogSink sink_fn) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(sink_fn);
}

}  // namespace ombrelin
