// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery_services.h"
#include "ipc/info_channels.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "state/result.h"

namespace ombrelin::app {

// What start-up takes from outside the program.
struct LaunchOptions {
  std::vector<std::string> args;  // the process arguments, program path first
  std::filesystem::path database_path;
  std::string statistics_base;  // where the usage report goes; empty sends nothing
  // Starts the service threads; left empty (as in tests) no network service runs.
  std::function<Status(shell::Shell&, AppState&)> start_services;
  // The tray icon comes once the main window shows rather than during setup (the desktop shell):
  // making it may wait on the session bus, and the window's first paint needs the main loop.
  bool tray_after_main_shows = false;
};

// How long a peer's request waits for the local user's answer (pairing, face-to-face).
inline constexpr std::chrono::milliseconds kPromptWait{60000};
// How long a face-to-face grant lasts.
inline constexpr std::chrono::milliseconds kF2fGrantLifetime{600000};

// The service threads, in their start order. Each runs for the life of the process; one that
// cannot bind its port logs that and ends alone.
Status start_service_threads(shell::Shell& shell, AppState& state,
                             std::chrono::milliseconds prompt_wait = kPromptWait,
                             std::chrono::milliseconds f2f_grant_lifetime = kF2fGrantLifetime,
                             const DiscoveryTimings& discovery_timings = {});

// The wait for the user's answer: "--prompt-wait-ms=N" (1 to 600000) among the arguments, as the
// lab tests shorten it, else kPromptWait.
std::chrono::milliseconds prompt_wait_option(const std::vector<std::string>& args);
// The face-to-face grant's lifetime: "--f2f-grant-ms=N" (1 to 600000), as the lab tests shorten
// it, else kF2fGrantLifetime.
std::chrono::milliseconds f2f_grant_option(const std::vector<std::string>& args);

// The program's database: the data folder joined with "ombrelin.db".
std::filesystem::path database_path();

// Starts this program again at once with `args` (the program path first).
std::shared_ptr<ipc::ProcessRestart> process_restart(std::vector<std::string> args);

// Assembles the shell and runs it; ends the process with the loop's exit code. A later launch
// hands its arguments to the running instance and ends with 0.
[[noreturn]] void run(std::vector<std::string> args);

// The setup step, on the main thread before any command is served: opens the database, settles
// the device's identity, registers AppState and the tray's state. A failure stops the program
// with the failure's text.
Status setup_app(shell::Shell& shell, const LaunchOptions& launch);

}  // namespace ombrelin::app
