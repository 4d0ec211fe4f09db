// SPDX-License-Identifier: MIT
// The page stores across the wire: two instances on two hosts, each main page in Debian's
// chromium through its own page server (tests/browser/stores.test.mjs). A chat message typed into
// A's chat store reaches B's store and database; a file sent through A's transfer service shows
// progress on both sides and arrives identical.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>

#include "identity_auth/digest.h"
#include "lab/browser_requirements.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

namespace fs = std::filesystem;

const fs::path kBrowserTests = OMBRELIN_BROWSER_TESTS;
constexpr std::uint16_t kPeerPort = 38888;
// Large enough that the transfer reports progress between its start and its end.
constexpr std::size_t kFileBytes = 48U << 20U;

// Random bytes written to `path`; their SHA-256 in hex.
std::string write_random_file(const fs::path& path, std::size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFFU);
  std::ofstream(path, std::ios::binary) << bytes;
  return sha256_hex(as_bytes(bytes));
}

class StoresBrowserLab : public TwoHostLab {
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
  std::future<Result<os::ProcessOutcome>> run_side(Instance& app, std::string role,
                                                   std::string peer_id, const fs::path& file) {
    const fs::path home = dir_ / ("browser-" + role);
    fs::create_directories(home);
    os::SpawnOptions options;
    options.environment = {{"HOME", home.string()},
                           {"ROLE", role},
                           {"URL_FILE", (app.data_dir() / "page-server.url").string()},
                           {"BRIDGE", app.bridge().socket_path().string()},
                           {"SHARED", (dir_ / "shared").string()},
                           {"PEER_ID", peer_id},
                           {"FILE", file.string()}};
    options.working_dir = kBrowserTests;
    std::vector<std::string> argv = {"ip", "netns", "exec", app.host().netns, "node",
                                     "stores.test.mjs"};
    return std::async(std::launch::async,
                      [argv, options] { return os::run_process(argv, options); });
  }
};

TEST_F(StoresBrowserLab, ChatMessageAndFileCrossBetweenThePagesStores) {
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
  const fs::path file = dir_ / "payload.bin";
  std::ofstream(dir_ / "shared" / "sha256") << write_random_file(file, kFileBytes);

  auto receiver = run_side(b, "receiver", a_id, file);
  auto sender = run_side(a, "sender", b_id, file);
  const auto sent = sender.get();
  const auto received = receiver.get();
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(sent->exit_code, 0) << sent->output << "\n--- A ---\n" << a.output();
  EXPECT_EQ(received->exit_code, 0) << received->output << "\n--- B ---\n" << b.output();
}

}  // namespace
}  // namespace ombrelin::lab
