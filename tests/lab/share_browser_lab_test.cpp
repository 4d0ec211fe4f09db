// SPDX-License-Identifier: MIT
// The share page in headless Chromium on another host of the LAN: the browser script
// tests/browser/share_page.test.mjs drives the page, and the owner through its bridge.
#include <gtest/gtest.h>

#include <filesystem>

#include "lab/instance.h"
#include "lab/lab_network.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::lab {
namespace {

namespace fs = std::filesystem;

// Runs a Node script on host 1 against the share page of an instance on host 0, and passes when
// the script exits with 0. The test skips when the lab, Chromium or playwright-core is absent. The
// script learns the owner's address, bridge socket and folders from environment variables.
const fs::path kBrowserDir = fs::path(OMBRELIN_SOURCE_DIR) / "tests/browser";

std::optional<std::string> browser_missing() {
  if (!fs::exists("/usr/bin/chromium")) return "Debian's chromium is not installed";
  if (!fs::exists(kBrowserDir / "node_modules/playwright-core")) {
    return "playwright-core is not installed (scripts/install-deps.sh runs npm ci)";
  }
  return std::nullopt;
}

TEST(ShareBrowserLab, VisitorExtractsFilesThroughTheSharePage) {
  if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
  if (auto reason = browser_missing()) GTEST_SKIP() << *reason;
  testing::TempDir dir;
  auto network = LabNetwork::create(2);
  ASSERT_TRUE(network) << network.error();
  // Declared after the folder and the network, so it is destroyed before the two things it runs
  // on.
  Instance owner((*network)->host(0), dir / "owner");
  ASSERT_TRUE(owner.start()) << owner.output();
  const fs::path files = owner.home() / "shared";
  fs::create_directories(files);
  fs::create_directories(dir / "visitor/profile");

  os::SpawnOptions options;
  options.environment = {{"HOME", (dir / "visitor").string()},
                         {"OWNER_IP", (*network)->host(0).ip},
                         {"BRIDGE", owner.bridge().socket_path().string()},
                         {"FILES", files.string()},
                         {"PROFILE", (dir / "visitor/profile").string()}};
  options.working_dir = kBrowserDir;
  // Only the network differs for a process started by ip netns exec; the file system is shared, so
  // the script on host 1 can still open the owner's bridge socket and write into FILES.
  auto run = os::run_process({"ip", "netns", "exec", (*network)->host(1).netns, "node",
                              (kBrowserDir / "share_page.test.mjs").string()},
                             options);
  ASSERT_TRUE(run) << run.error();
  // A failed launch is caught above; this catches a failing script and prints its output beside
  // the owner's.
  EXPECT_EQ(run->exit_code, 0) << run->output << "\n--- owner ---\n" << owner.output();
}

}  // namespace
}  // namespace ombrelin::lab
