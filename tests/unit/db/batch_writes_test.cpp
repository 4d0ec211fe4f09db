// SPDX-License-Identifier: MIT
// Writers of many rows: one commit each, statements kept across calls.
#include <functional>
#include <vector>

#include "db/device_store.h"
#include "db/message_store.h"
#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

// Checks how writers of many rows use transactions and kept statements. commits_of counts the
// commits SQLite announces while a writer runs, and `numbered` supplies the rows. A batch that
// succeeds is a single commit, while a failing device batch keeps the rows before the bad one and
// leaves no transaction open.
class BatchWritesTest : public testing::DbTest {
 protected:
  // How many commits `write` makes.
  int commits_of(const std::function<Status()>& write) {
    int commits = 0;
    sqlite3_commit_hook(
        conn().handle(),
        [](void* counter) {
          ++*static_cast<int*>(counter);
          // Zero lets the commit go ahead; any other value would make SQLite roll it back.
          return 0;
        },
        &commits);
    const Status written = write();
    // The hook points at a local counter, so it has to be taken off before this function returns.
    sqlite3_commit_hook(conn().handle(), nullptr, nullptr);
    EXPECT_TRUE(written) << written.error();
    return commits;
  }
};

std::vector<Json> numbered(std::string_view prefix, int count) {
  std::vector<Json> elements;
  for (int i = 0; i < count; ++i) {
    elements.push_back({{"id", std::string(prefix) + std::to_string(i)}, {"deviceId", "device-a"}});
  }
  return elements;
}

TEST_F(BatchWritesTest, EachBatchIsOneCommit) {
  const std::vector<Json> messages = numbered("m", 50);
  const std::vector<Json> devices = numbered("d", 20);
  const struct {
    std::string_view what;
    std::function<Status()> write;
  } cases[] = {
      {"messages", [&] { return upsert_messages(conn(), messages); }},
      {"devices", [&] { return upsert_devices(conn(), devices); }},
      {"schema", [&] { return init_schema(conn()); }},
  };
  for (const auto& batch : cases) {
    EXPECT_EQ(commits_of(batch.write), 1) << batch.what;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 50);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices"), 20);
}

TEST_F(BatchWritesTest, FailingDeviceBatchKeepsTheDevicesBeforeIt) {
  std::vector<Json> devices = numbered("d", 3);
  // The second of three devices loses its id: d0 is stored, d1 is refused, and d2 is not stored
  // either.
  devices[1].erase("id");
  auto stored = upsert_devices(conn(), devices);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "device id must not be empty");
  EXPECT_EQ(text("SELECT group_concat(id) FROM devices"), "d0");
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(BatchWritesTest, AKeptStatementFollowsTheSchemaAndHoldsNothingOpen) {
  ASSERT_TRUE(upsert_message(conn(), {{"id", "m1"}}));
  // A kept statement that failed or finished is reset: the table can go and come back.
  auto refused = conn().execute("INSERT INTO texts (id) VALUES (?1)", "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NOT NULL constraint failed: texts.created_at");
  exec("DROP TABLE messages");
  ASSERT_TRUE(init_schema(conn()));
  // The table is a new one by now, so an insert kept from the first call must be prepared again
  // for it.
  ASSERT_TRUE(upsert_message(conn(), {{"id", "m2"}}));
  EXPECT_EQ(text("SELECT group_concat(id) FROM messages"), "m2");
}

}  // namespace
}  // namespace ombrelin::db
