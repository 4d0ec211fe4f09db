// SPDX-License-Identifier: MIT
#include "db/message_store.h"

#include <vector>

#include "db/file_store.h"
#include "state/clock.h"
#include "state/log.h"
#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

// Covers how messages are stored, merged, listed by device and deleted, and how a message of type
// "file" is tied to a row in the files table. Messages go in through add and update, and come back
// through only_message joined with the details of their file; SQL is used to change file rows
// behind the store's back or to check raw columns. The log sink is shared by the whole process, so
// a test that captures log lines has to give it back, which TearDown does.
class MessageStoreTest : public testing::DbTest {
 protected:
  // The sink installed by capture_log points at this fixture. It has to be removed before the
  // fixture is destroyed, and TearDown runs even when an assertion has ended the test early.
  void TearDown() override { set_log_sink(nullptr); }

  // Expects exactly one message for "device-a", so tests reuse one id when they store several
  // versions. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  Json only_message() {
    auto messages = list_device_messages(conn(), "device-a");
    EXPECT_TRUE(messages) << messages.error();
    EXPECT_EQ(messages->size(), 1u);
    return messages->empty() ? Json() : messages->at(0);
  }

  void add(const Json& message) {
    auto stored = upsert_message(conn(), message);
    ASSERT_TRUE(stored) << stored.error();
  }

  void update(std::string_view id, const Json& patch) {
    auto updated = update_message(conn(), id, patch);
    ASSERT_TRUE(updated) << updated.error();
  }

  std::vector<std::string> captured_lines;
  void capture_log() {
    // Each line arrives as a view and is copied into a string of its own, so it can be compared
    // after the call that logged it has ended.
    set_log_sink([this](LogStream, std::string_view line) { captured_lines.emplace_back(line); });
  }
};

TEST_F(MessageStoreTest, RecordHasEveryKeyAndATextMessageHasNoFile) {
  const std::int64_t before = now_millis();
  add({{"id", "m1"}, {"deviceId", "device-a"}, {"content", "hi"}});
  const std::int64_t after = now_millis();
  const Json message = only_message();

  // Absent values appear as null and their keys are not left out, so the key count is fixed and a
  // dropped or added key shows here.
  EXPECT_EQ(message.size(), 28u);
  EXPECT_EQ(message["type"], "text");
  EXPECT_EQ(message["direction"], "receive");
  EXPECT_EQ(message["deviceName"], "");
  EXPECT_EQ(message["autoDestruct"], false);
  EXPECT_TRUE(message["linkMeta"].is_null());
  // A message without any file also reads as missing its file, so fileMissing alone does not show
  // that there ever was one.
  EXPECT_EQ(message["fileMissing"], true);
  for (const char* key :
       {"fileId", "transferId", "transferStatus", "sendStatus", "error", "autoDestructSeconds",
        "autoDestructAt", "filePath", "fileName", "fileSize", "mimeType", "fileType", "imageWidth",
        "imageHeight", "videoThumbnail", "videoDuration"}) {
    EXPECT_TRUE(message[key].is_null()) << key;
  }
  const std::int64_t created = message["createdAt"];
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // With no time given, a single creation time serves for all three keys.
  EXPECT_EQ(message["timestamp"], created);
  EXPECT_EQ(message["updatedAt"], created);
}

TEST_F(MessageStoreTest, ReAddingReplacesTheWholeRow) {
  // A message without an id is stored under the empty id, so the second one replaces the first
  // instead of adding a row.
  add({{"deviceId", "device-a"}, {"content", "first"}});
  add({{"deviceId", "device-a"}, {"content", "second"}});
  EXPECT_EQ(only_message()["id"], "");
  EXPECT_EQ(only_message()["content"], "second");

  add({{"id", "m1"},
       {"deviceId", "device-b"},
       {"sendStatus", "sent"},
       {"autoDestruct", true},
       {"autoDestructSeconds", 30}});
  // Adding again does not merge: the status, the flag and the 30 seconds fall back to their
  // defaults because the new message does not carry them.
  add({{"id", "m1"}, {"deviceId", "device-b"}});
  auto messages = list_device_messages(conn(), "device-b");
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_TRUE((*messages)[0]["sendStatus"].is_null());
  EXPECT_EQ((*messages)[0]["autoDestruct"], false);
  EXPECT_TRUE((*messages)[0]["autoDestructSeconds"].is_null());
}

TEST_F(MessageStoreTest, ValuesOfTheWrongJsonTypeCountAsAbsent) {
  add({{"id", "m1"},
       {"deviceId", "device-a"},
       {"type", 5},
       {"autoDestruct", 1},
       {"autoDestructSeconds", 2.5},
       {"sendStatus", true}});
  // The number 1 is not taken as true and 2.5 is not rounded. Each value of the wrong type gets
  // the default of its own key, and the message is still stored.
  const Json message = only_message();
  EXPECT_EQ(message["type"], "text");
  EXPECT_EQ(message["autoDestruct"], false);
  EXPECT_TRUE(message["autoDestructSeconds"].is_null());
  EXPECT_TRUE(message["sendStatus"].is_null());

  for (const Json& not_an_object : {Json(), Json("text"), Json::array({1})}) {
    ASSERT_TRUE(upsert_message(conn(), not_an_object)) << not_an_object.dump();
  }
  // The three values have no id to offer, so they all land on the row with the empty id and leave
  // one row, not three.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = '' AND device_id = ''"), 1);
}

TEST_F(MessageStoreTest, CreationTimeFromCreatedAtElseTimestamp) {
  add({{"id", "t"}, {"deviceId", "device-a"}, {"timestamp", 1234}});
  Json message = only_message();
  EXPECT_EQ(message["createdAt"], 1234);
  EXPECT_EQ(message["updatedAt"], 1234);

  const std::int64_t before = now_millis();
  // A createdAt that is present but not an integer does not fall back to the timestamp. The
  // message gets the current time, which is why the check is against the clock and not against
  // 1234.
  add({{"id", "t"}, {"deviceId", "device-a"}, {"createdAt", 1234.5}, {"timestamp", 1234}});
  message = only_message();
  EXPECT_GE(message["createdAt"].get<std::int64_t>(), before);

  add({{"id", "t"}, {"deviceId", "device-a"}, {"createdAt", 10}, {"updatedAt", 20}});
  message = only_message();
  EXPECT_EQ(message["createdAt"], 10);
  EXPECT_EQ(message["updatedAt"], 20);
}

TEST_F(MessageStoreTest, LinkMetaIsKeptAsJsonText) {
  // Each pair holds the keys added to a bare message and the linkMeta expected back. An explicit
  // null and a missing key read the same here; the SQL check below looks at what is stored for the
  // null.
  const std::pair<Json, Json> cases[] = {
      {{{"linkMeta", nullptr}}, nullptr},
      {{{"linkMeta", {{"title", "T"}, {"url", "https://x"}}}},
       {{"title", "T"}, {"url", "https://x"}}},
      {{{"linkMeta", "text"}}, "text"},
      {Json::object(), nullptr},
  };
  for (const auto& [extra, read_back] : cases) {
    Json message = {{"id", "l"}, {"deviceId", "device-a"}};
    message.update(extra);
    add(message);
    EXPECT_EQ(only_message()["linkMeta"], read_back) << extra.dump();
  }
  add({{"id", "l"}, {"deviceId", "device-a"}, {"linkMeta", nullptr}});
  // An explicit null is written as the JSON text "null" and not as an SQL NULL.
  EXPECT_EQ(text("SELECT link_meta FROM messages"), "null");
  // Text that does not parse as JSON reads as null and leaves the rest of the message readable,
  // unlike a column of the wrong SQL type, which fails the whole read.
  exec("UPDATE messages SET link_meta = '{not json'");
  EXPECT_TRUE(only_message()["linkMeta"].is_null());
}

TEST_F(MessageStoreTest, FileMessageGetsItsFileRow) {
  add({{"id", "f1"},
       {"deviceId", "device-a"},
       {"type", "file"},
       {"content", "holiday.JPG"},
       {"filePath", "/pics/holiday.JPG"},
       {"fileId", "file_other"},
       {"size", 7}});
  Json message = only_message();
  const std::string file_id = text("SELECT id FROM files WHERE path = '/pics/holiday.JPG'");
  // The id of the row made for the path wins over the "file_other" that the message brought along.
  EXPECT_EQ(message["fileId"], file_id);
  EXPECT_EQ(message["fileName"], "holiday.JPG");
  // With no fileName and no fileSize given, the content serves as the name and "size" as the size.
  EXPECT_EQ(message["fileSize"], 7);
  // The file type stays "file" even though the MIME type, found from the upper-case .JPG ending,
  // is that of an image.
  EXPECT_EQ(message["fileType"], "file");
  EXPECT_EQ(message["mimeType"], "image/jpeg");
  EXPECT_EQ(message["filePath"], "/pics/holiday.JPG");
  EXPECT_EQ(message["fileMissing"], false);

  // "fileSize" wins over "size"; "fileName" over the content; "mimeType" is kept for a new row.
  add({{"id", "f2"},
       {"deviceId", "device-a"},
       {"type", "file"},
       {"filePath", "/docs/a"},
       {"fileName", "a.bin"},
       {"mimeType", "application/x-a"},
       {"fileSize", 3},
       {"size", 9}});
  EXPECT_EQ(scalar("SELECT size FROM files WHERE path = '/docs/a'"), 3);
  EXPECT_EQ(text("SELECT name FROM files WHERE path = '/docs/a'"), "a.bin");
  EXPECT_EQ(text("SELECT mime_type FROM files WHERE path = '/docs/a'"), "application/x-a");
}

TEST_F(MessageStoreTest, OnlyFileMessagesWithAPathMakeAFileRow) {
  // Two messages have a usable path but another type, and two have the right type but an empty or
  // non-text path. None may create a file row, and each keeps the file id it was given.
  const Json others[] = {
      {{"id", "i"}, {"type", "image"}, {"filePath", "/pics/a.png"}, {"fileId", "file_kept"}},
      {{"id", "v"}, {"type", "video"}, {"filePath", "/v.mp4"}, {"fileId", "file_kept"}},
      {{"id", "e"}, {"type", "file"}, {"filePath", ""}, {"fileId", "file_kept"}},
      {{"id", "n"}, {"type", "file"}, {"filePath", 5}, {"fileId", "file_kept"}},
  };
  for (const Json& message : others)
    add(message);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE file_id = 'file_kept'"), 4);
}

TEST_F(MessageStoreTest, FailedFileRowIsLoggedAndTheMessageStoredWithItsOwnFileId) {
  capture_log();
  // The trigger makes each insert into files fail with a known text, while the messages table
  // still accepts rows.
  exec(
      "CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN SELECT RAISE(FAIL, 'disk says no'); "
      "END");
  add({{"id", "f"},
       {"deviceId", "device-a"},
       {"type", "file"},
       {"filePath", "/x"},
       {"fileId", "file_given"}});
  // Storing the file is not a condition for storing the message. The message falls back to its own
  // file id, and since no row has that id, the file shows as missing.
  EXPECT_EQ(only_message()["fileId"], "file_given");
  EXPECT_EQ(only_message()["fileMissing"], true);
  // The lines are compared as a whole, so the failure must be logged exactly once and with nothing
  // beside it.
  EXPECT_EQ(captured_lines,
            std::vector<std::string>{"[db] Error upserting file by path: disk says no"});
}

TEST_F(MessageStoreTest, MissingFileShowsWithItsDetails) {
  add({{"id", "f"},
       {"deviceId", "device-a"},
       {"type", "file"},
       {"filePath", "/x/gone.mov"},
       {"fileName", "gone.mov"}});
  // One file row exists at this point, so the statement needs no WHERE clause.
  exec(
      "UPDATE files SET present = 0, width = 1920, height = 1080, duration_ms = 5000, "
      "thumbnail_path = '/t.jpg'");
  const Json message = only_message();
  // A file marked absent still hands over its path and details; only the flag changes.
  EXPECT_EQ(message["fileMissing"], true);
  EXPECT_EQ(message["filePath"], "/x/gone.mov");
  EXPECT_EQ(message["mimeType"], "video/quicktime");
  EXPECT_EQ(message["imageWidth"], 1920);
  EXPECT_EQ(message["imageHeight"], 1080);
  EXPECT_EQ(message["videoDuration"], 5000);
  EXPECT_EQ(message["videoThumbnail"], "/t.jpg");

  // A file id that matches no row is missing too.
  add({{"id", "f"}, {"deviceId", "device-a"}, {"fileId", "file_nowhere"}});
  // The message was replaced by one without a path, so no file row was made for "file_nowhere" and
  // the path reads as null.
  EXPECT_EQ(only_message()["fileMissing"], true);
  EXPECT_TRUE(only_message()["filePath"].is_null());
}

TEST_F(MessageStoreTest, UpdateMergesThePatchIntoTheStoredMessage) {
  add({{"id", "m"},
       {"deviceId", "device-a"},
       {"content", "hello"},
       {"sendStatus", "sending"},
       {"createdAt", 100},
       {"updatedAt", 150}});
  // The patch is laid over the stored message, which already has createdAt 100, so the timestamp 5
  // has no say. updatedAt stays 150 because the patch does not name it.
  update("m", {{"sendStatus", "sent"}, {"timestamp", 5}});
  Json message = only_message();
  EXPECT_EQ(message["sendStatus"], "sent");
  EXPECT_EQ(message["content"], "hello");
  EXPECT_EQ(message["createdAt"], 100);
  EXPECT_EQ(message["updatedAt"], 150);

  update("m", {{"updatedAt", 200}, {"error", nullptr}});
  EXPECT_EQ(only_message()["updatedAt"], 200);

  // A patch that is not an object rewrites the message unchanged.
  const Json before = only_message();
  update("m", Json::array({1, 2}));
  // The comparison takes in updatedAt, so even a fresh time stamp would count as a change.
  EXPECT_EQ(only_message(), before);
}

TEST_F(MessageStoreTest, UpdateOfAnUnknownIdWritesNothing) {
  // The patch holds enough for a new message, yet an update does not turn into an insert.
  update("nobody", {{"content", "x"}, {"deviceId", "device-a"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(MessageStoreTest, UpdateNeverMovesAMessageToAnotherId) {
  add({{"id", "m"}, {"deviceId", "device-a"}, {"content", "mine"}});
  add({{"id", "other"}, {"deviceId", "device-a"}, {"content", "theirs"}});
  // The id argument decides the row. If the patch's "id" were followed, the text of "other" would
  // be overwritten.
  update("m", {{"id", "other"}, {"content", "changed"}});
  EXPECT_EQ(text("SELECT content FROM messages WHERE id = 'm'"), "changed");
  EXPECT_EQ(text("SELECT content FROM messages WHERE id = 'other'"), "theirs");
}

TEST_F(MessageStoreTest, StatusUpdateLeavesAMissingFileMissing) {
  add({{"id", "f"},
       {"deviceId", "device-a"},
       {"type", "file"},
       {"filePath", "/gone.bin"},
       {"transferStatus", "downloading"}});
  // Marks the file absent and gives it an updated_at of 1, so that any rewrite of its row becomes
  // visible.
  exec("UPDATE files SET present = 0, updated_at = 1");
  // The patch has no filePath, so the file row is left alone. Storing the file again on each
  // status change would set present back to 1 and make a lost file look available.
  update("f", {{"transferStatus", "failed"}});
  EXPECT_EQ(only_message()["transferStatus"], "failed");
  EXPECT_EQ(only_message()["fileMissing"], true);
  EXPECT_EQ(scalar("SELECT updated_at FROM files"), 1);

  // A patch that names the path stores the file again with the message's details.
  update("f", {{"filePath", "/gone.bin"}, {"fileSize", 12}});
  // Storing the path again marks the file present and takes the new size 12, on the same row and
  // not on a second one.
  EXPECT_EQ(only_message()["fileMissing"], false);
  EXPECT_EQ(scalar("SELECT size FROM files"), 12);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(MessageStoreTest, ListGroupsByDeviceOldestFirst) {
  auto empty = list_messages(conn());
  ASSERT_TRUE(empty);
  // With no messages the result is an empty object, since messages are keyed by device; a single
  // device without messages gives an empty array, as checked at the end.
  EXPECT_EQ(*empty, Json::object());

  // a2, created at 2, is added before a1, created at 1, so the expected order a1, a2 has to come
  // from the creation time.
  add({{"id", "a2"}, {"deviceId", "device-a"}, {"createdAt", 2}});
  add({{"id", "b1"}, {"deviceId", "device-b"}, {"createdAt", 1}});
  add({{"id", "a1"}, {"deviceId", "device-a"}, {"createdAt", 1}});
  auto all = list_messages(conn());
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  ASSERT_EQ((*all)["device-a"].size(), 2u);
  EXPECT_EQ((*all)["device-a"][0]["id"], "a1");
  EXPECT_EQ((*all)["device-a"][1]["id"], "a2");
  EXPECT_EQ((*all)["device-b"][0]["id"], "b1");

  auto none = list_device_messages(conn(), "device-c");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json::array());
}

TEST_F(MessageStoreTest, ABadRowFailsTheWholeRead) {
  add({{"id", "good"}, {"deviceId", "device-a"}});
  add({{"id", "bad"}, {"deviceId", "device-a"}});
  // Stores a blob where text is expected. The other row stays readable, but both listings must
  // still fail and not return a partial result.
  exec("UPDATE messages SET content = x'00' WHERE id = 'bad'");
  const std::string error = "Invalid column type Blob at index: 2, name: content";
  auto all = list_messages(conn());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), error);
  EXPECT_FALSE(list_device_messages(conn(), "device-a"));
  // New content does not repair the row, because the update reads the stored message before
  // merging and gets the same error as the listings.
  auto updated = update_message(conn(), "bad", {{"content", "fixed"}});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), error);
}

TEST_F(MessageStoreTest, BatchStopsAtTheFirstFailure) {
  // The trigger refuses only the message with the id "second", which puts the failure in the
  // middle of the batch.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'second' "
      "BEGIN SELECT RAISE(FAIL, 'refused'); END");
  const std::vector<Json> batch = {{{"id", "first"}, {"deviceId", "device-a"}},
                                   {{"id", "second"}, {"deviceId", "device-a"}},
                                   {{"id", "third"}, {"deviceId", "device-a"}}};
  auto stored = upsert_messages(conn(), batch);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "refused");
  // The message before the failure stays stored and the one after it is not written: the batch
  // does not undo its earlier work when it returns an error.
  EXPECT_EQ(only_message()["id"], "first");
  EXPECT_TRUE(upsert_messages(conn(), {}));
}

TEST_F(MessageStoreTest, DeletesAndClearsKeepFileRows) {
  // This message also creates the file row for "/a", which has to outlive it.
  add({{"id", "a1"}, {"deviceId", "device-a"}, {"type", "file"}, {"filePath", "/a"}});
  add({{"id", "a2"}, {"deviceId", "device-a"}});
  add({{"id", "b1"}, {"deviceId", "device-b"}});

  ASSERT_TRUE(delete_message(conn(), "a2"));
  // Deleting an unknown id succeeds and removes nothing, so a1 and b1 remain.
  ASSERT_TRUE(delete_message(conn(), "unknown"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 2);
  ASSERT_TRUE(clear_device_messages(conn(), "device-a"));
  EXPECT_EQ(text("SELECT id FROM messages"), "b1");
  ASSERT_TRUE(clear_messages(conn()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 0);
  // No message refers to the file any longer, yet its row is still there: deleting and clearing
  // touch only the messages.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 1);
}

}  // namespace
}  // namespace ombrelin::db
