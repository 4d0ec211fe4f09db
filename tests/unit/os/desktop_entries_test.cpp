// SPDX-License-Identifier: MIT
#include "os/desktop_entries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "unit/support/temp_dir.h"
#include "unit/support/file_bytes.h"

namespace ombrelin::os {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;

// Checks desktop entries from text to disk: how a launch entry is written out and escaped, which
// folders are chosen, and how the file is put in place. The tests are independent of one another;
// those that touch files work in temporary folders, and environment changes are scoped so they are
// undone afterwards.
TEST(DesktopEntries, ExecLineQuotesThePathAndItsReservedCharacters) {
  const std::string text = desktop_entry_text(LaunchEntry{
      .name = "Ombrelin",
      .comment = "two\nlines",
      .icon = "org.ombrelin.app",
      .program = R"(/opt/it's 100% "mine"/$HOME\bin/ombrelin)",
      .arguments = "--minimized"});
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Ombrelin\n"), std::string::npos);
  // Entries hold one key per line, so the line break in the comment has to become a space.
  EXPECT_NE(text.find("Comment=two lines\n"), std::string::npos);
  // Two escapes are stacked. Quoting puts a backslash before a quote, a dollar sign or a
  // backslash, then each backslash is doubled for the file format, so one backslash in the path
  // ends up as four. A percent sign is doubled because it starts a field code.
  EXPECT_NE(text.find(R"(Exec="/opt/it's 100%% \\"mine\\"/\\$HOME\\\\bin/ombrelin" --minimized)"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Icon=org.ombrelin.app\n"), std::string::npos);
}

TEST(DesktopEntries, FoldersFollowXdgThenTheHome) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  // With no user-dirs.dirs file yet, the default under the home applies.
  EXPECT_EQ(desktop_dir(), home / "Desktop");
  EXPECT_EQ(autostart_dir(), home / ".config" / "autostart");

  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  // The file now names the folder, and its $HOME is expanded.
  EXPECT_EQ(desktop_dir(), home / "Bureau");
  {
    // The environment variable wins over the file written above; both overrides end with this
    // block.
    ScopedEnv desktop("XDG_DESKTOP_DIR", "/srv/desk");
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(desktop_dir(), fs::path("/srv/desk"));
    EXPECT_EQ(autostart_dir(), fs::path("/srv/config/autostart"));
  }
}

TEST(DesktopEntries, WrittenEntryHasItsModeAndReplacesTheOld) {
  testing::TempDir dir;
  const fs::path entry = dir / "Desktop" / "Ombrelin.desktop";
  // The "Desktop" folder does not exist yet, so writing has to create it.
  ASSERT_TRUE(write_desktop_entry(entry, "old", true));
  ASSERT_TRUE(write_desktop_entry(entry, "new", true));
  EXPECT_EQ(testing::file_bytes(entry), "new");
  EXPECT_TRUE((fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none);
  ASSERT_TRUE(write_desktop_entry(dir / "autostart" / "o.desktop", "x", false));
  EXPECT_TRUE((fs::status(dir / "autostart" / "o.desktop").permissions() & fs::perms::owner_exec) ==
              fs::perms::none);
  // No ".partial" file is left beside the finished entry.
  EXPECT_FALSE(fs::exists(entry.string() + ".partial"));
}

}  // namespace
}  // namespace ombrelin::os
