// SPDX-License-Identifier: MIT
#include "ipc/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "unit/support/shell_fixture.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;

// Hands handle_command() the messages a window would send and checks what its reply callback
// receives. A promise shared with the callback turns the reply into a future: start() returns that
// future at once, so several calls can be under way together, while call() waits for it and turns
// five seconds of silence into a failure. The tests register an AppState first, except the last,
// which checks the failure without one. They cover malformed arguments, both commands, and a
// database lock that is held or poisoned.
class Commands : public testing::ShellTest {
 protected:
  // Starts a command; its reply arrives through the future.
  std::future<Result<Json>> start(std::string_view channel, Json args = Json::array()) {
    // The callback shares ownership because it may run after start() has returned; a promise on
    // this stack frame would be gone by then.
    auto promised = std::make_shared<std::promise<Result<Json>>>();
    auto outcome = promised->get_future();
    handle_command(shell,
                   {"ipc_invoke", Json{{"channel", channel}, {"args", std::move(args)}}, "main"},
                   [promised](Result<Json> reply) { promised->set_value(std::move(reply)); });
    return outcome;
  }

  // The command's outcome, waiting for the reply from the worker.
  Result<Json> call(std::string command, Json arguments) {
    auto promised = std::make_shared<std::promise<Result<Json>>>();
    auto outcome = promised->get_future();
    handle_command(shell, {std::move(command), std::move(arguments), "main"},
                   [promised](Result<Json> reply) { promised->set_value(std::move(reply)); });
    // After a time-out a late reply still finds its promise, which the callback keeps alive.
    if (outcome.wait_for(5s) != std::future_status::ready) return fail("no reply");
    return outcome.get();
  }
};

TEST_F(Commands, ArgumentsTheShellCannotReadAreRefusedBeforeAnyChannel) {
  register_app_state();
  struct Case {
    Json arguments;
    std::string error;
  };
  // A missing member and one of the wrong type give the same text: no "channel" and a "channel" of
  // 5 both say that it must be a string.
  const Case cases[] = {
      {Json::array(), "invalid args for command ipc_invoke: expected an object"},
      {Json{{"args", Json::array()}},
       "invalid args for command ipc_invoke: \"channel\" must be a string"},
      {Json{{"channel", 5}, {"args", Json::array()}},
       "invalid args for command ipc_invoke: \"channel\" must be a string"},
      {Json{{"channel", "x"}}, "invalid args for command ipc_invoke: \"args\" must be an array"},
      {Json{{"channel", "x"}, {"args", Json::object()}},
       "invalid args for command ipc_invoke: \"args\" must be an array"},
  };
  for (const Case& c : cases) {
    auto outcome = call("ipc_invoke", c.arguments);
    ASSERT_FALSE(outcome) << c.arguments;
    EXPECT_EQ(outcome.error(), c.error);
  }
  // The arguments are well formed here, so the command's name alone can be the cause.
  auto unknown = call("ipc_other", Json{{"channel", "x"}, {"args", Json::array()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command ipc_other not found");
}

TEST_F(Commands, InvokeAndSendAreServedOnWorkers) {
  register_app_state();
  auto invoked = call("ipc_invoke", Json{{"channel", "nope"}, {"args", Json::array()}});
  ASSERT_TRUE(invoked);
  // An unknown channel is a successful call whose reply describes the error; the malformed calls
  // above fail outright.
  EXPECT_EQ(*invoked, (Json{{"error", "unsupported channel: nope"}, {"success", false}}));
  (void)PENDING_EXTERNAL_FILES.with([](auto& files) { files = {"/x"}; });
  auto sent = call("ipc_send", Json{{"channel", "renderer-ready"}, {"args", Json::array()}});
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, Json(nullptr));
  // The null reply says nothing about whether the channel ran; the event for the pending file "/x"
  // does.
  EXPECT_TRUE(next_event("on-external-file-share"));
}

TEST_F(Commands, ACallWaitingForTheDatabaseKeepsNoOtherChannelWaiting) {
  AppState& state = register_app_state();
  // Declared outside the block so that the future outlives the lock and can be collected after its
  // release.
  std::future<Result<Json>> waiting;
  {
    // The test's own thread holds the database, so the "db:kv:get" started next cannot finish
    // before this block ends.
    auto held = state.db.lock();
    ASSERT_TRUE(held);
    waiting = start("db:kv:get", Json::array({"k"}));
    auto version = start("get-app-version");
    ASSERT_EQ(version.wait_for(5s), std::future_status::ready)
        << "served while another call waits for the database";
    EXPECT_TRUE(version.get());
    // The database call was started first and is still unanswered, so the version call was not
    // queued behind it.
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  }
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto value = waiting.get();
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, Json(nullptr));
}

TEST_F(Commands, APoisonedDatabaseFailsDatabaseChannelsOnly) {
  AppState& state = register_app_state();
  testing::poison([&] { return state.db.lock(); });
  for (const std::string_view channel :
       {"db:kv:get", "db:chat:getAll", "get-e2e-enabled", "set-e2e-enabled", "reset-all-data"}) {
    // The channels get no arguments, yet the lock's error must be the answer. "reset-all-data"
    // stops there too.
    auto outcome = call("ipc_invoke", Json{{"channel", channel}, {"args", Json::array()}});
    ASSERT_FALSE(outcome) << channel;
    EXPECT_EQ(outcome.error(), "poisoned lock: another task failed inside");
  }
  // These two channels need nothing from the database, so its poisoned lock must not reach them.
  auto version = call("ipc_invoke", Json{{"channel", "get-app-version"}, {"args", Json::array()}});
  EXPECT_TRUE(version);
  auto fixed =
      call("ipc_invoke", Json{{"channel", "check-port-occupied"}, {"args", Json::array()}});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, false);
}

TEST_F(Commands, WithoutAppStateTheCallFailsAsAFailedTask) {
  // With AppState registered, an unknown channel gets a reply; here the missing state makes the
  // call itself fail.
  auto outcome = call("ipc_invoke", Json{{"channel", "x"}, {"args", Json::array()}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "ipc task join error: state not managed: AppState");
}

}  // namespace
}  // namespace ombrelin::ipc
