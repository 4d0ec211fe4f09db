// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelin::app {

// What a launch asks for before anything starts. Only `run` starts the program; the others are
// answered on the terminal and end it.
enum class LaunchAction { run, help, version, refused };

struct CommandLine {
  LaunchAction action = LaunchAction::run;
  std::string refused_argument;  // the option that is not ours, for `refused`
};

// Reads the process arguments (program path first). Arguments not beginning with "-" are files
// to share; after "--" every argument is. An option that is not the program's, or a timing option
// whose value is not 1 to 600000, is refused.
CommandLine read_command_line(const std::vector<std::string>& args);

// The usage text "--help" prints; its first line is the one a refused option gets.
std::string usage_text(std::string_view program);

// Answers "--help", "--version" and refused options on standard output or error and gives the exit
// code; nothing for a launch that runs the program.
std::optional<int> answer_command_line(const std::vector<std::string>& args,
                                       std::string_view version);

}  // namespace ombrelin::app
