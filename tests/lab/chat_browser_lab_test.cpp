// SPDX-License-Identifier: MIT
// The chat view across the wire: two instances on two hosts, each main page in Debian's chromium
// through its own page server, each on the chat route of the other (tests/browser/chat.test.mjs).
// A message typed and sent with Enter on A shows on B; its recall from A's context menu removes it
// on both; a self-destructing message goes on both after its seconds; an image dropped on A's chat
// input is drawn in B's chat view. A file whose first send stopped midway (B killed) and that
// the user resends from A's chat view travels only in the chunks B lacks. A's chat view ends at
// the bottom of a history whose images arrive late.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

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

// The chunk records of the first transfer staged under `parts` (B's ".parts" folder for A), with
// that transfer's id; none while nothing is staged.
std::pair<std::string, int> staged_chunks(const std::filesystem::path& parts) {
  std::error_code error;
  for (const auto& staging : std::filesystem::directory_iterator(parts, error)) {
    const std::string name = staging.path().filename().string();
    if (!staging.is_directory() || !name.ends_with(".chunks")) continue;
    int records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(staging.path(), error))
      records += entry.path().extension() == ".chunk" ? 1 : 0;
    return {name.substr(0, name.size() - std::string_view(".chunks").size()), records};
  }
  return {"", 0};
}

// The bytes a host has sent out of its lab link so far, every layer's headers included.
std::uint64_t bytes_sent(const LabHost& host) {
  auto shown = os::run_process({"ip", "-n", host.netns, "-j", "-s", "link", "show", "dev", "eth0"});
  if (!shown || shown->exit_code != 0) return 0;
  const Json links = parse_json(shown->output).value_or(Json::array());
  if (!links.is_array() || links.empty()) return 0;
  return links.at(0).at("stats64").at("tx").value("bytes", std::uint64_t{0});
}

TEST_F(ChatBrowserLab, AFileResentFromTheChatViewSendsOnlyTheChunksTheReceiverLacks) {
  constexpr std::size_t kFileSize = 50u << 20;
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  start_and_pair(a, b);
  if (HasFatalFailure()) return;
  const std::filesystem::path storage = dir_ / "b-files";
  // No page runs on B to hand its native side the bound devices after the pairing: B reads them
  // from its store, or it would refuse A's chunks as an unbound sender's.
  auto prepare_b = [&] {
    EXPECT_EQ(call(b, "set-storage-path", Json::array({storage.string()})).at("success"), true);
    EXPECT_EQ(call(b, "set-allow-insecure-data", Json::array({true})).at("success"), true);
    EXPECT_EQ(call(b, "notify-device-list-changed").at("success"), true);
  };
  prepare_b();
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");
  // At 40 Mbit/s the file takes ten seconds and more to cross, its chunks four at a time, so B is
  // stopped with chunks staged and chunks missing on any machine.
  ASSERT_TRUE(network_->limit_rate(0, "40mbit")) << "the lab link cannot be shaped with tc";
  const std::filesystem::path shared = dir_ / "shared";
  const std::filesystem::path file = dir_ / "out" / "resent.bin";
  std::filesystem::create_directories(file.parent_path());
  const Bytes bytes = random_bytes(kFileSize);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(kFileSize));

  auto side_a = run_side(a, "chat_resend.test.mjs", "a",
                         {{"PEER_ID", b_id}, {"FILE", file.string()}});
  ASSERT_TRUE(wait_for_mark(shared / "a-ready", 120s)) << a.output();
  ASSERT_TRUE(a.bridge().send(
      "chat-popup-send-files", Json::array({Json{{"deviceId", b_id}, {"filePaths", {file.string()}}}})));
  // B goes once it has staged a first chunk of the chat's transfer.
  std::pair<std::string, int> staged;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (staged.second == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
    staged = staged_chunks(storage / a_id / ".parts");
  }
  const std::string transfer_id = staged.first;
  ASSERT_EQ(transfer_id.rfind("chat-transfer-", 0), 0u) << transfer_id << "\n" << a.output();
  b.stop(os::StopSignal::kill);
  // B stays away until A has given the send up, as a receiver that went for longer than A retries.
  ASSERT_TRUE(wait_for_mark(shared / "a-failed", 120s)) << a.output();
  ASSERT_TRUE(b.start()) << b.output();
  ASSERT_TRUE(b.wait_until_peer_service_answers()) << b.output();
  prepare_b();
  const std::uint64_t sent_before_resend = bytes_sent(a.host());
  std::ofstream(shared / "b-restarted").put('\n');

  const auto ran = side_a.get();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->output << "\n--- A ---\n" << a.output();
  // The resend went under the first try's id, and A sent only what B had kept none of.
  const std::string resumed = "[FileTransfer] Resuming " + transfer_id + ": the receiver holds ";
  const auto at = a.output().find(resumed);
  ASSERT_NE(at, std::string::npos) << a.output();
  int held = 0;
  int chunks = 0;
  ASSERT_EQ(std::sscanf(a.output().c_str() + at + resumed.size(), "%d of %d", &held, &chunks), 2);
  EXPECT_GT(held, 0) << a.output().substr(at, 120);
  EXPECT_LT(held, chunks) << a.output().substr(at, 120);
  // What crossed the link for the resend: no less than the chunks B lacked, and no more than as
  // many whole chunks with a tenth for the headers and A's other traffic; never the whole file.
  const std::string sending = "[FileTransfer] Sending resent.bin (";
  const auto line = a.output().find(sending);
  ASSERT_NE(line, std::string::npos) << a.output();
  std::uint64_t chunk_mib = 0;
  ASSERT_EQ(std::sscanf(a.output().c_str() + line + sending.size(), "%*u bytes, %*d x %lu MiB",
                        &chunk_mib),
            1);
  const std::uint64_t chunk_size = chunk_mib << 20;
  const auto missing_chunks = static_cast<std::uint64_t>(chunks - held);
  const std::uint64_t resent = bytes_sent(a.host()) - sent_before_resend;
  EXPECT_GE(resent, kFileSize - static_cast<std::uint64_t>(held) * chunk_size);
  EXPECT_LT(resent, missing_chunks * chunk_size * 11 / 10 + (1u << 20))
      << "held " << held << " of " << chunks;
  std::ifstream received(storage / a_id / "resent.bin", std::ios::binary);
  std::ostringstream read;
  read << received.rdbuf();
  const std::string arrived = std::move(read).str();
  EXPECT_TRUE(arrived.size() == kFileSize &&
              std::equal(arrived.begin(), arrived.end(), bytes.begin(),
                         [](char c, std::uint8_t byte) { return static_cast<std::uint8_t>(c) == byte; }));
}

// A conversation whose images arrive late still ends at its bottom (tests/browser/
// chat_late_images.test.mjs); only A's instance takes part.
TEST_F(ChatBrowserLab, TheChatViewEndsAtTheBottomOfImagesThatArriveLate) {
  Instance a(network_->host(0), dir_ / "a");
  ASSERT_TRUE(a.start()) << a.output();
  const auto ran = run_side(a, "chat_late_images.test.mjs", "a", {}).get();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->output << "\n--- A ---\n" << a.output();
}

}  // namespace
}  // namespace ombrelin::lab
