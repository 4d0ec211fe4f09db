// SPDX-License-Identifier: MIT
#include "ipc/desktop_channels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "os/folders.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/captured_log.h"
#include "unit/support/file_bytes.h"

namespace ombrelin::ipc {
namespace {
namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

// The desktop's programs are never run by a test: a recording runner answers for them, from a
// table by the joined vector (success when not in it); starts are recorded apart.
class DesktopChannels : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // Both hooks share answer() and its table but record into different lists, so a test can tell
    // how a program was launched. The ufw settings file lies in the test's folder, which keeps the
    // machine's own firewall setup out of the results.
    shell.manage(std::make_shared<DesktopCommandRunner>(DesktopCommandRunner{
        .run = [this](const Argv& argv) { return answer(argv, ran); },
        .start = [this](const Argv& argv) { return answer(argv, started); },
        .ufw_conf = dir / "ufw.conf"}));
  }

  // Records the call before looking it up, so a program that fails to start is listed too. The key
  // is the words joined by single spaces: {"ufw", "status"} looks up "ufw status".
  Result<os::ProcessOutcome> answer(const Argv& argv, std::vector<Argv>& calls) {
    calls.push_back(argv);
    std::string key;
    for (const std::string& word : argv)
      key += (key.empty() ? "" : " ") + word;
    const auto found = answers.find(key);
    if (found == answers.end()) return os::ProcessOutcome{};
    return found->second;
  }

  // Looked up at each call, so it follows the HOME that home_env sets.
  fs::path home() { return *os::home_dir(); }
  testing::ScopedEnv home_env{"HOME", (dir / "home").string()};
  // A value is either an exit code with output or a failure, which stands for a program that could
  // not be started.
  std::map<std::string, Result<os::ProcessOutcome>> answers;
  std::vector<Argv> ran;
  std::vector<Argv> started;
};

TEST_F(DesktopChannels, ShortcutOnTheDesktopUnderTheTemporaryHome) {
  EXPECT_EQ(reply("check-desktop-shortcut"), false);
  EXPECT_EQ(reply("create-desktop-shortcut"), true);
  const fs::path entry = home() / "Desktop" / "Ombrelin.desktop";
  const std::string text = testing::file_bytes(entry);
  // The running program is the test binary itself, so its path is read from /proc and not written
  // down. The newline straight after the closing quote shows that no option follows, unlike in the
  // autostart entry.
  EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Type=Application"), std::string::npos);
  EXPECT_EQ(reply("check-desktop-shortcut"), true);
  // Marked trusted, so that GNOME lets the user launch it from the desktop.
  EXPECT_EQ(ran, (std::vector<Argv>{{"gio", "set", entry.string(), "metadata::trusted", "true"}}));
  // The all lower-case file name counts as the shortcut as well.
  fs::rename(entry, home() / "Desktop" / "ombrelin.desktop");
  EXPECT_EQ(reply("check-desktop-shortcut"), true);
}

TEST_F(DesktopChannels, AutostartEntryStartsMinimizedAndFollowsTheSwitch) {
  const fs::path entry = home() / ".config" / "autostart" / "ombrelin.desktop";
  EXPECT_EQ(reply("get-auto-start"), false);
  EXPECT_EQ(reply("set-auto-start", {true}), (Json{{"success", true}}));
  // The leading quote closes the program's path and the newline ends the line, so --minimized must
  // be the one option.
  EXPECT_NE(testing::file_bytes(entry).find("\" --minimized\n"), std::string::npos);
  EXPECT_EQ(reply("get-auto-start"), true);
  // The switch is kept twice, as the autostart file and as text in the settings table, and both
  // must change together.
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'set-auto-start'"), "true");

  // The string "true" counts as off: the call succeeds, removes the entry and stores "false".
  EXPECT_EQ(reply("set-auto-start", {"true"}), (Json{{"success", true}}));  // not the boolean
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(reply("get-auto-start"), false);
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'set-auto-start'"), "false");
}

TEST_F(DesktopChannels, AFirewallANormalUserCannotReadIsReportedWithoutTheRuleAndAsked) {
  // ufw as a normal user sees it: enabled in its settings file, its status for root only.
  std::ofstream(dir / "ufw.conf") << "ENABLED=yes\n";
  // firewalld cannot be started, the ufw service is active, and "ufw status" exits with 1: the
  // channel must recognise ufw without being able to read its rules.
  answers["firewall-cmd --state"] = fail("No such file or directory");
  answers["systemctl is-active ufw.service"] = os::ProcessOutcome{0, "active\n"};
  answers["ufw status"] = os::ProcessOutcome{1, "ERROR: You need to be root to run this script\n"};
  EXPECT_EQ(reply("check-firewall-status"), (Json{{"platform", "linux"}, {"hasRule", false}}));
  const Json asked = reply("request-firewall-permission");
  EXPECT_EQ(asked["success"], true);
  // Just the last call is compared, because the probing before it is recorded as well. This
  // command is not in the table, so it gets the default outcome, which counts as success.
  EXPECT_EQ(ran.back(), (Argv{"pkexec", "ufw", "allow", "38888/tcp"}));

  // firewalld answers its state and its ports to anyone.
  answers["firewall-cmd --state"] = os::ProcessOutcome{0, "running\n"};
  answers["firewall-cmd --query-port=38888/tcp"] = os::ProcessOutcome{0, "yes\n"};
  EXPECT_EQ(reply("check-firewall-status"), (Json{{"platform", "linux"}, {"hasRule", true}}));
  // Exit code 126 instead of 0 makes the request report "success" false; the call itself still
  // replies.
  answers["pkexec firewall-cmd --add-port=38888/tcp"] = os::ProcessOutcome{126, ""};
  EXPECT_EQ(reply("request-firewall-permission")["success"], false);
  EXPECT_EQ(ran.back(), (Argv{"pkexec", "firewall-cmd", "--add-port=38888/tcp"}));
  EXPECT_TRUE(started.empty());
}

TEST_F(DesktopChannels, NotificationSettingsOpenForTheRunningDesktop) {
  struct Case {
    std::string desktops;
    std::vector<Argv> tried;
  };
  // The variable may be a list separated by colons, so "ubuntu:GNOME" must find GNOME in it. An
  // unknown or empty desktop has nothing to try.
  const Case cases[] = {
      {"GNOME", {{"gnome-control-center", "notifications"}}},
      {"ubuntu:GNOME", {{"gnome-control-center", "notifications"}}},
      {"KDE", {{"systemsettings", "kcm_notifications"}}},
      {"XFCE", {{"xfce4-notifyd-config"}}},
      {"X-Cinnamon", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktops);
    started.clear();
    // A new capture for each case, so the single error line expected below cannot come from an
    // earlier desktop.
    testing::CapturedLog log;
    // The reply is the same whether or not a program was found; the log line is what tells the two
    // apart.
    EXPECT_EQ(reply("open-system-notifications-settings"), (Json{{"success", true}}));
    EXPECT_EQ(started, c.tried) << c.desktops;
    const auto errors = log.lines(LogStream::err);
    if (c.tried.empty()) {
      ASSERT_EQ(errors.size(), 1U) << c.desktops;
      EXPECT_EQ(errors[0],
                "[Notifications] Cannot open the notification settings: no settings program known "
                "or found for the desktop \"" + c.desktops + "\"");
    } else {
      EXPECT_TRUE(errors.empty()) << c.desktops;
    }
  }
  // A KDE whose settings program has another name: the next one is tried.
  testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
  started.clear();
  // The first name now fails to start. It still appears in `started`, since answer() records
  // before it replies, and "systemsettings5" must follow it.
  answers["systemsettings kcm_notifications"] = fail("No such file or directory");
  EXPECT_EQ(reply("open-system-notifications-settings"), (Json{{"success", true}}));
  EXPECT_EQ(started, (std::vector<Argv>{{"systemsettings", "kcm_notifications"},
                                        {"systemsettings5", "kcm_notifications"}}));
  EXPECT_TRUE(ran.empty());
}

TEST_F(DesktopChannels, LocaleAndSoundEvent) {
  // LC_ALL overrides LC_MESSAGES, so a value from the machine's environment would hide the one set
  // below.
  testing::ScopedEnv all("LC_ALL", std::nullopt);
  testing::ScopedEnv messages("LC_MESSAGES", "zh_TW.UTF-8");
  // The encoding is dropped and the underscore becomes a hyphen: "zh_TW.UTF-8" gives "zh-TW".
  EXPECT_EQ(reply("get-system-locale"), "zh-TW");
  EXPECT_EQ(reply("play-notification-sound"), (Json{{"success", true}}));
  // The reply alone would not show that anything happened; the event does.
  EXPECT_TRUE(next_event("play-notification-sound"));
}

}  // namespace
}  // namespace ombrelin::ipc
