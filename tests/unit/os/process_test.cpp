// SPDX-License-Identifier: MIT
#include "os/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {

using namespace std::chrono_literals;

// Runs real programs and checks what reaches them and what comes back: arguments, environment,
// working directory, output and exit code. run_process waits and collects the output, while
// ChildProcess leaves a running child to be waited for, stopped or logged to a file.
TEST(Process, RunsAProgramWithItsArgumentsAsGiven) {
  // No shell sees the arguments: quotes, semicolons and $ reach the program unchanged.
  auto ran = run_process({"printf", "%s|", "a b", "'q'", "; echo x", "$HOME"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->output, "a b|'q'|; echo x|$HOME|");
}

TEST(Process, ReportsExitCodesAndProgramsThatCannotStart) {
  // A program that ran and failed is still a successful result; only one that could not start is
  // an error.
  auto failed = run_process({"false"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 1);

  auto missing = run_process({"ombrelin-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("ombrelin-no-such-program"), std::string::npos);
  EXPECT_FALSE(run_process({}));
}

TEST(Process, ChildGetsTheEnvironmentChangesAndWorkingDirectory) {
  testing::TempDir dir;
  testing::ScopedEnv inherited("OMBRELIN_TEST_INHERITED", "kept");
  testing::ScopedEnv dropped("OMBRELIN_TEST_DROPPED", "present");
  SpawnOptions options;
  // A value sets the variable and nullopt removes it. Variables not named here are inherited.
  options.environment = {{"OMBRELIN_TEST_SET", "set"}, {"OMBRELIN_TEST_DROPPED", std::nullopt}};
  options.working_dir = dir.path();
  // The form ${NAME-unset} prints the word only when the variable is absent, so one merely emptied
  // would fail the comparison.
  auto ran = run_process({"sh", "-c",
                          "echo \"$OMBRELIN_TEST_INHERITED,$OMBRELIN_TEST_SET,"
                          "${OMBRELIN_TEST_DROPPED-unset},$(pwd)\""},
                         options);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->output, "kept,set,unset," + dir.path().string() + "\n");
}

TEST(Process, AChildCanBeWaitedForAndStopped) {
  auto child = ChildProcess::spawn({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  // No value means the child was still running when the time was up.
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  child->send(StopSignal::terminate);
  // Death by a signal is reported as 128 plus its number, as shells do; SIGTERM is 15, so 143.
  EXPECT_EQ(child->wait_for(5s), 128 + 15);
  EXPECT_EQ(child->wait(), 128 + 15) << "the code stays known";
}

TEST(Process, OutputGoesToTheLogFile) {
  testing::TempDir dir;
  SpawnOptions options;
  options.log_file = dir / "out.log";
  auto child = ChildProcess::spawn({"sh", "-c", "echo out; echo err >&2"}, options);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  std::ifstream log(dir / "out.log");
  std::ostringstream text;
  text << log.rdbuf();
  // Both streams share one file, and the shell writes them one after the other, so the order is
  // fixed.
  EXPECT_EQ(text.str(), "out\nerr\n");
}

}  // namespace
}  // namespace ombrelin::os
