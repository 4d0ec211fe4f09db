// SPDX-License-Identifier: MIT
// The page stores across the wire: two instances on two hosts, each main page in Debian's
// chromium through its own page server (tests/browser/stores.test.mjs). A chat message typed into
// A's chat store reaches B's store and database; a file sent through A's transfer service shows
// progress on both sides and arrives identical. What is copied on A reaches B once clipboard sync
// is switched on in A's dashboard.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "identity_auth/digest.h"
#include "lab/paired_browser_lab.h"

namespace ombrelin::lab {
namespace {

namespace fs = std::filesystem;

// With A's link shaped, a transfer that reports progress for a few seconds.
constexpr std::size_t kFileBytes = 48U << 20U;

// Random bytes written to `path`; their SHA-256 in hex.
std::string write_random_file(const fs::path& path, std::size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(random() & 0xFFU);
  std::ofstream(path, std::ios::binary) << bytes;
  return sha256_hex(as_bytes(bytes));
}

using StoresBrowserLab = PairedBrowserLab;

TEST_F(StoresBrowserLab, ChatMessageAndFileCrossBetweenThePagesStores) {
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  start_and_pair(a, b);
  if (HasFatalFailure()) return;
  for (Instance* app : {&a, &b}) {
    EXPECT_EQ(call(*app, "set-e2e-enabled", Json::array({true})).at("success"), true);
  }
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");
  slow_down_a();

  fs::create_directories(dir_ / "shared");
  const fs::path file = dir_ / "payload.bin";
  std::ofstream(dir_ / "shared" / "sha256") << write_random_file(file, kFileBytes);

  auto receiver =
      run_side(b, "stores.test.mjs", "receiver", {{"PEER_ID", a_id}, {"FILE", file.string()}});
  auto sender =
      run_side(a, "stores.test.mjs", "sender", {{"PEER_ID", b_id}, {"FILE", file.string()}});
  const auto sent = sender.get();
  const auto received = receiver.get();
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(sent->exit_code, 0) << sent->output << "\n--- A ---\n" << a.output();
  EXPECT_EQ(received->exit_code, 0) << received->output << "\n--- B ---\n" << b.output();
}

// Clipboard sync as a user turns it on (tests/browser/clipboard_sync.test.mjs): A's dashboard
// switch and its privacy notice; then a text and, with file sync on, a file copied on A's desktop
// reach B's history and B's clipboard.
TEST_F(StoresBrowserLab, WhatIsCopiedOnAReachesBOnceSyncIsSwitchedOnInTheDashboard) {
  Instance a(network_->host(0), dir_ / "a");
  Instance b(network_->host(1), dir_ / "b");
  start_and_pair(a, b);
  if (HasFatalFailure()) return;
  const std::string a_id = json_text(call(a, "get-current-device"), "id").value_or("");
  const std::string b_id = json_text(call(b, "get-current-device"), "id").value_or("");

  fs::create_directories(dir_ / "shared");
  const fs::path file = dir_ / "copied on A.bin";
  std::ofstream(dir_ / "shared" / "sha256") << write_random_file(file, 256U << 10U);

  expect_both_sides_pass(a, b, "clipboard_sync.test.mjs",
                         {{"PEER_ID", b_id}, {"FILE", file.string()}}, {{"PEER_ID", a_id}});
  for (const Instance* app : {&a, &b}) {
    EXPECT_EQ(app->output().find("copied on A at"), std::string::npos)
        << "the copied text is never logged";
  }
}

}  // namespace
}  // namespace ombrelin::lab
