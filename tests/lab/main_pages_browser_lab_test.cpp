// SPDX-License-Identifier: MIT
// The devices, settings, history pages and the share drawer across the wire: two instances on two
// hosts, each main page in Debian's chromium through its own page server, and a visitor's chromium
// on a third host (tests/browser/main_pages.test.mjs). A binds B by its address on the devices
// page; both change settings as a user would; A's texts and files reach B; a share link made in
// A's drawer is opened by the visitor, approved in A's dialog and downloaded identical; deleting
// history entries removes a file only when it lies in the storage folder. First, before the binding,
// A's face-to-face drawer finds B's and hands it a text that B's received tab shows.
#include "lab/paired_browser_lab.h"

namespace ombrelin::lab {
namespace {

class MainPagesBrowserLab : public PairedBrowserLab {
 protected:
  // Three hosts: the two instances and the visitor of a share link.
  void SetUp() override {
    if (auto reason = browser_tests_unavailable(browser_tests())) GTEST_SKIP() << *reason;
    if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
    auto created = LabNetwork::create(3);
    ASSERT_TRUE(created) << created.error();
    network_ = std::move(*created);
  }

  // The visitor's run on the third host: no instance of its own, only the shared folder.
  std::future<Result<os::ProcessOutcome>> run_visitor(std::string_view script, const std::string& owner_ip) {
    const std::filesystem::path home = dir_ / "browser-visitor";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir_ / "shared");
    os::SpawnOptions options;
    options.environment = {{"HOME", home.string()},
                           {"ROLE", "visitor"},
                           {"OWNER_IP", owner_ip},
                           {"SHARED", (dir_ / "shared").string()}};
    options.working_dir = browser_tests();
    std::vector<std::string> argv = {
        "ip", "netns", "exec", network_->host(2).netns, "node", std::string(script)};
    return std::async(std::launch::async,
                      [argv, options] { return os::run_process(argv, options); });
  }
};

TEST_F(MainPagesBrowserLab, SettingsDevicesShareAndHistoryWorkAsAUserUsesThem) {
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  ASSERT_TRUE(a.start()) << a.output();
  ASSERT_TRUE(b.start()) << b.output();
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");

  auto side_b = run_side(b, "main_pages.test.mjs", "b",
                         {{"PEER_ID", a_id}, {"HOME_DIR", b.home().string()}});
  auto side_a = run_side(a, "main_pages.test.mjs", "a",
                         {{"PEER_ID", b_id},
                          {"PEER_IP", network_->host(1).ip},
                          {"HOME_DIR", a.home().string()}});
  auto visitor = run_visitor("main_pages.test.mjs", network_->host(0).ip);
  const auto ran_a = side_a.get();
  const auto ran_b = side_b.get();
  const auto ran_visitor = visitor.get();
  ASSERT_TRUE(ran_a) << ran_a.error();
  ASSERT_TRUE(ran_b) << ran_b.error();
  ASSERT_TRUE(ran_visitor) << ran_visitor.error();
  EXPECT_EQ(ran_a->exit_code, 0) << ran_a->output << "\n--- A ---\n" << a.output();
  EXPECT_EQ(ran_b->exit_code, 0) << ran_b->output << "\n--- B ---\n" << b.output();
  EXPECT_EQ(ran_visitor->exit_code, 0) << ran_visitor->output;
}

}  // namespace
}  // namespace ombrelin::lab
