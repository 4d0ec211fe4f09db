// SPDX-License-Identifier: MIT
#include "ipc/desktop_channels.h"

#include <gtest/gtest.h>

#include "os/folders.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/file_bytes.h"

namespace ombrelin::ipc {
namespace {
namespace fs = std::filesystem;

class DesktopChannels : public testing::ChannelTest {
 protected:
  fs::path home() { return *os::home_dir(); }
  testing::ScopedEnv home_env{"HOME", (dir / "home").string()};
};

TEST_F(DesktopChannels, ShortcutOnTheDesktopUnderTheTemporaryHome) {
  EXPECT_EQ(reply("check-desktop-shortcut"), false);
  EXPECT_EQ(reply("create-desktop-shortcut"), true);
  const fs::path entry = home() / "Desktop" / "Ombrelin.desktop";
  const std::string text = testing::file_bytes(entry);
  EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Type=Application"), std::string::npos);
  EXPECT_EQ(reply("check-desktop-shortcut"), true);
  fs::rename(entry, home() / "Desktop" / "ombrelin.desktop");
  EXPECT_EQ(reply("check-desktop-shortcut"), true);
}

TEST_F(DesktopChannels, AutostartEntryStartsMinimizedAndFollowsTheSwitch) {
  const fs::path entry = home() / ".config" / "autostart" / "ombrelin.desktop";
  EXPECT_EQ(reply("get-auto-start"), false);
  EXPECT_EQ(reply("set-auto-start", {true}), (Json{{"success", true}}));
  EXPECT_NE(testing::file_bytes(entry).find("\" --minimized\n"), std::string::npos);
  EXPECT_EQ(reply("get-auto-start"), true);
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'set-auto-start'"), "true");

  EXPECT_EQ(reply("set-auto-start", {"true"}), (Json{{"success", true}}));  // not the boolean
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(reply("get-auto-start"), false);
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'set-auto-start'"), "false");
}

TEST_F(DesktopChannels, FirewallGoesThroughTheInjectedRunner) {
  auto calls = std::make_shared<std::vector<std::vector<std::string>>>();
  shell.manage(std::make_shared<DesktopCommandRunner>(DesktopCommandRunner{
      [calls](const std::vector<std::string>& argv) -> Result<os::ProcessOutcome> {
        calls->push_back(argv);
        if (argv.front() == "firewall-cmd" && argv[1] == "--state") return os::ProcessOutcome{0, ""};
        return os::ProcessOutcome{argv.front() == "pkexec" ? 0 : 1, ""};
      }}));
  EXPECT_EQ(reply("check-firewall-status"), (Json{{"platform", "linux"}, {"hasRule", false}}));
  const Json asked = reply("request-firewall-permission");
  EXPECT_EQ(asked["success"], true);
  EXPECT_EQ(calls->back(),
            (std::vector<std::string>{"pkexec", "firewall-cmd", "--add-port=38888/tcp"}));
}

TEST_F(DesktopChannels, LocaleAndSoundEvent) {
  testing::ScopedEnv all("LC_ALL", std::nullopt);
  testing::ScopedEnv messages("LC_MESSAGES", "zh_TW.UTF-8");
  EXPECT_EQ(reply("get-system-locale"), "zh-TW");
  EXPECT_EQ(reply("play-notification-sound"), (Json{{"success", true}}));
  EXPECT_TRUE(next_event("play-notification-sound"));
}

}  // namespace
}  // namespace ombrelin::ipc
