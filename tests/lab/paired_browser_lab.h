// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/browser_requirements.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {

// Two hosts whose instances get paired, and a runner of a browser script (tests/browser) in one
// host's namespace against that instance's page server.
class PairedBrowserLab : public TwoHostLab {
 protected:

  void SetUp() override {
    if (auto reason = browser_tests_unavailable(browser_tests())) GTEST_SKIP() << *reason;
    TwoHostLab::SetUp();
  }

  static std::filesystem::path browser_tests() { return OMBRELIN_BROWSER_TESTS; }

  // Host A sends at most this fast, so that a file of tens of MiB takes seconds to cross and the
  // pages show its progress between 0 and 100 on any machine; an unshaped veth carries it in
  // milliseconds on a quiet one.
  void slow_down_a() {
    ASSERT_TRUE(network_->limit_rate(0, "100mbit")) << "the lab link cannot be shaped with tc";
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

  // Runs `script` for both sides at once (B first), each with its own further environment, and
  // expects both to pass.
  void expect_both_sides_pass(Instance& a, Instance& b, std::string_view script,
                              decltype(os::SpawnOptions::environment) a_environment,
                              decltype(os::SpawnOptions::environment) b_environment) {
    auto side_b = run_side(b, script, "b", std::move(b_environment));
    auto side_a = run_side(a, script, "a", std::move(a_environment));
    const auto ran_a = side_a.get();
    const auto ran_b = side_b.get();
    ASSERT_TRUE(ran_a) << ran_a.error();
    ASSERT_TRUE(ran_b) << ran_b.error();
    EXPECT_EQ(ran_a->exit_code, 0) << ran_a->output << "\n--- A ---\n" << a.output();
    EXPECT_EQ(ran_b->exit_code, 0) << ran_b->output << "\n--- B ---\n" << b.output();
  }

  // Starts A on the first host and B on the second and pairs them.
  void start_and_pair(Instance& a, Instance& b) {
    ASSERT_TRUE(a.start()) << a.output();
    ASSERT_TRUE(b.start()) << b.output();
    ASSERT_TRUE(b.wait_until_peer_service_answers()) << b.output();
    auto b_events = b.bridge().events();
    ASSERT_TRUE(b_events) << b_events.error();
    pair(a, b, **b_events, network_->host(1).ip);
  }

  // Runs `script` for one side in that host's namespace, with ROLE, URL_FILE, BRIDGE and SHARED
  // (a folder both sides see) set beside `environment`.
  std::future<Result<os::ProcessOutcome>> run_side(
      Instance& app, std::string_view script, const std::string& role,
      decltype(os::SpawnOptions::environment) environment) {
    const std::filesystem::path home = dir_ / ("browser-" + role);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir_ / "shared");
    os::SpawnOptions options;
    options.environment = {{"HOME", home.string()},
                           {"ROLE", role},
                           {"URL_FILE", (app.data_dir() / "page-server.url").string()},
                           {"BRIDGE", app.bridge().socket_path().string()},
                           {"SHARED", (dir_ / "shared").string()}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.working_dir = browser_tests();
    // Standard error joins the output, so that a script that throws tells why.
    std::vector<std::string> argv = {"ip", "netns", "exec", app.host().netns, "sh", "-c",
                                     "exec node \"$0\" 2>&1", std::string(script)};
    return std::async(std::launch::async,
                      [argv, options] { return os::run_process(argv, options); });
  }
};

}  // namespace ombrelin::lab
