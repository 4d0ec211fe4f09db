// SPDX-License-Identifier: MIT
#include "ipc/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ipc/desktop_channels.h"
#include "unit/ipc/channel_names.h"
#include "unit/support/shell_fixture.h"

namespace ombrelin::ipc {
namespace {

// Checks how a channel name and its arguments become a reply, first through a small hand-made
// table and then through the built-in one behind ipc_invoke. An unknown name gives a successful
// Result that holds an error object, so "no such channel" stays distinct from a channel that
// failed. The tests that call a channel register the AppState first, because both routes take it.
// The argument readers need no shell and are tested on plain values.
class Dispatch : public testing::ShellTest {};

TEST_F(Dispatch, ChannelNamesMatchExactly) {
  AppState& state = register_app_state();
  ChannelTable table;
  // The handler echoes its input, so one comparison shows that both the arguments and the window
  // label arrive unchanged.
  table.add("db:kv:get", [](ChannelContext& context, Args& args) -> Result<Json> {
    return Json{{"args", args}, {"window", context.window}};
  });
  ChannelContext context{shell, "chat-popup", state};
  auto hit = dispatch(table, context, "db:kv:get", Args{"k"});
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (Json{{"args", {"k"}}, {"window", "chat-popup"}}));

  // Near misses: a trailing and a leading space, another case, a prefix, a longer name and the
  // empty name.
  for (const std::string_view name :
       {"db:kv:get ", " db:kv:get", "DB:KV:GET", "db:kv", "db:kv:get:x", ""}) {
    auto missed = dispatch(table, context, name, {});
    ASSERT_TRUE(missed) << "an unknown channel is a normal reply";
    EXPECT_EQ(*missed, unsupported_channel_reply(name));
    EXPECT_EQ(missed->at("error"), "unsupported channel: " + std::string(name));
    EXPECT_EQ(missed->at("success"), false);
  }
}

TEST_F(Dispatch, NamesThePagesCallWithoutAChannelGetTheUnsupportedReply) {
  AppState& state = register_app_state();
  for (const std::string_view name :
       {"path-join", "exit-app", "set-device-name", "check-notification-permission"}) {
    auto reply = ipc_invoke(shell, "main", state, name, {});
    ASSERT_TRUE(reply);
    // Comparing the text also fixes the key order, "error" before "success".
    EXPECT_EQ(to_json_text(*reply),
              R"({"error":"unsupported channel: )" + std::string(name) + R"(","success":false})");
  }
}

TEST_F(Dispatch, EveryBuiltChannelIsServedAndNoOtherName) {
  std::vector<std::string> expected(testing::kInvokeChannelNames.begin(),
                                    testing::kInvokeChannelNames.end());
  expected.insert(expected.end(), testing::kNetworkChannelNames.begin(),
                  testing::kNetworkChannelNames.end());
  // names() must come back sorted, and the two lists must share no name, or it would be expected
  // twice.
  std::ranges::sort(expected);
  EXPECT_EQ(invoke_channels().names(), expected);

  AppState& state = register_app_state();
  // The firewall's programs are never run for real by a test.
  const auto refuse = [](const std::vector<std::string>&) -> Result<os::ProcessOutcome> {
    return fail("none");
  };
  // Must be in place before the loop, which calls each listed channel for real.
  shell.manage(std::make_shared<DesktopCommandRunner>(DesktopCommandRunner{refuse, refuse}));
  for (const std::string_view name : testing::kInvokeChannelNames) {
    auto outcome = ipc_invoke(shell, "main", state, name, {});
    // Without arguments a channel may well fail, and that is accepted; only the unsupported reply
    // would mean it is not registered.
    if (outcome) {
      EXPECT_NE(*outcome, unsupported_channel_reply(name)) << name;
    }
  }
  for (const std::string_view name : testing::kUnservedChannelNames) {
    auto outcome = ipc_invoke(shell, "main", state, name, {"k"});
    ASSERT_TRUE(outcome) << name;
    EXPECT_EQ(*outcome, unsupported_channel_reply(name)) << name;
  }
}

TEST(ArgumentReaders, ReadByPositionWithTheirDefaults) {
  const Args args = {"text", 42, Json::array({1, 2}), nullptr, true};
  struct Case {
    std::size_t position;
    std::string text;
    Json value;
    std::vector<Json> list;
  };
  const Case cases[] = {
      {0, "text", "text", {}},
      {1, "", 42, {}},  // a number is never read as text
      {2, "", Json::array({1, 2}), {1, 2}},
      {3, "", nullptr, {}},
      {4, "", true, {}},
      {5, "", nullptr, {}},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(arg_text(args, c.position), c.text);
    EXPECT_EQ(arg_value(args, c.position), c.value);
    // Only an array yields items; a scalar, null or missing argument yields an empty list.
    EXPECT_EQ(arg_list(args, c.position), c.list);
  }

  Args consumed = {Json{{"a", 1}}, "second"};
  EXPECT_EQ(take_first_arg(consumed), (Json{{"a", 1}}));
  // Taking the first argument empties the whole list, "second" included, so other arguments must
  // be read beforehand.
  EXPECT_TRUE(consumed.empty());
  EXPECT_EQ(take_first_arg(consumed), Json(nullptr));
}

}  // namespace
}  // namespace ombrelin::ipc
