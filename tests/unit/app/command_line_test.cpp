// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace ombrelin::app {
namespace {

// Feeds argument lists to read_command_line and checks the action it settles on, together with the
// argument it refused, if there was one. An unknown option wins even over a --help that came
// before it, while plain file names, empty arguments and whatever follows `--` are not refused.
// The usage text is checked on its own, for the program path it is given.
TEST(CommandLine, RunsOnlyWithItsOwnOptions) {
  struct Case {
    std::vector<std::string> args;  // after the program path
    LaunchAction action;
    std::string refused;
  };
  // The numeric cases sit on the edges of the accepted range: 1 and 600000 pass, 0 and 600001 are
  // refused. A numeric option without a value and a plain flag with one are refused too.
  const std::vector<Case> cases = {
      {{}, LaunchAction::run, ""},
      {{"notes.txt", "", "--headless", "--minimized"}, LaunchAction::run, ""},
      {{"--prompt-wait-ms=1", "--f2f-grant-ms=600000", "--heartbeat-ms=300", "--first-scan-ms=5",
        "--network-poll-ms=10"},
       LaunchAction::run, ""},
      {{"--", "-not-an-option"}, LaunchAction::run, ""},
      {{"--help"}, LaunchAction::help, ""},
      {{"-h", "--version"}, LaunchAction::help, ""},
      {{"--version", "--headless"}, LaunchAction::version, ""},
      // Anything unknown is refused, even beside --help.
      {{"--help", "--bogus"}, LaunchAction::refused, "--bogus"},
      {{"-"}, LaunchAction::refused, "-"},
      {{"--headless=1"}, LaunchAction::refused, "--headless=1"},
      {{"--prompt-wait-ms=0"}, LaunchAction::refused, "--prompt-wait-ms=0"},
      {{"--heartbeat-ms=600001"}, LaunchAction::refused, "--heartbeat-ms=600001"},
      {{"--heartbeat-ms"}, LaunchAction::refused, "--heartbeat-ms"},
      {{"--minimised"}, LaunchAction::refused, "--minimised"},
  };
  for (const Case& c : cases) {
    // The program path takes the first place, where no option is looked for.
    std::vector<std::string> args = {"ombrelin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine line = read_command_line(args);
    EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.refused_argument, c.refused) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, UsageNamesTheProgramFirst) {
  const std::string usage = usage_text("/usr/bin/ombrelin");
  EXPECT_TRUE(usage.starts_with("Usage: /usr/bin/ombrelin [--headless]")) << usage;
  EXPECT_NE(usage.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace ombrelin::app
