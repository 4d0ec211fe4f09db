// SPDX-License-Identifier: MIT
#include "ipc/info_channels.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/build_config.h"
#include "db/device_store.h"
#include "db/schema.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "identity_auth/identity_keys.h"
#include "ipc/current_device.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::ipc {
namespace {

// Sends requests through the info and reset channels and compares the replies, the database rows
// and the exit code of the shell's loop. The base fixture supplies the app state, the shell and
// the request helpers; this class adds a way to seed settings and a fixed set of network facts.
// The reset tests seed rows first, send the request and then read the tables back. Nothing here
// undoes a poisoned lock or an ended loop, so those steps come after the checks that need a
// working state.
class InfoChannels : public testing::ChannelTest {
 protected:
  // A failed ASSERT in a void helper leaves the helper, not the test that called it, so the test
  // runs on with the failure recorded.
  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(
        state->db.with([&](db::Connection& db) { return db::upsert_setting(db, key, value); }));
  }

  std::string public_key() { return stored("SELECT public_key FROM identity_keys"); }

  // One fixed interface and a second source that finds no address, so the expected "ip" and "ips"
  // do not depend on the machine that runs the test.
  discovery::AddressFacts facts{
      [] {
        return Result<std::vector<os::NetworkInterface>>(std::vector<os::NetworkInterface>{
            {"eth0", {192, 168, 1, 20}, {255, 255, 255, 0}, os::Ipv4Address{192, 168, 1, 255}}});
      },
      [] { return std::optional<os::Ipv4Address>(); }};
};

TEST_F(InfoChannels, TheVersionCarriesTheDayOfTheBuild) {
  // The length is checked first because all_of is true for an empty string.
  ASSERT_EQ(build::kBuildDate.size(), 8U);
  EXPECT_TRUE(std::ranges::all_of(build::kBuildDate, [](char c) { return c >= '0' && c <= '9'; }));
  // Compared as text rather than as Json, which also fixes the order of the keys and the lack of
  // spaces.
  EXPECT_EQ(to_json_text(reply("get-app-version", {"ignored"})),
            R"({"buildDate":")" + std::string(build::kBuildDate) + R"(","version":")" +
                std::string(build::kAppVersion) + R"("})");
}

TEST_F(InfoChannels, TheOwnDeviceCarriesEveryFact) {
  const Json device = *current_device_info(*state, facts);
  const std::string computer = discovery::computer_name();
  EXPECT_EQ(device.at("id"), "device-test");
  EXPECT_EQ(device.at("name"), computer) << "no stored name";
  EXPECT_EQ(device.at("defaultName"), computer);
  EXPECT_EQ(device.at("model"), discovery::DEVICE_FACTS->model);
  EXPECT_EQ(device.at("type"), discovery::DEVICE_FACTS->device_type);
  EXPECT_EQ(device.at("platform"), "Linux");
  EXPECT_EQ(device.at("status"), "online");
  EXPECT_EQ(device.at("ip"), "192.168.1.20");
  EXPECT_EQ(device.at("ips"), Json::array({"192.168.1.20"}));
  EXPECT_EQ(device.at("port"), 38888);
  EXPECT_GT(device.at("lastSeen").get<std::int64_t>(), 1'700'000'000'000);
  EXPECT_EQ(device.at("version"), build::kAppVersion);
  // The twelve keys read above are the whole object, so a key added to the reply fails here until
  // the test names it.
  EXPECT_EQ(device.size(), 12U) << "no face-to-face flag, no public key";

  // The stored name as it stands, unless it is empty or a default name.
  const std::pair<std::string_view, std::string> names[] = {{" Desk ", " Desk "},
                                                            {"", computer},
                                                            {"My Device", computer},
                                                            {"我的电脑", computer},
                                                            {"my device", "my device"}};
  // Each pass overwrites the same setting. Default names are matched by exact case: "My Device"
  // gives way to the computer name, "my device" is kept. Spaces around a name stay.
  for (const auto& [name, shown] : names) {
    store("deviceName", name);
    EXPECT_EQ(current_device_info(*state, facts)->at("name"), shown) << name;
  }
  // Relies on the last row of the table above, which left "my device" in the settings.
  EXPECT_EQ(reply("get-current-device").at("name"), "my device");

  // Comes last, because the database can no longer be reached through this lock afterwards.
  testing::poison([&] { return state->db.lock(); });
  EXPECT_EQ(failure("get-current-device"), "poisoned lock: another task failed inside");
}

TEST_F(InfoChannels, FixedRepliesWhateverTheArguments) {
  const std::pair<std::string_view, Json> cases[] = {
      {"check-port-occupied", false},
      {"get-active-transfers", Json::array()},
      {"check-for-update", {{"hasUpdate", false}}},
      {"fetch-link-meta", {{"success", false}}},
      {"video:get-meta", nullptr},
      {"media:get-base", {{"base", ""}, {"token", ""}}},
  };
  // Each channel is asked twice, without arguments and with three of different types, and must
  // answer the same.
  for (const auto& [channel, fixed] : cases) {
    EXPECT_EQ(reply(channel), fixed) << channel;
    EXPECT_EQ(reply(channel, {38888, "https://example.org", Json::object()}), fixed) << channel;
  }
  testing::poison([&] { return state->db.lock(); });
  EXPECT_EQ(reply("media:get-base"), (Json{{"base", ""}, {"token", ""}})) << "no lock is taken";
}

TEST_F(InfoChannels, ResetEmptiesEveryTableMakesANewKeyPairAndRestarts) {
  // A key pair has to be stored before the reset, or there would be no old key to compare the new
  // one with.
  ASSERT_TRUE(state->db.with([](db::Connection& db) -> Status {
    auto pair = generate_identity_keypair();
    if (!pair) return pair.failure();
    return save_identity_keypair(db, pair->public_key, pair->private_key);
  }));
  const std::string key_before = public_key();
  // Seeds several tables in one request. The "kv" part also sets the device name "Old", which is
  // looked for again after the reset.
  ASSERT_EQ(
      reply("db:migrate:fromLocalStorage",
            {{{"devices", {{{"id", "d1"}}}},
              {"transfers", {{{"id", "t1"}}}},
              {"favorites", {{{"id", "f1"}}}},
              {"groups", {{{"id", "g1"}, {"name", "G"}}}},
              {"chatMessages", {{"d1", {{{"id", "m1"}, {"filePath", "/x"}, {"type", "file"}}}}}},
              {"kv", {{"deviceId", "device-old"}, {"deviceName", "Old"}}}}}),
      Json(nullptr));
  // The request above carries no texts and no device keys, so these rows are written directly.
  ASSERT_TRUE(state->db.with([](db::Connection& db) {
    return db.execute_batch(
        "INSERT INTO texts (id, content, created_at, updated_at) VALUES ('txt_1', 'x', 0, 0);"
        "INSERT INTO device_keys (id, device_id, peer_public_key, aes_key, created_at, "
        "updated_at) VALUES ('k1', 'd1', 'k', 'a', 0, 0);");
  }));

  EXPECT_EQ(reply("reset-all-data"), (Json{{"success", true}}));
  // Walks the schema's own list, so a new table is checked without a change here. Its zero means
  // something only if a row was seeded above.
  for (const std::string_view table : db::kSchemaTables) {
    const std::string rows = stored("SELECT COUNT(*) FROM " + std::string(table));
    // These two hold one row again after the reset: the schema version and the newly made key
    // pair.
    if (table == "schema_version" || table == "identity_keys") {
      EXPECT_EQ(rows, "1") << table;
    } else {
      EXPECT_EQ(rows, "0") << table;
    }
  }
  EXPECT_NE(public_key(), key_before) << "a new key pair";
  EXPECT_EQ(own_device_name(), "Old") << "in-memory state waits for the restart";
  // The reset only asks for the restart; the request shows up as the exit code once the loop is
  // finished.
  EXPECT_EQ(finish_loop(), shell::kRestartExitCode);
}

TEST_F(InfoChannels, ResetRestartsTheProcessItselfWhenTheShellTakesNoRestartRequest) {
  int restarts = 0;
  // Stands in for the real restart, which would replace the test process. It counts its calls and
  // returns a failure.
  shell.manage(std::make_shared<ProcessRestart>(ProcessRestart{[&]() -> Status {
    ++restarts;
    return fail("not in a test");
  }}));
  store("chat-migrated", "1");

  // Through the loop while it runs: the process is not started again by the channel itself.
  EXPECT_EQ(reply("reset-all-data"), (Json{{"success", true}}));
  // The running loop accepted the restart request, so the fallback was not called.
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(finish_loop(), shell::kRestartExitCode);

  // The loop has ended and refuses the request.
  store("chat-migrated", "1");
  EXPECT_EQ(reply("reset-all-data"), (Json{{"success", true}}));
  EXPECT_EQ(restarts, 1);
  // The setting was stored again after the first reset, so an empty table shows that this path
  // clears the data too.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM settings"), "0");
}

TEST_F(InfoChannels, APoisonedResetChangesNothingAndDoesNotRestart) {
  testing::poison([&] { return state->db.lock(); });
  EXPECT_EQ(failure("reset-all-data"), "poisoned lock: another task failed inside");
  // No exit code means that no restart was requested; a successful reset would give
  // kRestartExitCode here.
  EXPECT_EQ(finish_loop(), std::nullopt);
}

TEST(DropAllTables, NamesEveryTableOfTheSchemaOnce) {
  const std::string sql = drop_all_tables_sql();
  for (const std::string_view table : db::kSchemaTables) {
    // The closing quote and semicolon belong to the search text, so a table whose name merely
    // begins with this one does not match.
    EXPECT_NE(sql.find("DROP TABLE IF EXISTS \"" + std::string(table) + "\";"), std::string::npos)
        << table;
  }
  // One semicolon for each table: with the search above, this leaves no room for a repeated or
  // additional statement.
  EXPECT_EQ(std::count(sql.begin(), sql.end(), ';'), static_cast<long>(db::kSchemaTables.size()));
}

}  // namespace
}  // namespace ombrelin::ipc
