// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

namespace ombrelin {

enum class LogStream { out, err };

// Every diagnostic line of the native side goes through here, so tests can capture it.
// Lines begin with their subsystem's bracketed tag and never carry a secret.
void log_line(LogStream stream, std::string_view line);
inline void log_out(std::string_view line) {
  log_line(LogStream::out, line);
}
inline void log_err(std::string_view line) {
  log_line(LogStream::err, line);
}

using LogSink = std::function<void(LogStream, std::string_view)>;
// Replaces the sink (standard output and error by default); an empty sink restores the default.
void set_log_sink(LogSink sink);

}  // namespace ombrelin
