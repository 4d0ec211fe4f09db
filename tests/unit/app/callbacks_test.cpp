// SPDX-License-Identifier: MIT
#include "app/callbacks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "state/log.h"
#include "unit/support/shell_fixture.h"

namespace ombrelin::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the program's reactions to a later launch, a window event, an exit request and a menu
// choice against a headless shell, and reads the outcome from the main window's flags and from the
// events sent to the page. A launch goes through second_instance_files, whose result becomes the
// payload of the file event. Exit requests and window events are objects that the callback marks
// as prevented, so each test looks at them after the call. QUITTING is shared beyond the fixture
// object: it decides whether an exit request is let through or turned into a question.
class Callbacks : public testing::ShellTest {
 protected:
  fs::path make_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }
};

TEST_F(Callbacks, SecondInstanceFilesAreAbsoluteExistingPathsInOrder) {
  const fs::path cwd = dir / "launch dir";
  const fs::path relative = make_file(cwd / "notes.txt");
  const fs::path absolute = make_file(dir / "elsewhere" / "photo.png");
  const fs::path folder = dir / "elsewhere";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path cwd;
    std::vector<std::string> files;
  };
  // The first argument is skipped as the program path even when it names a real file:
  // {"notes.txt"} alone gives nothing, although the launch folder holds notes.txt. With an empty
  // launch folder the relative name is dropped, not looked up elsewhere, while the absolute path
  // beside it still counts.
  const std::vector<Case> cases = {
      {"program path, flag and absolute file",
       {"/usr/bin/ombrelin", "--minimized", absolute.string()},
       cwd,
       {absolute.string()}},
      {"relative to the later launch's directory",
       {"ombrelin", "notes.txt"},
       cwd,
       {relative.string()}},
      {"dot segments tidied", {"ombrelin", "./notes.txt"}, cwd, {relative.string()}},
      {"folders count", {"ombrelin", folder.string()}, cwd, {folder.string()}},
      {"empty, flags and missing files dropped",
       {"ombrelin", "", "-", "--x", "missing.txt", "notes.txt"},
       cwd,
       {relative.string()}},
      {"order kept",
       {"ombrelin", absolute.string(), "notes.txt"},
       cwd,
       {absolute.string(), relative.string()}},
      {"the program path alone", {"notes.txt"}, cwd, {}},
      {"no usable directory for a relative path",
       {"ombrelin", "notes.txt", absolute.string()},
       "",
       {absolute.string()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(second_instance_files(c.args, c.cwd), c.files) << c.name;
  }
}

TEST_F(Callbacks, SecondInstanceShowsMainAndOffersTheFiles) {
  const fs::path file = make_file(dir / "a.txt");
  std::vector<std::string> lines;
  set_log_sink([&](LogStream, std::string_view line) { lines.emplace_back(line); });
  on_second_instance(shell, {"ombrelin", "a.txt", "--minimized"}, dir.path().string());
  // The sink refers to the local vector, so it is taken off before the first ASSERT, which may
  // leave the test early.
  set_log_sink({});

  ASSERT_EQ(lines.size(), 1U);
  // The log keeps the arguments as they were given, flag and program name included; only the event
  // below carries the filtered, absolute path.
  EXPECT_EQ(lines[0],
            R"(New instance launched with args: ["ombrelin", "a.txt", "--minimized"], cwd: )" +
                dir.path().string());
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
  const auto offered = next_event("on-external-file-share");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->payload, Json::array({file.string()}));
}

TEST_F(Callbacks, SecondInstanceWithOnlyFlagsShowsMainAndOffersNothing) {
  on_second_instance(shell, {"ombrelin", "--minimized"}, dir.path().string());
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(next_event("on-external-file-share", 50ms));
}

TEST_F(Callbacks, SecondInstanceWithoutMainDropsTheFiles) {
  make_file(dir / "a.txt");
  ASSERT_TRUE(shell.close_window("main"));
  EXPECT_EQ(finish_loop(), std::nullopt);  // runs the close, which nothing prevents here
  on_second_instance(shell, {"ombrelin", "a.txt"}, dir.path().string());
  EXPECT_FALSE(next_event("on-external-file-share", 50ms));
}

TEST(ListNotation, QuotesAndEscapesEachArgument) {
  EXPECT_EQ(list_notation({}), "[]");
  EXPECT_EQ(list_notation({"a", "b c"}), R"(["a", "b c"])");
  // Quotes and backslashes get a backslash, newline and tab their short forms, and another control
  // character its hex value in braces, so that an argument cannot break the log line in two.
  EXPECT_EQ(list_notation({"say \"hi\"\\", "line\nbreak\t", std::string("\x01", 1)}),
            R"(["say \"hi\"\\", "line\nbreak\t", "\u{1}"])");
}

TEST_F(Callbacks, ClosingMainOrAboutOnlyHidesThem) {
  struct Case {
    std::string_view window;
    shell::WindowEventKind kind;
    bool prevented;
  };
  const Case cases[] = {
      {"main", shell::WindowEventKind::close_requested, true},
      {"about", shell::WindowEventKind::close_requested, true},
      {"chat-popup", shell::WindowEventKind::close_requested, false},
      {"Main", shell::WindowEventKind::close_requested, false},
      {"main", shell::WindowEventKind::destroyed, false},
  };
  for (const Case& c : cases) {
    // An earlier case may have hidden the window. Without showing it again, the last case, which
    // expects it to stay visible after `destroyed`, would fail because of the first.
    ASSERT_TRUE(shell.show_window("main"));
    shell::WindowEvent event(c.kind);
    on_window_event(shell, c.window, event);
    EXPECT_EQ(event.close_prevented(), c.prevented) << c.window;
    if (c.window == "main") {
      // Preventing the close and hiding go together: when the close is held back the window must
      // be gone from view, otherwise it is left as it was.
      EXPECT_EQ(main_window().visible, !c.prevented);
    }
  }
}

TEST_F(Callbacks, AnExitRequestBecomesAQuestionToTheUser) {
  shell::ExitRequest request(std::nullopt);
  const auto asked_at = std::chrono::steady_clock::now();
  on_run_event(shell, request);
  EXPECT_TRUE(request.prevented());
  EXPECT_FALSE(QUITTING);
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
  const auto question = next_event("confirm-quit-request");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->payload, Json(nullptr));
  // The question comes at least 150 ms after the request, while the window is shown and focused by
  // the time on_run_event returns. The clock is read before the call, so time spent inside it
  // counts too.
  EXPECT_GE(std::chrono::steady_clock::now() - asked_at, 150ms);
}

TEST_F(Callbacks, AConfirmedQuitIsLetThrough) {
  QUITTING = true;
  shell::ExitRequest request(0);
  on_run_event(shell, request);
  EXPECT_FALSE(request.prevented());
  // The window was never shown here, so this proves that a confirmed quit does not bring it up on
  // the way out.
  EXPECT_FALSE(main_window().visible);
}

TEST_F(Callbacks, WithoutMainAnExitRequestQuitsForReal) {
  shell::HeadlessShell bare({}, {});
  shell::ExitRequest request(std::nullopt);
  on_run_event(bare, request);
  // The request is held back even here. The quit comes from the callback itself, which sets
  // QUITTING and makes the loop below end with 0.
  EXPECT_TRUE(request.prevented());
  EXPECT_TRUE(QUITTING);
  EXPECT_EQ(bare.run(), 0);
}

TEST_F(Callbacks, TheRestartCodeIsHeldBackHereButTheShellLetsItPass) {
  shell::ExitRequest request(shell::kRestartExitCode);
  on_run_event(shell, request);
  // on_run_event makes no exception for the restart code: the user is asked as for any other exit,
  // and the request can still be recognised as a restart afterwards.
  EXPECT_TRUE(request.prevented());
  EXPECT_TRUE(request.is_restart());
  EXPECT_TRUE(next_event("confirm-quit-request"));
}

TEST_F(Callbacks, OnlyTheMenusOwnQuitItemAsksToQuit) {
  on_menu_event(shell, "quit");
  // The trailing space makes this a different item, as identifiers are compared whole.
  on_menu_event(shell, "custom_quit ");
  EXPECT_FALSE(main_window().visible);
  // The wait is longer than the 150 ms that the question takes at least after an exit request, so
  // one sent late would still be caught.
  EXPECT_FALSE(next_event("confirm-quit-request", 300ms));

  on_menu_event(shell, "custom_quit");
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(next_event("confirm-quit-request"));

  shell::HeadlessShell bare({}, {});
  on_menu_event(bare, "custom_quit");
  EXPECT_EQ(bare.run(), 0) << "without main the menu quits at once";
}

}  // namespace
}  // namespace ombrelin::app
