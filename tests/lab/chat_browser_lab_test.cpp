// SPDX-License-Identifier: MIT
// The chat view across the wire: two instances on two hosts, each main page in Debian's chromium
// through its own page server, each on the chat route of the other (tests/browser/chat.test.mjs).
// A message typed and sent with Enter on A shows on B; its recall from A's context menu removes it
// on both; a self-destructing message goes on both after its seconds; an image dropped on A's chat
// input is drawn in B's chat view. A file whose first send stopped midway (B killed) and that
// the user resends from A's chat view travels only in the chunks B lacks.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "identity_auth/random.h"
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

// Waits for a mark the browser side writes into the shared folder.
bool wait_for_mark(const std::filesystem::path& mark, std::chrono::seconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(mark)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

TEST_F(ChatBrowserLab, AFileResentFromTheChatViewSendsOnlyTheChunksTheReceiverLacks) {
  constexpr std::size_t kFileSize = 50u << 20;
  constexpr std::uint64_t kChunkSize = 8u << 20;  // B is stored as a computer
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  start_and_pair(a, b);
  if (HasFatalFailure()) return;
  const std::filesystem::path storage = dir_ / "b-files";
  auto prepare_b = [&] {
    EXPECT_EQ(call(b, "set-storage-path", Json::array({storage.string()})).at("success"), true);
    EXPECT_EQ(call(b, "set-allow-insecure-data", Json::array({true})).at("success"), true);
  };
  prepare_b();
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");
  // A's link is slowed, so that the first send is still running when B goes.
  ASSERT_EQ(std::system(("ip netns exec " + a.host().netns +
                         " tc qdisc add dev eth0 root tbf rate 80mbit burst 64kb latency 200ms")
                            .c_str()),
            0);
  const std::filesystem::path shared = dir_ / "shared";
  const std::filesystem::path file = dir_ / "out" / "resent.bin";
  std::filesystem::create_directories(file.parent_path());
  const Bytes bytes = random_bytes(kFileSize);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(kFileSize));

  auto b_events = b.bridge().events();
  ASSERT_TRUE(b_events) << b_events.error();
  auto side_a = run_side(a, "chat_resend.test.mjs", "a",
                         {{"PEER_ID", b_id}, {"FILE", file.string()}});
  ASSERT_TRUE(wait_for_mark(shared / "a-ready", 120s)) << a.output();
  ASSERT_TRUE(a.bridge().send(
      "chat-popup-send-files", Json::array({Json{{"deviceId", b_id}, {"filePaths", {file.string()}}}})));
  // Four chunks travel side by side, so the first ones are stored once five chunks' bytes came.
  std::string transfer_id;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (transfer_id.empty() && std::chrono::steady_clock::now() < give_up) {
    auto progress = (*b_events)->wait_for_event("transfer-progress", 1s);
    if (progress && progress->value("transferred", 0ULL) >= 5 * kChunkSize)
      transfer_id = progress->value("id", "");
  }
  ASSERT_EQ(transfer_id.rfind("chat-transfer-", 0), 0u) << transfer_id << "\n" << a.output();
  b.stop(os::StopSignal::kill);
  ASSERT_TRUE(b.start()) << b.output();
  ASSERT_TRUE(b.wait_until_peer_service_answers()) << b.output();
  prepare_b();
  std::ofstream(shared / "b-restarted").put('\n');

  const auto ran = side_a.get();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->output << "\n--- A ---\n" << a.output();
  // The resend went under the first try's id, and A sent only what B had not kept.
  const std::string resumed = "[FileTransfer] Resuming " + transfer_id + ": the receiver holds ";
  const auto at = a.output().find(resumed);
  ASSERT_NE(at, std::string::npos) << a.output();
  const int held = std::atoi(a.output().c_str() + at + resumed.size());
  EXPECT_GT(held, 0) << a.output().substr(at, 120);
  EXPECT_LT(held, 7) << a.output().substr(at, 120);
  std::ifstream received(storage / a_id / "resent.bin", std::ios::binary);
  const std::string arrived((std::istreambuf_iterator<char>(received)), {});
  EXPECT_TRUE(arrived.size() == kFileSize &&
              std::equal(arrived.begin(), arrived.end(), bytes.begin(),
                         [](char c, std::uint8_t byte) { return static_cast<std::uint8_t>(c) == byte; }));
}

}  // namespace
}  // namespace ombrelin::lab
