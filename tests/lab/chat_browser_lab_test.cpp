// SPDX-License-Identifier: MIT
// The chat view across the wire: two instances on two hosts, each main page in Debian's chromium
// through its own page server, each on the chat route of the other (tests/browser/chat.test.mjs).
// A message typed and sent with Enter on A shows on B; its recall from A's context menu removes it
// on both; a self-destructing message goes on both after its seconds.
#include <gtest/gtest.h>

#include <future>

#include "lab/browser_requirements.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

namespace fs = std::filesystem;

const fs::path kBrowserTests = OMBRELIN_BROWSER_TESTS;
constexpr std::uint16_t kPeerPort = 38888;

class ChatBrowserLab : public TwoHostLab {
 protected:
  void SetUp() override {
    if (auto reason = browser_tests_unavailable(kBrowserTests)) GTEST_SKIP() << *reason;
    TwoHostLab::SetUp();
  }

  static Json call(Instance& app, std::string_view channel, Json args = Json::array()) {
    auto outcome = app.bridge().invoke(channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("the call failed");
  }

  // A asks to pair and B's user accepts, before either page is open.
  static void pair(Instance& a, Instance& b, EventCollector& b_events, const std::string& b_ip) {
    auto asked = std::async(std::launch::async, [&] {
      return call(a, "send-pair-request", Json::array({b_ip, kPeerPort}));
    });
    const auto prompt = b_events.wait_for_event("pair-request-received", 20s);
    ASSERT_TRUE(prompt);
    const std::string id = prompt->at("requestId").get<std::string>();
    ASSERT_TRUE(b.bridge().send("pair-response-" + id, Json::array({Json{{"accepted", true}}})));
    ASSERT_EQ(asked.get().at("accepted"), true);
  }

  // Runs the browser script for one side in that host's namespace.
  std::future<Result<os::ProcessOutcome>> run_side(Instance& app, std::string role, std::string peer_id) {
    const fs::path home = dir_ / ("browser-" + role);
    fs::create_directories(home);
    os::SpawnOptions options;
    options.environment = {{"HOME", home.string()},
                           {"ROLE", role},
                           {"URL_FILE", (app.data_dir() / "page-server.url").string()},
                           {"SHARED", (dir_ / "shared").string()},
                           {"PEER_ID", peer_id}};
    options.working_dir = kBrowserTests;
    std::vector<std::string> argv = {"ip", "netns", "exec", app.host().netns, "node", "chat.test.mjs"};
    return std::async(std::launch::async,
                      [argv, options] { return os::run_process(argv, options); });
  }
};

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
  fs::create_directories(dir_ / "shared");

  auto side_b = run_side(b, "b", a_id);
  auto side_a = run_side(a, "a", b_id);
  const auto ran_a = side_a.get();
  const auto ran_b = side_b.get();
  ASSERT_TRUE(ran_a) << ran_a.error();
  ASSERT_TRUE(ran_b) << ran_b.error();
  EXPECT_EQ(ran_a->exit_code, 0) << ran_a->output << "\n--- A ---\n" << a.output();
  EXPECT_EQ(ran_b->exit_code, 0) << ran_b->output << "\n--- B ---\n" << b.output();
}

}  // namespace
}  // namespace ombrelin::lab
