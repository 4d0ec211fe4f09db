// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/file_descriptor.h"
#include "state/result.h"

namespace ombrelin::os {

// The id the system gave this process.
std::uint32_t process_id();

struct SpawnOptions {
  // Changes to the inherited environment: a value sets the variable, nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<std::filesystem::path> working_dir;
  // Standard output is collected through a pipe (read it with `read_output`).
  bool capture_output = false;
  // Standard output and error are appended to this file (only standard error when output is
  // captured).
  std::optional<std::filesystem::path> log_file;
};

enum class StopSignal { interrupt, terminate, kill };

// A started program, found through PATH. Never runs a shell: the arguments reach the program as
// they are. A child still running when the object goes is killed and reaped.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // The exit code once the child has ended (128 + the signal's number when a signal ended it),
  // or nothing while it still runs after `timeout`.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();
  void send(StopSignal signal);
  // Everything the child wrote to its standard output, up to its end (capture_output only).
  std::string read_output();

 private:
  ChildProcess(int pid, FileDescriptor output) : pid_(pid), output_(std::move(output)) {}
  void release();

  int pid_ = -1;
  FileDescriptor output_;
  std::optional<int> exit_code_;
};

struct ProcessOutcome {
  int exit_code = 0;
  std::string output;
};

// Runs a program to its end and collects its standard output; a failure when it cannot start.
Result<ProcessOutcome> run_process(const std::vector<std::string>& argv, SpawnOptions options = {});

// Replaces this process by a new run of its own executable with `args` (args[0] included), from
// any thread; no descriptor but the standard three is handed on. Returns only when that fails.
Status restart_program(const std::vector<std::string>& args);

}  // namespace ombrelin::os
