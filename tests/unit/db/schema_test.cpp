// SPDX-License-Identifier: MIT
#include "db/schema.h"

#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

using SchemaTest = testing::DbTest;

// Checks the SQLite schema that init_schema builds, mostly by querying sqlite_master and the
// tables through the fixture's connection. The fixture hands over a database whose tables already
// exist, so calling init_schema in a test checks a repeated run. One test opens its own database
// in a temporary folder, because it looks at file permissions. The others check constraints and
// column defaults by inserting rows.
TEST_F(SchemaTest, CreatesEveryTableAndIndexWithOneVersionRowAcrossOpens) {
  // The total catches a table missing from kSchemaTables, which the loop over names below could
  // not notice.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 13);
  for (std::string_view table : kSchemaTables) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                     std::string(table) + "'"),
              1)
        << table;
  }
  // The name pattern leaves out the indexes SQLite creates itself for keys, whose names start with
  // sqlite_autoindex.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            6);

  // A second connection repeats the setup on an existing database; the version row must be neither
  // duplicated nor changed.
  auto again = Connection::open(dir / "ombrelin.db");
  ASSERT_TRUE(again);
  ASSERT_TRUE(init_schema(*again));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(scalar("SELECT version FROM schema_version"), 1);
}

TEST(PrivateDatabase, FolderAndFileAreTheUsersOnly) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path path = dir / "data" / "org.ombrelin.app" / "ombrelin.db";
  auto db = open_private_database(path);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(init_schema(*db));
  // These are modes 0700 and 0600, so group and others get no access.
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Folders cannot be created under /proc, so this must come back as an error value.
  auto missing = open_private_database("/proc/no/such/folder/ombrelin.db");
  EXPECT_FALSE(missing);
}

TEST_F(SchemaTest, RemovesTheOldPathIndex) {
  exec("CREATE INDEX idx_files_path ON files (path)");
  ASSERT_TRUE(init_schema(conn()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_files_path'"), 0);
}

TEST_F(SchemaTest, IdentityKeysHoldsOnlyTheLocalRow) {
  auto refused = conn().execute(
      "INSERT INTO identity_keys (id, public_key, private_key, created_at, updated_at) "
      "VALUES ('peer', 'p', 'k', 0, 0)");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("CHECK constraint failed"), std::string::npos);
}

TEST_F(SchemaTest, ColumnDefaultsAreTheFileFormats) {
  // Fields left out of the INSERT show their defaults. In SQL a NULL operand makes the whole ||
  // result NULL, so the joined text also proves that none of them is NULL; platform is the empty
  // piece between two bars.
  exec("INSERT INTO devices (id, name) VALUES ('device-x', 'X')");
  EXPECT_EQ(text("SELECT type || '|' || platform || '|' || status || '|' || port || '|' || "
                 "last_seen FROM devices"),
            "computer||offline|38888|0");
  exec("INSERT INTO transfers (id, created_at, updated_at) VALUES ('t', 1, 1)");
  EXPECT_EQ(text("SELECT type || '|' || status || '|' || direction || '|' || typeof(progress) "
                 "FROM transfers"),
            "file|pending|send|real");
}

}  // namespace
}  // namespace ombrelin::db
