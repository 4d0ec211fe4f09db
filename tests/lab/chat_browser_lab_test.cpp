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
  ASSERT_TRUE(a.start()) << a.output();
  ASSERT_TRUE(b.start()) << b.output();
  auto b_events = b.bridge().events();
  ASSERT_TRUE(b_events) << b_events.error();
  pair(a, b, **b_events, network_->host(1).ip);
  if (HasFatalFailure()) return;
  for (Instance* app : {&a, &b}) {
    EXPECT_EQ(call(*app, "set-e2e-enabled", Json::array({true})).at("success"), true);
  }
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");

  auto side_b = run_side(b, "chat.test.mjs", "b", {{"PEER_ID", a_id}});
  auto side_a = run_side(a, "chat.test.mjs", "a", {{"PEER_ID", b_id}});
  const auto ran_a = side_a.get();
  const auto ran_b = side_b.get();
  ASSERT_TRUE(ran_a) << ran_a.error();
  ASSERT_TRUE(ran_b) << ran_b.error();
  EXPECT_EQ(ran_a->exit_code, 0) << ran_a->output << "\n--- A ---\n" << a.output();
  EXPECT_EQ(ran_b->exit_code, 0) << ran_b->output << "\n--- B ---\n" << b.output();
}

}  // namespace
}  // namespace ombrelin::lab
