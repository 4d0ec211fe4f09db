// SPDX-License-Identifier: MIT
#include "os/folders.h"

#include <gtest/gtest.h>

#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;

// Checks where the application's data folder lies and that private folders and files get
// owner-only modes. The environment is changed through ScopedEnv inside blocks, so one case does
// not leak into the next.
TEST(Folders, AppDataDirFollowsXdgThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(app_data_dir(), fs::path("/data/home/org.ombrelin.app"));
  }
  {
    // A relative XDG_DATA_HOME is passed over, and the path is built from HOME instead.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(app_data_dir(), fs::path("/home/ana/.local/share/org.ombrelin.app"));
  }
}

TEST(Folders, PrivateDirAndFileModes) {
  testing::TempDir dir;
  const fs::path data = dir / "a" / "b";
  ASSERT_TRUE(create_private_dir(data));
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
  ASSERT_TRUE(make_private_file(data / "x.db"));
  EXPECT_EQ(fs::status(data / "x.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // The parent folder does not exist, and making a file does not create it.
  EXPECT_FALSE(make_private_file(dir / "missing" / "x.db"));
}

}  // namespace
}  // namespace ombrelin::os
