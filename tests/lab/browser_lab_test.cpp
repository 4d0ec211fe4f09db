// SPDX-License-Identifier: MIT
// The pages in a real browser: Debian's chromium, driven by playwright-core from tests/browser,
// opens each page through the page server of the program running headless on a lab host.
#include <gtest/gtest.h>

#include <fstream>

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
};

TEST_F(BrowserLab, EveryPageLoadsCleanlyThroughThePageServer) {
  ASSERT_TRUE(app().start()) << app().output();
  const fs::path url_file = app().data_dir() / "page-server.url";
  std::string url;
  std::getline(std::ifstream(url_file), url);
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

}  // namespace
}  // namespace ombrelin::lab
