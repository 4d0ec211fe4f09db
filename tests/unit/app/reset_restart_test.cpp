// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/schema.h"
#include "db/settings.h"
#include "os/process.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::app {
namespace {

// Writes a setting into a database, runs the probe program on it, and then opens the database
// again to see that the setting is gone. The output and exit code must come from the restarted
// run, since the first run returns 2 or 3 when it gets to its own end.
TEST(ResetRestart, ThePlatformRefusingTheRequestStartsTheProcessAgainAtOnce) {
  testing::TempDir dir;
  const auto path = dir / "probe.db";
  {
    // The connection lives in this block only, so it is closed before the probe opens the same
    // file.
    auto db = db::Connection::open(path);
    ASSERT_TRUE(db && db::init_schema(*db));
    ASSERT_TRUE(db::upsert_setting(*db, "chat-migrated", "1"));
  }
  auto probe = os::run_process({RESET_RESTART_PROBE, path.string()});
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->output, "restarted\n");
  EXPECT_EQ(probe->exit_code, 0);

  auto db = db::Connection::open(path);
  ASSERT_TRUE(db);
  auto setting = db::get_setting(*db, "chat-migrated");
  ASSERT_TRUE(setting) << setting.error();
  EXPECT_EQ(*setting, std::nullopt) << "the reset ran before the restart";
}

}  // namespace
}  // namespace ombrelin::app
