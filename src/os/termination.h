// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

#include "state/result.h"

namespace ombrelin::os {

// From now on SIGINT and SIGTERM end the process at once, as the end of a desktop session does,
// with the exit code 128 + the signal's number; the files registered below are removed first.
// Writing to a closed socket or pipe is reported as an error instead of ending the process.
Status end_on_termination_signals();

// Ends the process at once with `code`: removes the files registered below, flushes the standard
// streams and runs nothing else of the program, whose threads end with the process.
[[noreturn]] void end_process(int code);

// Files this process owns (its sockets) that must not outlive it.
void remove_at_termination(const std::filesystem::path& file);
void keep_at_termination(const std::filesystem::path& file);

}  // namespace ombrelin::os
