// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "app/timing_option.h"
#include "config/build_config.h"

namespace ombrelin::app {
namespace {

// Decides from the arguments alone whether a launch runs the program or is answered on the
// terminal. read_command_line reduces the arguments to one action, and answer_command_line prints
// the matching reply and gives its exit code, or gives nothing when the program should run. Timing
// options are only checked here; their values are not kept in the result.
constexpr std::array<std::string_view, 2> kFlags = {"--headless", "--minimized"};
// Lab tests shorten the program's waits with these, each followed by 1 to 600000.
constexpr std::array<std::string_view, 5> kTimingOptions = {
    "--prompt-wait-ms=", "--f2f-grant-ms=", "--heartbeat-ms=", "--first-scan-ms=",
    "--network-poll-ms="};

bool is_timing_option(const std::string& arg) {
  // The right prefix is not enough: millis_option must also accept the value. A timing option with
  // a bad value therefore counts as unknown and is refused, instead of quietly running with the
  // default.
  return std::ranges::any_of(kTimingOptions, [&](std::string_view option) {
    return arg.starts_with(option) && millis_option({arg}, option).has_value();
  });
}

bool is_ours(const std::string& arg) {
  return std::ranges::find(kFlags, arg) != kFlags.end() || is_timing_option(arg);
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.empty() || !arg.starts_with('-')) continue;
    if (arg == "--help" || arg == "-h") {
      // The first of help and version wins, but reading goes on, because a later unknown option
      // still refuses the launch: "--help --version" shows the help, while "--help --foo" is
      // refused.
      if (line.action == LaunchAction::run) line.action = LaunchAction::help;
    } else if (arg == "--version") {
      if (line.action == LaunchAction::run) line.action = LaunchAction::version;
    } else if (!is_ours(arg)) {
      return CommandLine{LaunchAction::refused, arg};
    }
  }
  return line;
}

std::string usage_text(std::string_view program) {
  std::string text = "Usage: " + std::string(program) +
                     " [--headless] [--minimized] [--help] [--version] [FILE...]\n";
  text +=
      "\n"
      "Moves messages, texts and files between your devices on the local network.\n"
      "FILE...       files to share; handed to the running instance if there is one\n"
      "--headless    no windows: the pages are served to a browser on this machine\n"
      "--minimized   start in the tray without showing the main window\n"
      "--help        show this text and end\n"
      "--version     show the version and end\n";
  return text;
}

std::optional<int> answer_command_line(const std::vector<std::string>& args,
                                       std::string_view version) {
  // A process can be started with an empty argument list, without even its own path, and front()
  // must not be called then.
  const std::string program = args.empty() ? "ombrelin" : args.front();
  const CommandLine line = read_command_line(args);
  switch (line.action) {
    case LaunchAction::run:
      return std::nullopt;
    case LaunchAction::help:
      std::cout << usage_text(program) << std::flush;
      return 0;
    case LaunchAction::version:
      std::cout << build::kProductName << ' ' << version << '\n' << std::flush;
      return 0;
    case LaunchAction::refused: {
      // Only the first line of the usage text follows the error; the + 1 keeps its line break.
      const std::string usage = usage_text(program);
      std::cerr << program << ": unknown option '" << line.refused_argument << "'\n"
                << usage.substr(0, usage.find('\n') + 1) << std::flush;
      return 2;
    }
  }
  // Every enumerator returns above, so this is reached only by a value outside the enumeration.
  return std::nullopt;
}

}  // namespace ombrelin::app
