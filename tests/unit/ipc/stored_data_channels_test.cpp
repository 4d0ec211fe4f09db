// SPDX-License-Identifier: MIT
#include "ipc/stored_data_channels.h"

#include <gtest/gtest.h>

#include <array>
#include <future>

#include "db/file_store.h"
#include "db/message_store.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "ipc/db_channel.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/captured_log.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::ipc {
namespace {

// The lower-case hex SHA-256 of "abc".
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Runs the channels for stored data, from key-values, chats and transfers to groups, favorites,
// devices and files, and compares their replies with the raw rows. A plain write answers null, so
// its effect is checked by a separate read or by SQL. Two settings keys do more than store: the
// device name also updates the name held in memory, and the personal key is sealed on its way into
// the row. The migration tests build on the same fixture and send all kinds of data in one call,
// whose reply lists what was not stored.
class StoredDataChannels : public testing::ChannelTest {
 protected:
  // The table name is pasted into the SQL, so it must be a plain identifier.
  int count(std::string_view table) {
    return std::stoi(stored("SELECT COUNT(*) FROM " + std::string(table)));
  }
};

TEST_F(StoredDataChannels, KeyValuesStoreExactlyTheTextGiven) {
  EXPECT_EQ(reply("db:kv:get", {"k"}), Json(nullptr)) << "never written";
  EXPECT_EQ(reply("db:kv:set", {"k", "1"}), Json(nullptr));
  EXPECT_EQ(reply("db:kv:get", {"k"}), "1");
  EXPECT_EQ(reply("db:kv:delete", {"k"}), Json(nullptr));
  EXPECT_EQ(reply("db:kv:get", {"k"}), Json(nullptr));
  EXPECT_EQ(reply("db:kv:delete", {"k"}), Json(nullptr)) << "deleting an absent key is no error";

  // The pages pass JSON text for structured values; anything else stores the empty text.
  for (const Json& value : {Json(5), Json(true), Json{{"a", 1}}, Json(nullptr)}) {
    ASSERT_EQ(reply("db:kv:set", {"k", value}), Json(nullptr));
    EXPECT_EQ(reply("db:kv:get", {"k"}), "") << value;
  }
  ASSERT_EQ(reply("db:kv:set", {"chat-pinned-devices", R"(["a","b"])"}), Json(nullptr));
  EXPECT_EQ(reply("db:kv:get", {"chat-pinned-devices"}), R"(["a","b"])");
}

TEST_F(StoredDataChannels, TheDeviceNameKeyKeepsTheOwnNameInStep) {
  // Differs between machines, so the expected name is asked for instead of written down.
  const std::string computer = discovery::computer_name();
  struct Case {
    ipc::Args set;
    std::string stored;
    std::string own_name;
  };
  // The row keeps the text exactly as given, while the name in memory is trimmed; the second and
  // third texts count as not named and give the computer's name. The order matters: the last row
  // writes a different key and expects what the "Laptop" row before it left behind.
  const Case cases[] = {
      {{"deviceName", "  Desk PC  "}, "  Desk PC  ", "Desk PC"},
      {{"deviceName", "My Device"}, "My Device", computer},
      {{"deviceName", "我的电脑"}, "我的电脑", computer},
      {{"deviceName", "Laptop"}, "Laptop", "Laptop"},
      {{"devicename", "Other"}, "Laptop", "Laptop"},  // the key matches exactly or not at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set[1].get<std::string>());
    ASSERT_EQ(reply("db:kv:set", c.set), Json(nullptr));
    EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'deviceName'"), c.stored);
    EXPECT_EQ(own_device_name(), c.own_name);
  }
  // Deleting the row has to reset the name in memory too, or the old one would live on until the
  // next start.
  ASSERT_EQ(reply("db:kv:delete", {"deviceName"}), Json(nullptr));
  EXPECT_EQ(own_device_name(), computer);
}

TEST_F(StoredDataChannels, APoisonedNameLockFailsAfterTheRowIsWritten) {
  testing::poison([&] { return state->device_name.write(); });
  // The row is written before the name lock is taken, so the caller gets an error although the new
  // value is already stored.
  EXPECT_EQ(failure("db:kv:set", {"deviceName", "New"}),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'deviceName'"), "New");
  EXPECT_EQ(reply("db:kv:set", {"other", "x"}), Json(nullptr)) << "other keys take no name lock";
}

TEST_F(StoredDataChannels, ThePersonalKeyIsSealedAtRestByTheKeyValueWriter) {
  ASSERT_EQ(reply("db:kv:set", {"set-e2e-personal-key", "secret phrase"}), Json(nullptr));
  const std::string at_rest =
      stored("SELECT value FROM settings WHERE key = 'set-e2e-personal-key'");
  EXPECT_EQ(at_rest.find("secret"), std::string::npos);
  EXPECT_EQ(reply("db:kv:get", {"set-e2e-personal-key"}), "secret phrase");
  // Code that reads the key from the database without a channel gets the unsealed phrase as well.
  ASSERT_TRUE(state->db.with([](db::Connection& db) {
    EXPECT_EQ(db::e2e_personal_key(db).value_or("?"), "secret phrase");
  }));

  // A sealed value that no longer unseals is an error, never handed out as the key.
  std::string damaged = at_rest;
  // Replaces the sixth character from the end by "A", or by "B" if it was "A" already, so the text
  // is certain to change. The length stays the same.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  // Writes the damaged text past the key-value channel, which would seal it as if it were a new
  // phrase.
  ASSERT_TRUE(state->db.with(
      [&](db::Connection& db) { return db::upsert_setting(db, "set-e2e-personal-key", damaged); }));
  EXPECT_FALSE(failure("db:kv:get", {"set-e2e-personal-key"}).empty());
}

TEST_F(StoredDataChannels, ChatHistoryGoesInAndComesBackPerDevice) {
  EXPECT_EQ(reply("db:chat:getAll"), Json::object()) << "an empty object, not an empty array";
  const Json first = {{"id", "m1"}, {"deviceId", "device-b"}, {"content", "hi"}, {"timestamp", 1}};
  const Json second = {{"id", "m2"}, {"deviceId", "device-a"}, {"content", "yo"}, {"timestamp", 2}};
  const Json third = {{"id", "m3"}, {"deviceId", "device-a"}, {"content", "ok"}, {"timestamp", 3}};
  ASSERT_EQ(reply("db:chat:addMessage", {first, "ignored"}), Json(nullptr));
  // The later message comes first in the batch, so the order checked below has to come from the
  // timestamps and not from the order of insertion.
  ASSERT_EQ(reply("db:chat:addMessages", {Json::array({third, second})}), Json(nullptr));

  const Json all = reply("db:chat:getAll");
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all.begin().key(), "device-a") << "members in ascending order of the device id";
  ASSERT_EQ(all["device-a"].size(), 2U);
  EXPECT_EQ(all["device-a"][0]["id"], "m2") << "oldest first";
  EXPECT_EQ(reply("db:chat:getByDevice", {"device-b"})[0]["content"], "hi");

  // The patch carries an id of its own, which must be ignored: the message is found by the first
  // argument and keeps that id.
  ASSERT_EQ(reply("db:chat:updateMessage", {"m1", {{"content", "edited"}, {"id", "m9"}}}),
            Json(nullptr));
  EXPECT_EQ(reply("db:chat:getByDevice", {"device-b"})[0]["content"], "edited");
  EXPECT_EQ(stored("SELECT COUNT(*) FROM messages WHERE id = 'm9'"), "0")
      << "a patch never moves a message to another id";
  // A patch for an unknown id is no error and adds nothing: the count stays at 3.
  ASSERT_EQ(reply("db:chat:updateMessage", {"nobody", {{"content", "x"}}}), Json(nullptr));
  EXPECT_EQ(count("messages"), 3);

  ASSERT_EQ(reply("db:chat:deleteMessage", {"m3"}), Json(nullptr));
  ASSERT_EQ(reply("db:chat:clearDevice", {"device-b"}), Json(nullptr));
  // With m3 deleted and device-b cleared, only m2 is left. A device without messages drops out of
  // the reply instead of keeping an empty list.
  EXPECT_EQ(reply("db:chat:getAll"), (Json{{"device-a", Json::array({all["device-a"][0]})}}));
  ASSERT_EQ(reply("db:chat:clearAll"), Json(nullptr));
  EXPECT_EQ(count("messages"), 0);
}

TEST_F(StoredDataChannels, TheHistoryReadCanBeLimitedToTheNewestMessagesOfEachDevice) {
  Json messages = Json::array();
  for (int i = 0; i < 5; ++i) {
    messages.push_back({{"id", "a" + std::to_string(i)}, {"deviceId", "device-a"}, {"timestamp", 10 + i}});
  }
  // Device-a has the times 10 to 14, so its two newest, at 13 and 14, are both newer than this one
  // at 12. A limit of two over the whole table would lose device-b; a limit for each device keeps
  // it.
  messages.push_back({{"id", "b0"}, {"deviceId", "device-b"}, {"timestamp", 12}});
  ASSERT_EQ(reply("db:chat:addMessages", {messages}), Json(nullptr));

  const auto ids = [](const Json& list) {
    std::vector<std::string> found;
    for (const Json& message : list) found.push_back(message["id"]);
    return found;
  };
  const Json newest = reply("db:chat:getAll", {2});
  EXPECT_EQ(ids(newest["device-a"]), (std::vector<std::string>{"a3", "a4"})) << "the newest, oldest first";
  EXPECT_EQ(ids(newest["device-b"]), (std::vector<std::string>{"b0"}));
  // The second of the limited list is the fifth of the full one, both being a4.
  EXPECT_EQ(newest["device-a"][1], reply("db:chat:getAll")["device-a"][4]) << "whole records";
  // Only a positive whole number limits the read. Zero, a negative number, a text, a fraction and
  // null all give the five messages back.
  for (const Json& whole : {Json(0), Json(-1), Json("2"), Json(2.5), Json(nullptr)}) {
    EXPECT_EQ(reply("db:chat:getAll", {whole})["device-a"].size(), 5U) << whole.dump();
  }
}

TEST_F(StoredDataChannels, ATextTransferPointsAtTheSharedRowOfItsContent) {
  // The row id is derived from the content, "txt_" followed by its digest, which is how two
  // transfers with the same text find the same row.
  const std::string text_id = "txt_" + std::string(kAbcDigest);
  for (const std::string_view id : {"t1", "t2"}) {
    ASSERT_EQ(reply("db:transfers:add", {{{"id", id}, {"type", "text"}, {"content", "abc"}}}),
              Json(nullptr));
  }
  EXPECT_EQ(stored("SELECT id FROM texts"), text_id);
  EXPECT_EQ(count("texts"), 1) << "the second transfer reuses the row";
  const Json transfers = reply("db:transfers:getAll");
  ASSERT_EQ(transfers.size(), 2U);
  for (const Json& transfer : transfers) {
    EXPECT_EQ(transfer["textId"], text_id);
    // No name was given, so the transfer takes it from its text.
    EXPECT_EQ(transfer["name"], "abc");
  }
}

TEST_F(StoredDataChannels, AFileTransferPointsAtItsFileEvenWhenTheFileIsMissing) {
  // This file is never created, yet it still gets a row, marked as not present.
  const std::string path = (dir / "gone.bin").string();
  ASSERT_EQ(reply("db:transfers:add", {{{"id", "t1"}, {"type", "file"}, {"filePath", path}}}),
            Json(nullptr));
  EXPECT_EQ(stored("SELECT file_id FROM transfers WHERE id = 't1'"), db::file_id_for_path(path));
  EXPECT_EQ(stored("SELECT present FROM files"), "0");

  // An update that names a file gets it a record too; one without a path leaves the file alone.
  const std::string other = (dir / "other.bin").string();
  // The second path is not on disk either; the transfer is moved to a new file row, and the old
  // row stays.
  ASSERT_EQ(reply("db:transfers:update", {"t1", {{"filePath", other}, {"status", "completed"}}}),
            Json(nullptr));
  EXPECT_EQ(stored("SELECT file_id FROM transfers WHERE id = 't1'"), db::file_id_for_path(other));
  ASSERT_EQ(reply("db:transfers:update", {"t1", {{"status", "failed"}}}), Json(nullptr));
  // Two rows for the two paths: the update with only a status made no third one.
  EXPECT_EQ(count("files"), 2);
  EXPECT_EQ(stored("SELECT status FROM transfers WHERE id = 't1'"), "failed");
}

TEST_F(StoredDataChannels, TransferClearsRemoveWhatTheySay) {
  // An ASSERT inside the lambda returns only from the lambda, so a failed insert does not stop the
  // test by itself.
  const auto add = [&](std::string_view id, std::string_view device, std::string_view status) {
    ASSERT_EQ(reply("db:transfers:add", {{{"id", id}, {"deviceId", device}, {"status", status}}}),
              Json(nullptr));
  };
  add("a", "d1", "completed");
  add("b", "d1", "failed");
  add("c", "d1", "cancelled");
  add("d", "d2", "pending");
  add("e", "d3", "uploading");
  // Removes the completed and the failed transfer, a and b. The cancelled one stays until it is
  // deleted by its id below, and pending and uploading ones are left alone too.
  ASSERT_EQ(reply("db:transfers:clearCompleted"), Json(nullptr));
  EXPECT_EQ(count("transfers"), 3);
  ASSERT_EQ(reply("db:transfers:clearDevice", {"d2"}), Json(nullptr));
  ASSERT_EQ(reply("db:transfers:delete", {"c"}), Json(nullptr));
  EXPECT_EQ(stored("SELECT group_concat(id) FROM transfers"), "e");
  ASSERT_EQ(reply("db:transfers:clearAll"), Json(nullptr));
  EXPECT_EQ(count("transfers"), 0);
}

TEST_F(StoredDataChannels, GroupsAndFavorites) {
  ASSERT_EQ(reply("db:groups:add", {{{"id", "g1"}, {"name", "Work"}}}), Json(nullptr));
  ASSERT_EQ(reply("db:favorites:add", {{{"id", "f1"}, {"content", "x"}, {"groupId", "g1"}}}),
            Json(nullptr));

  // A second group under a taken name fails and leaves the first one and its favorites alone.
  EXPECT_FALSE(failure("db:groups:add", {{{"id", "g2"}, {"name", "Work"}}}).empty());
  // An insert that replaced the clashing row would delete g1 and show "g2" here.
  EXPECT_EQ(stored("SELECT group_concat(id) FROM groups"), "g1");

  ASSERT_EQ(reply("db:groups:update", {"nobody", {{"name", "X"}}}), Json(nullptr));
  EXPECT_EQ(stored("SELECT group_concat(name) FROM groups"), "Work")
      << "an unknown id writes nothing";
  ASSERT_EQ(reply("db:groups:update", {"g1", {{"name", nullptr}}}), Json(nullptr));
  EXPECT_EQ(reply("db:groups:getAll")[0]["name"], "") << "a null name reads as the empty name";

  ASSERT_EQ(reply("db:favorites:update", {"f1", {{"content", "y"}}}), Json(nullptr));
  EXPECT_EQ(reply("db:favorites:getAll")[0]["content"], "y");
  ASSERT_EQ(reply("db:groups:delete", {"g1"}), Json(nullptr));
  EXPECT_EQ(reply("db:favorites:getAll")[0]["groupId"], "") << "its favorites are ungrouped";
  ASSERT_EQ(reply("db:favorites:delete", {"f1"}), Json(nullptr));
  EXPECT_EQ(reply("db:favorites:getAll"), Json::array());
}

TEST_F(StoredDataChannels, DevicesAndTheirBatchStoppingAtTheFirstFailure) {
  ASSERT_EQ(reply("db:devices:upsertBatch", {{{"id", "not-a-list"}}}), Json(nullptr));
  EXPECT_EQ(count("devices"), 0) << "an argument that is not an array does nothing";

  // The middle entry has no id. The one before it stays stored, so the batch is not undone as a
  // whole, and d3 is never reached.
  const Json batch = Json::array({{{"id", "d1"}, {"name", "One"}, {"lastSeen", 1}},
                                  {{"name", "no id"}},
                                  {{"id", "d3"}, {"name", "Three"}}});
  EXPECT_EQ(failure("db:devices:upsertBatch", {batch}), "device id must not be empty");
  EXPECT_EQ(stored("SELECT group_concat(id) FROM devices"), "d1") << "the rest is not tried";

  ASSERT_EQ(reply("db:devices:upsert", {{{"id", "d2"}, {"lastSeen", 5}}}), Json(nullptr));
  ASSERT_EQ(reply("db:devices:updateName", {"d1", "Renamed"}), Json(nullptr));
  ASSERT_EQ(reply("db:devices:updateStatus", {"d1", "online", "10.0.0.9"}), Json(nullptr));
  // The status is still written when the address is a number.
  ASSERT_EQ(reply("db:devices:updateStatus", {"d2", "offline", 42}), Json(nullptr));
  EXPECT_EQ(stored("SELECT name || ' ' || status || ' ' || ip FROM devices WHERE id = 'd1'"),
            "Renamed online 10.0.0.9");
  // The text ends in a space because the address is the empty text. Were it NULL, joining it would
  // make the whole result NULL.
  EXPECT_EQ(stored("SELECT status || ' ' || ip FROM devices WHERE id = 'd2'"), "offline ")
      << "an address that is not a text leaves the address alone";
  EXPECT_EQ(reply("db:devices:getAll").size(), 2U);
  ASSERT_EQ(reply("db:devices:delete", {"d1"}), Json(nullptr));
  EXPECT_EQ(count("devices"), 1);
}

TEST_F(StoredDataChannels, FileDetailsAreUpdatedByPath) {
  const std::string path = (dir / "pic.png").string();
  // Adding the transfer creates the file's row, which the update then finds by its path.
  ASSERT_EQ(reply("db:transfers:add", {{{"id", "t"}, {"filePath", path}}}), Json(nullptr));
  ASSERT_EQ(reply("db:files:update", {{{"path", path}, {"width", 640}, {"height", 480}}}),
            Json(nullptr));
  EXPECT_EQ(stored("SELECT width || 'x' || height FROM files"), "640x480");
}

TEST_F(StoredDataChannels, AWholeTableReplyIsMadeWithTheConnectionFree) {
  ASSERT_EQ(reply("db:chat:addMessage", {{{"id", "m1"}, {"deviceId", "device-a"}}}), Json(nullptr));
  bool free_while_replying = false;
  // The reader is built from two steps: the first collects rows while it has the connection, the
  // second turns them into the reply. Keeping them apart lets other work use the database while a
  // large reply is made.
  const Channel channel = rows_reader(
      [](db::Connection& db, Args&) { return db::read_all_messages(db); },
      [&](std::vector<db::MessageRow> rows) {
        // Another worker gets the connection while the reply is made.
        auto other = std::async(std::launch::async, [&] { return state->db.with([](auto&) {}); });
        // If the connection were still held, the worker would wait for it, and the time limit
        // turns that into a false result.
        free_while_replying = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return db::messages_by_device(std::move(rows));
      });
  ChannelContext context{shell, "main", *state};
  Args args;
  // Called directly, as this channel is built in the test and has no name in a table.
  auto all = channel(context, args);
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(free_while_replying);
  EXPECT_EQ((*all)["device-a"][0]["id"], "m1");
}

class Migration : public StoredDataChannels {
 protected:
  // Two values are of the wrong type on purpose: the list of device-b and the number under
  // "count". The spaces around the device name show whether an import trims it as the key-value
  // channel does. Each call builds a new value, so a test may change its copy.
  static Json everything() {
    return Json{
        {"devices", {{{"id", "d1"}, {"name", "Phone"}}}},
        {"transfers", {{{"id", "t1"}, {"type", "text"}, {"content", "abc"}}}},
        {"favorites", {{{"id", "f1"}, {"content", "keep"}}}},
        {"groups", {{{"id", "g1"}, {"name", "Work"}}}},
        {"chatMessages",
         {{"device-a", {{{"id", "m1"}, {"deviceId", "device-a"}}}},
          {"device-b", "not a list"},
          {"device-c", {{{"id", "m2"}, {"deviceId", "device-c"}}}}}},
        {"kv",
         {{"chat-migrated", "1"},
          {"count", 3},
          {"deviceName", " Imported "},
          {"set-e2e-personal-key", "old phrase"}}},
    };
  }
};

TEST_F(Migration, StoresEveryMemberAndSkipsWhatIsOfAnotherType) {
  // The reply names only what was skipped: a chat list by its device id, a setting by its key.
  // Members stored in full do not appear.
  const Json skipped_of_everything = {
      {"notStored", {{"chatMessages", {{"device-b", true}}}, {"kv", Json::array({"count"})}}}};
  ASSERT_EQ(reply("db:migrate:fromLocalStorage", {everything()}), skipped_of_everything);
  EXPECT_EQ(count("devices"), 1);
  EXPECT_EQ(count("transfers"), 1);
  EXPECT_EQ(count("texts"), 0) << "imported transfers are stored as they are, without preparation";
  EXPECT_EQ(count("favorites"), 1);
  EXPECT_EQ(count("groups"), 1);
  EXPECT_EQ(stored("SELECT group_concat(id) FROM messages"), "m1,m2");
  EXPECT_EQ(reply("db:kv:get", {"chat-migrated"}), "1");
  EXPECT_EQ(reply("db:kv:get", {"count"}), Json(nullptr)) << "a value that is no text is skipped";
  EXPECT_EQ(own_device_name(), "Imported");
  EXPECT_EQ(reply("db:kv:get", {"set-e2e-personal-key"}), "old phrase");
  // instr gives 0 when the word does not occur in the row, so an import seals the key just as a
  // direct write does.
  EXPECT_EQ(
      stored("SELECT instr(value, 'phrase') FROM settings WHERE key = 'set-e2e-personal-key'"), "0")
      << "sealed at rest";

  // Running it again writes the same rows again.
  ASSERT_EQ(reply("db:migrate:fromLocalStorage", {everything()}), skipped_of_everything);
  EXPECT_EQ(count("messages"), 2);
  EXPECT_EQ(count("groups"), 1);
}

TEST_F(Migration, AMemberOfAnotherTypeIsSkippedAndTheRestGoesOn) {
  Json data = everything();
  // An object where a list is expected, and below it a list where an object is expected. A member
  // of the wrong kind is reported as true, since there are no positions to name.
  data["devices"] = Json{{"id", "d1"}};
  data["chatMessages"] = Json::array();
  // A missing member is not an error and is not reported.
  data.erase("kv");
  ASSERT_EQ(reply("db:migrate:fromLocalStorage", {data}),
            (Json{{"notStored", {{"devices", true}, {"chatMessages", true}}}}));
  EXPECT_EQ(count("devices"), 0);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("groups"), 1);
  // An argument that is no object holds nothing to import, so the answer is null and not an empty
  // list of skipped parts.
  for (const Json& nothing : {Json(nullptr), Json("text"), Json::array()}) {
    EXPECT_EQ(reply("db:migrate:fromLocalStorage", {nothing}), Json(nullptr)) << nothing;
  }
  EXPECT_EQ(reply("db:migrate:fromLocalStorage"), Json(nullptr));
}

TEST_F(Migration, AnElementThatCannotBeStoredIsSkippedAndLoggedAndTheRestGoesOn) {
  ASSERT_EQ(reply("db:groups:add", {{{"id", "g0"}, {"name", "Home"}}}), Json(nullptr));
  Json data = everything();
  // Positions 0 and 2 fail for the same reason: the first has no id, and the number 7 cannot have
  // one. The devices around them are stored.
  data["devices"] = Json::array({{{"name", "no id"}}, {{"id", "d1"}}, 7, {{"id", "d2"}}});
  // The name is unique among groups. g2 clashes with g1 from the same import, and g4 with g0,
  // which was stored before. g3 takes the empty name, so g5, also unnamed, clashes with it. That
  // leaves the positions 1, 3 and 4 unstored.
  data["groups"] = Json::array({{{"id", "g1"}, {"name", "Work"}},
                                {{"id", "g2"}, {"name", "Work"}},
                                {{"id", "g3"}},
                                {{"id", "g4"}, {"name", "Home"}},
                                {{"id", "g5"}},
                                {{"id", "g6"}, {"name", "Travel"}}});
  testing::CapturedLog log;
  EXPECT_EQ(reply("db:migrate:fromLocalStorage", {data}),
            (Json{{"notStored",
                   {{"devices", {0, 2}},
                    {"groups", {1, 3, 4}},
                    {"chatMessages", {{"device-b", true}}},
                    {"kv", Json::array({"count"})}}}}))
      << "what was skipped is answered, so that the page keeps it";

  // The inner query sorts first, because group_concat by itself promises no order.
  EXPECT_EQ(stored("SELECT group_concat(id) FROM (SELECT id FROM devices ORDER BY id)"), "d1,d2");
  EXPECT_EQ(
      stored("SELECT group_concat(id || '=' || name) FROM (SELECT * FROM groups ORDER BY id)"),
      "g0=Home,g1=Work,g3=,g6=Travel")
      << "the first unnamed group is stored under the empty name, as the groups channel does";
  EXPECT_EQ(count("transfers"), 1);
  EXPECT_EQ(count("favorites"), 1);
  EXPECT_EQ(stored("SELECT group_concat(id) FROM messages"), "m1,m2");
  EXPECT_EQ(reply("db:kv:get", {"chat-migrated"}), "1");
  EXPECT_EQ(own_device_name(), "Imported");

  // The lines follow the order in which the import works: devices, groups, chat messages, then
  // settings. The reason is the check's own text or the message from SQLite.
  const std::vector<std::string> skipped = {
      "[db] Migration skipped devices[0]: device id must not be empty",
      "[db] Migration skipped devices[2]: device id must not be empty",
      "[db] Migration skipped groups[1]: UNIQUE constraint failed: groups.name",
      "[db] Migration skipped groups[3]: UNIQUE constraint failed: groups.name",
      "[db] Migration skipped groups[4]: UNIQUE constraint failed: groups.name",
      "[db] Migration skipped chatMessages[\"device-b\"]: not an array",
      "[db] Migration skipped kv[\"count\"]: not a text",
  };
  EXPECT_EQ(log.lines(LogStream::out), skipped);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM groups WHERE id = 'g0' AND name = 'Home'"), "1")
      << "a clashing name never removes the group that has it";
}

TEST_F(Migration, FailsOnlyWhenTheTransactionItselfCannotBeWritten) {
  // A read that is still open on another connection keeps the database from being written.
  ASSERT_EQ(reply("db:devices:upsert", {{{"id", "d0"}}}), Json(nullptr));
  auto other = db::Connection::open(dir / "app.db");
  ASSERT_TRUE(other) << other.error();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so the
  // import cannot start a write of its own.
  ASSERT_TRUE(other->execute_batch("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE"));
  // With no busy timeout, the app's connection reports the lock immediately instead of waiting for
  // the other one to finish.
  ASSERT_TRUE(state->db.with(
      [](db::Connection& db) { return db.execute_batch("PRAGMA busy_timeout = 0"); }));
  EXPECT_EQ(failure("db:migrate:fromLocalStorage", {everything()}), "database is locked");
  ASSERT_TRUE(other->execute_batch("ROLLBACK"));
  // Only d0 from before the import is there. Single elements may be skipped, but a transaction
  // that cannot be written fails the call.
  EXPECT_EQ(count("devices"), 1) << "nothing written";
}

TEST_F(StoredDataChannels, APoisonedDatabaseFailsEveryChannelBeforeAnythingIsWritten) {
  testing::poison([&] { return state->db.lock(); });
  ipc::ChannelTable table;
  add_stored_data_channels(table);
  const std::vector<std::string> names = table.names();
  // Pins the number of channels, so the loop cannot pass by covering fewer than are meant.
  ASSERT_EQ(names.size(), 34U);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // One set of arguments serves all channels. It is chosen for the key-value writer, where it
    // would change the device name if that step ran in spite of the failed database lock.
    EXPECT_EQ(failure(name, {"deviceName", "x"}), "poisoned lock: another task failed inside");
  }
  EXPECT_EQ(own_device_name(), "Test") << "the device-name step never ran";
}

}  // namespace
}  // namespace ombrelin::ipc
