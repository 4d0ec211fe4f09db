// SPDX-License-Identifier: MIT
#include "db/transfer_store.h"

#include "db/file_store.h"
#include "state/clock.h"
#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

// Tests how transfers are stored and how they are listed as JSON. A transfer row holds state such
// as status and progress, while its shown name, size and path come from a linked row in texts or
// files, which therefore has to exist first. Tests write through upsert_transfer or
// update_transfer and read back with list_transfers, using direct SQL to count rows or to damage
// one. Long names are shortened by the preview helpers, which are tested on their own without a
// database.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The helpers store a transfer, or read back the single one present, and report a store error as a
// test failure with its message.
class TransferStoreTest : public testing::DbTest {
 protected:
  void add(const Json& transfer) {
    auto stored = upsert_transfer(conn(), transfer);
    ASSERT_TRUE(stored) << stored.error();
  }

  // Expects exactly one row and fails the test on any other count; an empty list gives a null Json
  // instead of an index past its end.
  Json only_transfer() {
    auto transfers = list_transfers(conn());
    EXPECT_TRUE(transfers) << transfers.error();
    EXPECT_EQ(transfers->size(), 1u);
    return transfers->empty() ? Json() : transfers->at(0);
  }

  // A text transfer as the channel stores it: its text row first.
  void add_text_transfer(std::string_view id, std::string_view content) {
    // The text row's id comes from its content, so it is known only after this call and is then
    // passed on as textId.
    auto text_id = ensure_text_record(conn(), content);
    ASSERT_TRUE(text_id) << text_id.error();
    add({{"id", id}, {"type", "text"}, {"textId", *text_id}});
  }
};

TEST(TransferPreview, CutsAfterAHundredCharactersNotBytes) {
  // Length counts Unicode characters: 150 three-byte characters are cut to 100, which is 300 bytes
  // plus the dots, while 100 four-byte ones pass whole. Exactly 100 gets no dots. A sequence
  // broken off at the end, as in the last row, also shows as one U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {repeat("a", 100), repeat("a", 100)},
      {repeat("a", 101), repeat("a", 100) + "..."},
      {repeat("\xE6\xB1\x89", 150), repeat("\xE6\xB1\x89", 100) + "..."},
      {repeat("\xF0\x9F\x98\x80", 100), repeat("\xF0\x9F\x98\x80", 100)},
      // An invalid sequence is one character and shows as U+FFFD.
      {repeat("\xFF", 101), repeat("\xEF\xBF\xBD", 100) + "..."},
      {"ab\xE6\xB1", "ab\xEF\xBF\xBD"},
  };
  for (const auto& [text, preview] : cases) {
    EXPECT_EQ(preview_text(text), preview) << text.size() << " bytes";
  }
  // take_chars cuts without adding dots, and the two-byte character counts as one, so two
  // characters here are three bytes.
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(append_ellipsis("ab"), "ab...");
}

TEST_F(TransferStoreTest, EqualTextsShareOneRow) {
  auto first = ensure_text_record(conn(), "abc");
  auto second = ensure_text_record(conn(), "abc");
  ASSERT_TRUE(first && second);
  // The id is txt_ followed by the SHA-256 of the content in lowercase hex, which is why storing
  // equal text again finds the same row.
  EXPECT_EQ(*first, "txt_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM texts"), 1);

  auto empty = ensure_text_record(conn(), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "txt_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(text("SELECT content FROM texts WHERE id = '" + *empty + "'"), "");
}

TEST_F(TransferStoreTest, DefaultsOfABareTransfer) {
  // Read before the insert, so it is a lower bound for the time the store fills in by itself.
  const std::int64_t before = now_millis();
  // The given name and content must have no effect, because the shown name is taken from the
  // linked row, and here none is linked.
  add({{"id", "t"}, {"name", "ignored"}, {"content", "ignored"}});
  const Json transfer = only_transfer();
  // Guards the number of members in the JSON, so adding or dropping one has to be done here too.
  EXPECT_EQ(transfer.size(), 21u);
  EXPECT_EQ(transfer["type"], "file");
  EXPECT_EQ(transfer["status"], "pending");
  EXPECT_EQ(transfer["direction"], "send");
  EXPECT_EQ(transfer["progress"], 0.0);
  EXPECT_EQ(transfer["deviceId"], "");
  EXPECT_EQ(transfer["name"], "");
  EXPECT_EQ(transfer["size"], 0);
  EXPECT_TRUE(transfer["filePath"].is_null());
  EXPECT_TRUE(transfer["mimeType"].is_null());
  // Without a linked file the transfer counts as missing its file.
  EXPECT_EQ(transfer["fileMissing"], true);
  EXPECT_GE(transfer["createdAt"].get<std::int64_t>(), before);
  EXPECT_EQ(transfer["timestamp"], transfer["createdAt"]);
  EXPECT_EQ(transfer["updatedAt"], transfer["createdAt"]);
}

TEST_F(TransferStoreTest, TextTransferShowsItsText) {
  const std::string long_text = repeat("x", 101);
  add_text_transfer("t", long_text);
  Json transfer = only_transfer();
  EXPECT_EQ(transfer["name"], repeat("x", 100) + "...");
  // For a text transfer filePath carries the full text, while name holds the shortened preview.
  EXPECT_EQ(transfer["filePath"], long_text);
  EXPECT_EQ(transfer["size"], 101);
  EXPECT_EQ(transfer["fileMissing"], true);

  const std::string han = repeat("\xE6\xB1\x89", 150);
  // The same id is used again, so this replaces the first transfer and only_transfer still finds
  // one row.
  add_text_transfer("t", han);
  transfer = only_transfer();
  EXPECT_EQ(transfer["name"], repeat("\xE6\xB1\x89", 100) + "...");
  // Size counts bytes, not characters: 150 characters of three bytes each make 450.
  EXPECT_EQ(transfer["size"], 450);

  // A text transfer whose text row is gone reads as the empty text.
  add({{"id", "t"}, {"type", "text"}, {"textId", "txt_gone"}});
  transfer = only_transfer();
  EXPECT_EQ(transfer["name"], "");
  EXPECT_EQ(transfer["size"], 0);
  EXPECT_TRUE(transfer["filePath"].is_null());
}

TEST_F(TransferStoreTest, FileTransferShowsItsFile) {
  // The name has 116 + 4 = 120 characters, so the preview loses its extension. The MIME type must
  // still come out as PDF, which shows that it is not derived from the shortened name.
  const std::string name = repeat("n", 116) + ".pdf";
  auto file_id = upsert_file_record(conn(), "/docs/" + name, std::nullopt, std::nullopt, 42);
  ASSERT_TRUE(file_id) << file_id.error();
  add({{"id", "t"}, {"fileId", *file_id}, {"progress", 0.5}, {"speed", 1024}});
  Json transfer = only_transfer();
  EXPECT_EQ(transfer["name"], repeat("n", 100) + "...");
  EXPECT_EQ(transfer["size"], 42);
  EXPECT_EQ(transfer["filePath"], "/docs/" + name);
  EXPECT_EQ(transfer["mimeType"], "application/pdf");
  EXPECT_EQ(transfer["fileType"], "file");
  EXPECT_EQ(transfer["progress"], 0.5);
  EXPECT_EQ(transfer["speed"], 1024.0);
  EXPECT_EQ(transfer["fileMissing"], false);

  // Changing this column alone flips fileMissing, so the flag follows the stored row.
  exec("UPDATE files SET present = 0");
  EXPECT_EQ(only_transfer()["fileMissing"], true);
}

TEST_F(TransferStoreTest, UpdateChangesOnlyWhatThePatchCarries) {
  auto text_id = ensure_text_record(conn(), "hello");
  ASSERT_TRUE(text_id);
  add({{"id", "t"},
       {"type", "text"},
       {"textId", *text_id},
       {"fileId", "file_x"},
       {"status", "uploading"},
       {"progress", 0.25},
       {"deviceType", "laptop"},
       {"createdAt", 100},
       {"updatedAt", 150}});
  const Json before = only_transfer();
  ASSERT_TRUE(update_transfer(conn(), "t", {{"status", "failed"}}));
  Json after = only_transfer();
  EXPECT_EQ(after["status"], "failed");
  // Putting the old status back lets one comparison cover all other members. It includes
  // updatedAt, which stays at 150 because an update does not stamp the time by itself.
  after["status"] = before["status"];
  EXPECT_EQ(after, before);

  // updatedAt changes when the patch carries it, and the integer 1 is read back as the real number
  // 1.0.
  ASSERT_TRUE(update_transfer(conn(), "t", {{"updatedAt", 300}, {"progress", 1}}));
  EXPECT_EQ(only_transfer()["updatedAt"], 300);
  EXPECT_EQ(only_transfer()["progress"], 1.0);
}

TEST_F(TransferStoreTest, UpdateOfAnUnknownIdWritesNothingAndNeverMovesARow) {
  // Updating an unknown id succeeds but must not insert a row.
  ASSERT_TRUE(update_transfer(conn(), "nobody", {{"status", "completed"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), 0);

  add({{"id", "t"}, {"status", "pending"}});
  add({{"id", "other"}, {"status", "completed"}});
  // The id in the patch is ignored in favour of the argument. Otherwise this update could
  // overwrite or collide with the row called other.
  ASSERT_TRUE(update_transfer(conn(), "t", {{"id", "other"}, {"status", "failed"}}));
  EXPECT_EQ(text("SELECT status FROM transfers WHERE id = 't'"), "failed");
  EXPECT_EQ(text("SELECT status FROM transfers WHERE id = 'other'"), "completed");
}

TEST_F(TransferStoreTest, ListsNewestFirstAndFailsWholeOnABadRow) {
  add({{"id", "old"}, {"createdAt", 1}});
  // timestamp serves as the creation time when createdAt is absent, so this row sorts as 2, ahead
  // of 1.
  add({{"id", "new"}, {"timestamp", 2}});
  auto transfers = list_transfers(conn());
  ASSERT_TRUE(transfers);
  ASSERT_EQ(transfers->size(), 2u);
  EXPECT_EQ((*transfers)[0]["id"], "new");
  EXPECT_EQ((*transfers)[1]["id"], "old");

  // SQLite keeps text that is no number as text even in a real column, which makes this row
  // unreadable as a transfer.
  exec("UPDATE transfers SET progress = 'half' WHERE id = 'old'");
  auto broken = list_transfers(conn());
  // One bad row fails the whole list instead of being skipped, and the error names the column at
  // fault.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Invalid column type Text at index: 5, name: progress");
}

TEST_F(TransferStoreTest, ClearsRemoveTransfersOnly) {
  for (const char* status : {"completed", "failed", "pending", "uploading", "downloading"}) {
    add({{"id", status}, {"status", status}, {"deviceId", "device-a"}});
  }
  add_text_transfer("text", "kept");
  ASSERT_TRUE(clear_completed_transfers(conn()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers WHERE status IN ('completed', 'failed')"), 0);
  // Five transfers plus the text one, less completed and failed, leave four.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), 4);

  ASSERT_TRUE(delete_transfer(conn(), "pending"));
  // Deleting an id that does not exist is no error.
  ASSERT_TRUE(delete_transfer(conn(), "unknown"));
  ASSERT_TRUE(clear_device_transfers(conn(), "device-a"));
  // The text transfer was stored without a deviceId, so clearing device-a leaves it in place.
  EXPECT_EQ(text("SELECT id FROM transfers"), "text");
  ASSERT_TRUE(clear_transfers(conn()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), 0);
  // Clearing transfers leaves the linked text row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM texts"), 1);
}

}  // namespace
}  // namespace ombrelin::db
