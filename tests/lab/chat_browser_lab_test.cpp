// SPDX-License-Identifier: MIT
// The chat view across the wire: two instances on two hosts, each main page in Debian's chromium
// through its own page server, each on the chat route of the other (tests/browser/chat.test.mjs).
// A message typed and sent with Enter on A shows on B; its recall from A's context menu removes it
// on both; a self-destructing message goes on both after its seconds; an image dropped on A's chat
// input is drawn in B's chat view.
#include "lab/paired_browser_lab.h"

namespace ombrelin::lab {
namespace {

using ChatBrowserLab = PairedBrowserLab;

TEST_F(ChatBrowserLab, MessageRecallAndSelfDestructShowOnBothChatViews) {
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  start_and_pair(a, b);
  if (HasFatalFailure()) return;
  for (Instance* app : {&a, &b}) {
    EXPECT_EQ(call(*app, "set-e2e-enabled", Json::array({true})).at("success"), true);
  }
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");

  expect_both_sides_pass(a, b, "chat.test.mjs", {{"PEER_ID", b_id}}, {{"PEER_ID", a_id}});
}

}  // namespace
}  // namespace ombrelin::lab
