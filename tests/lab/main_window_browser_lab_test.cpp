// SPDX-License-Identifier: MIT
// The main window across the wire: two unpaired instances on two hosts, each main page in Debian's
// chromium through its own page server (tests/browser/main_window.test.mjs). A's dashboard finds
// B by its scan and binds it, B's user accepts in the pairing dialog and both show the other; a
// file dropped on B's radar entry arrives on B identical with progress on both (A's link is shaped
// so that the transfer takes seconds); B's favorites view adds an item and removes it.
#include "lab/paired_browser_lab.h"

namespace ombrelin::lab {
namespace {

using MainWindowBrowserLab = PairedBrowserLab;

TEST_F(MainWindowBrowserLab, ScanPairDropOnTheRadarAndFavorites) {
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  ASSERT_TRUE(a.start()) << a.output();
  ASSERT_TRUE(b.start()) << b.output();
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");
  slow_down_a();

  expect_both_sides_pass(a, b, "main_window.test.mjs",
                         {{"PEER_ID", b_id}, {"PEER_IP", network_->host(1).ip}},
                         {{"PEER_ID", a_id}, {"PEER_IP", network_->host(0).ip}});
}

}  // namespace
}  // namespace ombrelin::lab
