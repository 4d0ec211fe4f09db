// SPDX-License-Identifier: MIT
#include "ipc/one_way_channels.h"

#include <gtest/gtest.h>

#include "unit/support/shell_fixture.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;

// Sends one-way messages as the main window and checks what they leave behind: events for the
// page, calls to native listeners, the quitting flag and the loop's exit code. The reply is null
// in each case, so it shows only that the call did not fail. SetUp prepares the shell before the
// app state is registered with it.
class OneWayChannels : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    state = &register_app_state();
  }
  // The channel's reply; every one-way channel here replies null.
  Json send(std::string_view channel, Args args = {}) {
    // The message is recorded as a failure's text only; the string "failed" then makes the
    // caller's comparison with null fail too.
    auto reply = ipc_send(shell, "main", *state, channel, std::move(args));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json("failed");
  }
  AppState* state = nullptr;
};

TEST_F(OneWayChannels, RendererReadyHandsThePendingFilesOverOnce) {
  (void)PENDING_EXTERNAL_FILES.with([](auto& files) { files = {"/a/b.txt", "/c d.png"}; });
  ASSERT_EQ(send("renderer-ready"), Json(nullptr));
  const auto event = next_event("on-external-file-share");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, Json::array({"/a/b.txt", "/c d.png"}));

  ASSERT_EQ(send("renderer-ready"), Json(nullptr));
  EXPECT_FALSE(next_event("on-external-file-share", 50ms)) << "the list was emptied";
}

TEST_F(OneWayChannels, ConfirmQuitEndsTheProgramWithZero) {
  ASSERT_EQ(send("confirm-quit", {"ignored"}), Json(nullptr));
  EXPECT_TRUE(QUITTING);
  EXPECT_EQ(finish_loop(), 0);
}

TEST_F(OneWayChannels, PairingAndFaceToFaceAnswersAreForwardedAsEvents) {
  struct Case {
    std::string_view channel;
    Args args;
    bool forwarded;
    Json payload;
  };
  const std::vector<Case> cases = {
      {"pair-response-pair-1", {Json{{"accepted", true}}, "extra"}, true, Json{{"accepted", true}}},
      {"f2f-response-abc", {Json{{"accepted", false}}}, true, Json{{"accepted", false}}},
      {"pair-response-", {}, true, nullptr},  // the prefix alone, without args
      {"pair-response", {true}, false, nullptr},
      {"Pair-response-1", {true}, false, nullptr},
      {"clear-device-notifications", {1}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    std::optional<Json> heard;
    const auto id = shell.listen_once(std::string(c.channel), [&](const Json& p) { heard = p; });
    ASSERT_EQ(send(c.channel, c.args), Json(nullptr));
    // An expected event gets up to five seconds. An absent one costs the full wait, so that is
    // kept to 50 ms.
    const auto event = next_event(c.channel, c.forwarded ? 5s : 50ms);
    EXPECT_EQ(event.has_value(), c.forwarded);
    if (c.forwarded) {
      EXPECT_EQ(event->payload, c.payload);
      EXPECT_EQ(heard, c.payload) << "the native listeners hear it too";
    } else {
      EXPECT_FALSE(heard);
      // The listener was not used up and refers to "heard", which ends with this pass, so it has
      // to be removed.
      shell.unlisten(id);
    }
  }
}

TEST_F(OneWayChannels, ForwardingANameTheShellRefusesIsDroppedQuietly) {
  // The prefix qualifies for forwarding, but the space makes the event name invalid for the shell.
  EXPECT_EQ(send("pair-response-has space", {1}), Json(nullptr));
  // Takes an event of whatever name, so nothing at all may have been emitted.
  EXPECT_FALSE(events->pop(50ms));
}

}  // namespace
}  // namespace ombrelin::ipc
