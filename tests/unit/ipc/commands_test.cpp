// SPDX-License-Identifier: MIT
#include "ipc/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "unit/support/shell_fixture.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;

class Commands : public testing::ShellTest {
 protected:
  // The command's outcome, waiting for the reply from the worker.
  Result<Json> call(std::string command, Json arguments) {
    auto promised = std::make_shared<std::promise<Result<Json>>>();
    auto outcome = promised->get_future();
    handle_command(shell, {std::move(command), std::move(arguments), "main"},
                   [promised](Result<Json> reply) { promised->set_value(std::move(reply)); });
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
  auto unknown = call("ipc_other", Json{{"channel", "x"}, {"args", Json::array()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command ipc_other not found");
}

TEST_F(Commands, InvokeAndSendAreServedOnWorkers) {
  register_app_state();
  auto invoked = call("ipc_invoke", Json{{"channel", "nope"}, {"args", Json::array()}});
  ASSERT_TRUE(invoked);
  EXPECT_EQ(*invoked, (Json{{"error", "unsupported channel: nope"}, {"success", false}}));
  (void)PENDING_EXTERNAL_FILES.with([](auto& files) { files = {"/x"}; });
  auto sent = call("ipc_send", Json{{"channel", "renderer-ready"}, {"args", Json::array()}});
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, Json(nullptr));
  EXPECT_TRUE(next_event("on-external-file-share"));
}

TEST_F(Commands, WithoutAppStateTheCallFailsAsAFailedTask) {
  auto outcome = call("ipc_invoke", Json{{"channel", "x"}, {"args", Json::array()}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "ipc task join error: state not managed: AppState");
}

}  // namespace
}  // namespace ombrelin::ipc
