// SPDX-License-Identifier: MIT
// The program started for real, headless, on a lab host: its data, its bridge, later launches
// and the ways it ends.
#include <gtest/gtest.h>

#include <fstream>

#include "lab/one_host_lab.h"

namespace ombrelin::lab {
namespace {
namespace fs = std::filesystem;

class StartupLab : public OneHostLab {
 protected:
  fs::path make_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "content";
    return path;
  }
};

TEST_F(StartupLab, KeepsItsIdentityAcrossRunsAndQuitsOnlyWhenConfirmed) {
  ASSERT_TRUE(app().start()) << app().output();

  // Window "main" exists, hidden until its page shows it, framed by the window manager.
  const auto main = app().bridge().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->at("visible"), false);
  EXPECT_EQ(main->at("decorations"), true);

  // The bridge answers commands; channels nobody serves get the unsupported-channel reply.
  const auto reply = app().bridge().invoke("db:kv", Json::array({"k"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (Json{{"error", "unsupported channel: db:kv"}, {"success", false}}));

  // An exit request from the platform becomes a question to the user.
  auto events = app().bridge().events();
  ASSERT_TRUE(events) << events.error();
  ASSERT_TRUE(app().bridge().exit_request());
  EXPECT_TRUE((*events)->wait_for_event("confirm-quit-request"));
  EXPECT_TRUE(app().running());
  EXPECT_EQ(app().bridge().window("main")->at("visible"), true);

  // The confirmed quit ends the program with 0 and closes the event stream.
  ASSERT_TRUE(app().bridge().send("confirm-quit"));
  EXPECT_EQ(app().wait_for_exit(), 0);
  EXPECT_TRUE((*events)->wait_closed(5s));

  EXPECT_EQ(stored("PRAGMA journal_mode"), "wal");
  const std::string device_id = stored("SELECT value FROM settings WHERE key = 'deviceId'");
  EXPECT_TRUE(device_id.starts_with("device-")) << device_id;
  EXPECT_EQ(device_id.size(), 43U);
  const std::string public_key = stored("SELECT public_key FROM identity_keys WHERE id = 'local'");

  ASSERT_TRUE(app().start()) << app().output();
  EXPECT_EQ(app().stop(), 128 + 15);
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'deviceId'"), device_id);
  EXPECT_EQ(stored("SELECT public_key FROM identity_keys WHERE id = 'local'"), public_key);
}

TEST_F(StartupLab, FilesFromEveryLaunchReachThePage) {
  const fs::path first = make_file(dir_ / "files" / "first.txt");
  const fs::path later_cwd = dir_ / "files" / "later";
  const fs::path second = make_file(later_cwd / "second.txt");
  ASSERT_TRUE(app().start({first.string(), "--minimized", (dir_ / "missing.txt").string()}))
      << app().output();
  auto events = app().bridge().events();
  ASSERT_TRUE(events) << events.error();

  // The first launch's files wait until the page says it is ready, and come once.
  EXPECT_TRUE((*events)->stays_silent("on-external-file-share", 300ms));
  ASSERT_TRUE(app().bridge().send("renderer-ready"));
  EXPECT_EQ((*events)->wait_for_event("on-external-file-share"), Json::array({first.string()}));
  ASSERT_TRUE(app().bridge().send("renderer-ready"));
  EXPECT_TRUE((*events)->stays_silent("on-external-file-share", 300ms));

  // A later launch hands its files over, relative to its own working directory, and ends.
  EXPECT_EQ(
      app().launch_again({"second.txt", "", "--minimized", "absent.txt"}, later_cwd).value_or(-1),
      0);
  EXPECT_EQ((*events)->wait_for_event("on-external-file-share"), Json::array({second.string()}));
  const auto main = app().bridge().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->at("visible"), true);
  EXPECT_EQ(main->at("focused"), true);

  // Only flags: the window comes up, no files are offered.
  EXPECT_EQ(app().launch_again({"--minimized"}, later_cwd).value_or(-1), 0);
  EXPECT_TRUE((*events)->stays_silent("on-external-file-share", 300ms));
  EXPECT_TRUE(app().running());
}

// Asking for the usage or the version, or giving an option that is not ours, is answered on the
// terminal at once: nothing is started, no folder, database or socket is made.
TEST_F(StartupLab, HelpVersionAndUnknownOptionsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_start;  // standard output begins with this
    std::string err_part;   // standard error holds this
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: ", ""},
      {{"--headless", "--version"}, 0, "Ombrelin ", ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'\nUsage: "},
      {{"--headless", "file.txt", "-x"}, 2, "", "unknown option '-x'"},
      {{"--prompt-wait-ms=0"}, 2, "", "unknown option '--prompt-wait-ms=0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove(app().home() / "ombrelin.log");
    // It ends at once, its work well under a second of processor time; the wait is longer, so
    // that a slow run on a busy machine is told apart from one that never ends.
    const auto ended = app().run_to_end(c.args, 10s);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_LT(ended->processor_time, 1s);
    EXPECT_EQ(ended->code, c.code);
    EXPECT_TRUE(ended->out.starts_with(c.out_start)) << ended->out;
    if (c.out_start.empty()) {
      EXPECT_EQ(ended->out, "");
    }
    EXPECT_NE(app().output().find(c.err_part), std::string::npos) << app().output();
    if (c.err_part.empty()) {
      EXPECT_EQ(app().output(), "");
    }
    EXPECT_FALSE(fs::exists(app().home() / ".local")) << "the data folder was made";
  }
  const auto listening = os::run_process({"ip", "netns", "exec", app().host().netns, "ss", "-Hltun"});
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_EQ(listening->output, "");
}

TEST_F(StartupLab, PairingAnswersReachTheNativeSideAsEvents) {
  ASSERT_TRUE(app().start()) << app().output();
  auto events = app().bridge().events();
  ASSERT_TRUE(events) << events.error();
  ASSERT_TRUE(app().bridge().send("pair-response-pair-1", Json::array({{{"accepted", true}}})));
  EXPECT_EQ((*events)->wait_for_event("pair-response-pair-1"), (Json{{"accepted", true}}));
  ASSERT_TRUE(app().bridge().send("f2f-response-7"));
  EXPECT_EQ((*events)->wait_for_event("f2f-response-7"), Json(nullptr));
}

TEST_F(StartupLab, SignalsEndItAtOnceAndTheNextStartTakesOver) {
  using os::StopSignal;
  ASSERT_TRUE(app().start()) << app().output();
  EXPECT_EQ(app().stop(StopSignal::terminate), 128 + 15);
  EXPECT_FALSE(fs::exists(app().data_dir() / "bridge.sock"));

  ASSERT_TRUE(app().start()) << app().output();
  EXPECT_EQ(app().stop(StopSignal::interrupt), 128 + 2);

  // A killed instance leaves its sockets behind; the next start replaces them.
  ASSERT_TRUE(app().start()) << app().output();
  EXPECT_EQ(app().stop(StopSignal::kill), 128 + 9);
  EXPECT_TRUE(fs::exists(app().data_dir() / "instance.sock"));
  ASSERT_TRUE(app().start()) << app().output();
  EXPECT_TRUE(app().bridge().window("main"));
}

}  // namespace
}  // namespace ombrelin::lab
