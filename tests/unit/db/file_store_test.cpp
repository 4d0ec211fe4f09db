// SPDX-License-Identifier: MIT
#include "db/file_store.h"

#include <fstream>
#include <set>

#include "identity_auth/digest.h"
#include "os/process.h"
#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

namespace fs = std::filesystem;

// Checks the ways a row of the files table is written: an upsert by path, an upsert of a record
// that also looks at the disk, and an update that changes single columns. The path identifies the
// row in each of them, and an existing row keeps its id whichever upsert meets it. Results are
// read back with SQL through the column, number and is_null helpers, which select by path. Tests
// that need a real file create it in the fixture's directory with make_file; other paths are just
// text.
class FileStoreTest : public testing::DbTest {
 protected:
  // A file on disk with `length` bytes.
  std::string make_file(const std::string& name, std::size_t length) {
    const fs::path path = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // full length is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(length, 'x');
    return path.string();
  }

  // Column name and path are pasted into the SQL text, so callers pass plain column names and
  // paths without a single quote.
  std::string column(std::string_view column_name, std::string_view path) {
    return text("SELECT " + std::string(column_name) + " FROM files WHERE path = '" +
                std::string(path) + "'");
  }
  std::int64_t number(std::string_view column_name, std::string_view path) {
    return scalar("SELECT " + std::string(column_name) + " FROM files WHERE path = '" +
                  std::string(path) + "'");
  }
  bool is_null(std::string_view column_name, std::string_view path) {
    // IS NULL yields 1 or 0 in SQL, which lets a NULL column be told apart from an empty text or a
    // zero.
    return scalar("SELECT " + std::string(column_name) + " IS NULL FROM files WHERE path = '" +
                  std::string(path) + "'") == 1;
  }
};

TEST_F(FileStoreTest, ByPathKeepsTheFirstIdAndTakesTheLatestNameAndSize) {
  auto first = upsert_file_by_path(conn(), "/data/a.bin", "a.bin", "application/x-a", 10);
  ASSERT_TRUE(first) << first.error();
  // Plants values that differ from those of a new row, so the second upsert shows which columns it
  // rewrites: present returns to 1, while type stays 'video'.
  exec("UPDATE files SET present = 0, type = 'video'");
  auto second = upsert_file_by_path(conn(), "/data/a.bin", "renamed.bin", "text/plain", 20);
  ASSERT_TRUE(second) << second.error();

  // The id must survive because messages refer to files by it. Name, size and presence come from
  // the second call; the MIME type stays that of the first, although "text/plain" was given.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(column("name", "/data/a.bin"), "renamed.bin");
  EXPECT_EQ(number("size", "/data/a.bin"), 20);
  EXPECT_EQ(number("present", "/data/a.bin"), 1);
  EXPECT_EQ(column("type", "/data/a.bin"), "video");
  EXPECT_EQ(column("mime_type", "/data/a.bin"), "application/x-a");
}

TEST_F(FileStoreTest, ByPathIdsNeverRepeatWithinOneMillisecond) {
  constexpr std::int64_t now = 1700000000123;
  // The id starts with the time and the process id. With the time fixed for the three calls, both
  // parts are equal, so only what follows the prefix can keep the ids apart.
  const std::string prefix =
      "file_" + std::to_string(now) + "_" + std::to_string(os::process_id()) + "_";
  std::set<std::string> ids;
  for (const char* path : {"/a", "/b", "/c"}) {
    auto id = upsert_file_by_path(conn(), path, "n", std::nullopt, 0, now);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(id->starts_with(prefix)) << *id;
    ids.insert(*id);
  }
  // The set drops duplicates, so a size of 3 means three different ids.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE type = 'file' AND mime_type IS NULL"), 3);
}

TEST_F(FileStoreTest, RecordKeepsTheIdOfARowMadeByPath) {
  auto by_path = upsert_file_by_path(conn(), "/data/shared.txt", "shared.txt", std::nullopt, 3);
  ASSERT_TRUE(by_path);
  // A record of a new path would get an id made from its digest, but this path already has a row,
  // and that row's id is returned instead.
  auto record = upsert_file_record(conn(), "/data/shared.txt", std::nullopt, std::nullopt, 3);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(*record, *by_path);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(FileStoreTest, RecordOfANewPathIsNamedByItsDigest) {
  const std::string path = dir.path().string() + "/absent.pdf";
  auto id = upsert_file_record(conn(), path, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  // The digest is taken over the path text and not over the file's content. The id can therefore
  // be computed for a file that does not exist, and the same path gives the same id.
  EXPECT_EQ(*id, "file_" + sha256_hex(as_bytes(path)));
  EXPECT_EQ(*id, file_id_for_path(path));
  EXPECT_EQ(column("name", path), "absent.pdf");
}

TEST_F(FileStoreTest, RecordSizeAndPresenceFollowTheDiskThenTheCaller) {
  const std::string ten_bytes = make_file("ten.bin", 10);
  const std::string missing = (dir / "missing.bin").string();
  const std::string missing_sized = (dir / "missing-sized.bin").string();
  const std::string missing_zero = (dir / "missing-zero.bin").string();

  ASSERT_TRUE(upsert_file_record(conn(), ten_bytes, std::nullopt, std::nullopt, 99));
  ASSERT_TRUE(upsert_file_record(conn(), missing, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(upsert_file_record(conn(), missing_sized, std::nullopt, std::nullopt, 5));
  ASSERT_TRUE(upsert_file_record(conn(), missing_zero, std::nullopt, std::nullopt, 0));

  // The size on disk wins, so 10 is stored and not 99. For a missing file the caller's size
  // counts, and giving one, even 0, marks the file present. With no size from either side the row
  // gets size 0 and is marked absent.
  const std::tuple<std::string, std::int64_t, std::int64_t> expected[] = {
      {ten_bytes, 10, 1}, {missing, 0, 0}, {missing_sized, 5, 1}, {missing_zero, 0, 1}};
  for (const auto& [path, size, present] : expected) {
    EXPECT_EQ(number("size", path), size) << path;
    EXPECT_EQ(number("present", path), present) << path;
  }

  // A known row keeps its size when neither the caller nor the disk gives one.
  ASSERT_TRUE(upsert_file_record(conn(), missing_sized, std::nullopt, std::nullopt, 0));
  // For a known row a given 0 does not overwrite the stored 5, although the same 0 was enough to
  // mark a new row present above.
  EXPECT_EQ(number("size", missing_sized), 5);
  EXPECT_EQ(number("present", missing_sized), 1);
}

TEST_F(FileStoreTest, RecordTypeComesFromTheMimeTypeAsWritten) {
  struct Case {
    std::optional<std::string_view> mime;
    const char* type;
  };
  // The type depends on a lower-case prefix that includes the slash: "Image/png" and a bare
  // "image" both end up as "file".
  const Case cases[] = {
      {"image/png", "image"}, {"video/mp4", "video"}, {"audio/mpeg", "audio"},
      {"Image/png", "file"},  {"image", "file"},      {"text/plain", "file"},
      {"", "file"},           {std::nullopt, "file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own path, since a row that exists already would keep its stored type and
    // hide the result.
    const std::string path = "/nowhere/" + std::to_string(n++);
    ASSERT_TRUE(upsert_file_record(conn(), path, "x", c.mime, std::nullopt));
    EXPECT_EQ(column("type", path), c.type) << c.mime.value_or("(none)");
    // An empty MIME type is stored as NULL, just like one that was not given.
    if (!c.mime || c.mime->empty()) {
      EXPECT_TRUE(is_null("mime_type", path));
    }
  }
}

TEST_F(FileStoreTest, RecordWithoutMimeTypeKeepsTheStoredTypeAndMime) {
  ASSERT_TRUE(upsert_file_record(conn(), "/v", "clip", "video/mp4", 1));
  ASSERT_TRUE(upsert_file_record(conn(), "/v", "clip", std::nullopt, 1));
  EXPECT_EQ(column("type", "/v"), "video");
  EXPECT_EQ(column("mime_type", "/v"), "video/mp4");

  // An empty MIME type counts as none given, so it does not erase the stored one.
  ASSERT_TRUE(upsert_file_record(conn(), "/v", "clip", "", 1));
  EXPECT_EQ(column("mime_type", "/v"), "video/mp4");

  ASSERT_TRUE(upsert_file_record(conn(), "/v", "clip", "application/pdf", 1));
  // A new MIME type replaces the old one, but the type is not worked out again: the row stays
  // "video" next to "application/pdf".
  EXPECT_EQ(column("type", "/v"), "video");
  EXPECT_EQ(column("mime_type", "/v"), "application/pdf");

  // An empty stored type is kept as it is and not filled in with "file".
  exec("UPDATE files SET type = '' WHERE path = '/v'");
  ASSERT_TRUE(upsert_file_record(conn(), "/v", "clip", std::nullopt, 1));
  EXPECT_EQ(column("type", "/v"), "");
}

TEST_F(FileStoreTest, RecordNameIsTheGivenOneElseTheLastValidComponent) {
  // The three cases write to the same row in turn. An empty name is a given name and replaces
  // "chosen.pdf"; only a name left out makes the store take the last component of the path, which
  // then replaces the empty one.
  const std::pair<std::optional<std::string_view>, std::string_view> given[] = {
      {"chosen.pdf", "chosen.pdf"}, {"", ""}, {std::nullopt, "report.pdf"}};
  for (const auto& [name, stored] : given) {
    ASSERT_TRUE(upsert_file_record(conn(), "/x/report.pdf", name, std::nullopt, 1));
    EXPECT_EQ(column("name", "/x/report.pdf"), stored);
  }
  // The byte 0xFF cannot occur in UTF-8, so the last component is not valid text and the name
  // becomes empty. The root path below has no last component and ends the same way.
  ASSERT_TRUE(upsert_file_record(conn(), "/x/bad\xFF.bin", std::nullopt, std::nullopt, 1));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE name = ''"), 1);
  ASSERT_TRUE(upsert_file_record(conn(), "/", std::nullopt, std::nullopt, 1));
  EXPECT_EQ(column("name", "/"), "");
}

TEST_F(FileStoreTest, UpdateByPathChangesOnlyTheGivenColumns) {
  ASSERT_TRUE(upsert_file_by_path(conn(), "/m.mp4", "m.mp4", "video/mp4", 7, 100));
  // The times 100 and 200 are passed in, so the new updated_at can be checked exactly without
  // reading the clock.
  ASSERT_TRUE(update_file_by_path(conn(), {{"path", "/m.mp4"}, {"width", 640}}, 200));
  EXPECT_EQ(number("width", "/m.mp4"), 640);
  EXPECT_EQ(number("updated_at", "/m.mp4"), 200);
  EXPECT_EQ(column("name", "/m.mp4"), "m.mp4");
  EXPECT_EQ(column("mime_type", "/m.mp4"), "video/mp4");
  EXPECT_EQ(number("size", "/m.mp4"), 7);
  EXPECT_TRUE(is_null("height", "/m.mp4"));

  // Values of another JSON type, and null, leave their column alone.
  ASSERT_TRUE(update_file_by_path(conn(),
                                  {{"path", "/m.mp4"},
                                   {"present", 1},
                                   {"size", "9"},
                                   {"height", 1.5},
                                   {"name", nullptr},
                                   {"durationMs", 3000},
                                   {"thumbnailPath", "/t.jpg"},
                                   {"type", "video"}},
                                  300));
  EXPECT_EQ(number("present", "/m.mp4"), 1);
  // The text "9" and the fraction 1.5 are passed over one by one; the well-typed duration,
  // thumbnail and type of the same patch are still stored.
  EXPECT_EQ(number("size", "/m.mp4"), 7);
  EXPECT_TRUE(is_null("height", "/m.mp4"));
  EXPECT_EQ(column("name", "/m.mp4"), "m.mp4");
  EXPECT_EQ(number("duration_ms", "/m.mp4"), 3000);
  EXPECT_EQ(column("thumbnail_path", "/m.mp4"), "/t.jpg");
  EXPECT_EQ(column("type", "/m.mp4"), "video");

  // Presence is given as a JSON boolean and stored as a number, so false becomes 0.
  ASSERT_TRUE(update_file_by_path(conn(), {{"path", "/m.mp4"}, {"present", false}}, 400));
  EXPECT_EQ(number("present", "/m.mp4"), 0);
}

TEST_F(FileStoreTest, UpdateByPathOfNothingSucceedsWithoutChange) {
  ASSERT_TRUE(upsert_file_by_path(conn(), "", "unnamed", std::nullopt, 1, 100));
  // One object whose path has no row, then three values that are not objects at all: each must
  // come back as success and not as an error.
  for (const Json& details :
       {Json{{"path", "/unknown"}, {"name", "x"}}, Json("text"), Json(), Json::array()}) {
    EXPECT_TRUE(update_file_by_path(conn(), details, 200)) << details.dump();
  }
  // Without a text "path" the row of the empty path is the one chosen.
  ASSERT_TRUE(update_file_by_path(conn(), {{"path", 5}, {"name", "chosen"}}, 300));
  EXPECT_EQ(column("name", ""), "chosen");
  // A row inserted for "/unknown" would carry the time 200, so a count of zero shows that an
  // update does not create rows.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE updated_at = 200"), 0);
}

TEST_F(FileStoreTest, DatabaseErrorsComeBackAsTheirText) {
  // Without the table every statement on it fails. The by-path error must be SQLite's own message
  // with nothing added, and the other two functions must report failure as well.
  exec("DROP TABLE files");
  auto by_path = upsert_file_by_path(conn(), "/a", "a", std::nullopt, 0);
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), "no such table: files");
  EXPECT_FALSE(upsert_file_record(conn(), "/a", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(update_file_by_path(conn(), {{"path", "/a"}}));
}

}  // namespace
}  // namespace ombrelin::db
