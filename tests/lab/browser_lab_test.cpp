// SPDX-License-Identifier: MIT
// The pages in a real browser: Debian's chromium, driven by playwright-core from tests/browser,
// opens each page through the page server of the program running headless on a lab host, and
// tries it as a page of another local server and a page of another window would.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lab/browser_requirements.h"
#include "lab/one_host_lab.h"

namespace ombrelin::lab {
namespace {
namespace fs = std::filesystem;

const fs::path kBrowserTests = OMBRELIN_BROWSER_TESTS;

class BrowserLab : public OneHostLab {
 protected:
  void SetUp() override {
    if (auto reason = browser_tests_unavailable(kBrowserTests)) GTEST_SKIP() << *reason;
    OneHostLab::SetUp();
  }

  std::string page_server_url() { return app().page_server_url(); }

  void expect_success(std::string_view channel, const Json& args) {
    const auto reply = app().bridge().invoke(channel, args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (Json{{"success", true}})) << channel;
  }
};

TEST_F(BrowserLab, EveryPageLoadsCleanlyThroughThePageServer) {
  ASSERT_TRUE(app().start()) << app().output();
  const fs::path url_file = app().data_dir() / "page-server.url";
  const std::string url = page_server_url();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  const std::string token = url.substr(url.find("token=") + 6);
  ASSERT_EQ(token.size(), 64U);

  const fs::path browser_home = dir_ / "browser-home";
  fs::create_directories(browser_home);
  os::SpawnOptions options;
  options.environment = {{"HOME", browser_home.string()}};
  options.working_dir = kBrowserTests;
  const auto run =
      os::run_process({"ip", "netns", "exec", app().host().netns, "node", "pages.test.mjs",
                       url_file.string(), (app().data_dir() / "bridge.sock").string(),
                       (kBrowserTests / "fixtures/hostile.md").string()},
                      options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->output << app().output();

  // The address is logged once, and the token never.
  const std::string output = app().output();
  const std::string logged = "[Shell] pages at " + url.substr(0, url.find('?')) + "\n";
  EXPECT_NE(output.find(logged), std::string::npos) << output;
  EXPECT_EQ(output.find(logged), output.rfind(logged));
  EXPECT_EQ(output.find(token), std::string::npos);
}

// A page of another local server and the page of another window get nothing that is not theirs:
// no command, no other window's rights, no file outside what the pages may show.
TEST_F(BrowserLab, PagesGetOnlyTheirOwnWindowsAndFiles) {
  ASSERT_TRUE(app().start()) << app().output();
  ASSERT_TRUE(page_server_url().starts_with("http://127.0.0.1:"));
  const fs::path storage = dir_ / "storage";
  fs::create_directories(storage);
  std::ofstream(storage / "shown.txt") << "shown";
  expect_success("set-e2e-personal-key", Json::array({"lab secret"}));
  expect_success("set-storage-path", Json::array({storage.string()}));

  const fs::path browser_home = dir_ / "browser-home";
  fs::create_directories(browser_home);
  os::SpawnOptions options;
  options.environment = {{"HOME", browser_home.string()}};
  options.working_dir = kBrowserTests;
  const auto run = os::run_process(
      {"ip", "netns", "exec", app().host().netns, "node", "page_guard.test.mjs",
       (app().data_dir() / "page-server.url").string(), (app().data_dir() / "bridge.sock").string(),
       app().data_dir().string(), (storage / "shown.txt").string()},
      options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->output << app().output();
}

}  // namespace
}  // namespace ombrelin::lab
