// SPDX-License-Identifier: MIT
// The secondary windows across the wire: two paired instances on two hosts; A's windows open in
// Debian's chromium through A's page server, each page as the tab of its window
// (tests/browser/windows.test.mjs). The editor hands its text back, a file dropped on B's card in
// the float widget reaches B, and the image preview steps through the chat's images and saves one
// where the save dialog says.
#include "lab/paired_browser_lab.h"

namespace ombrelin::lab {
namespace {

using WindowsBrowserLab = PairedBrowserLab;

TEST_F(WindowsBrowserLab, EditorWidgetAndPreviewWorkThroughThePageServer) {
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  start_and_pair(a, b);
  if (HasFatalFailure()) return;
  // B's page stays closed, so nothing else tells its program about the new binding.
  for (Instance* app : {&a, &b}) call(*app, "notify-device-list-changed");
  const std::filesystem::path a_storage = dir_ / "a-files";
  const std::filesystem::path b_storage = dir_ / "b-files";
  std::filesystem::create_directories(a_storage);
  std::filesystem::create_directories(b_storage);
  EXPECT_EQ(call(a, "set-storage-path", Json::array({a_storage.string()})).at("success"), true);
  EXPECT_EQ(call(b, "set-storage-path", Json::array({b_storage.string()})).at("success"), true);
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");

  auto side_a = run_side(a, "windows.test.mjs", "a",
                         {{"PEER_ID", b_id},
                          {"STORAGE", a_storage.string()},
                          {"RECEIVED", (b_storage / a_id / "dropped-on-the-widget.bin").string()}});
  const auto ran_a = side_a.get();
  ASSERT_TRUE(ran_a) << ran_a.error();
  EXPECT_EQ(ran_a->exit_code, 0) << ran_a->output << "\n--- A ---\n" << a.output()
                                 << "\n--- B ---\n" << b.output();
}

}  // namespace
}  // namespace ombrelin::lab
