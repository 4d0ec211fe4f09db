// SPDX-License-Identifier: MIT
#include "db/favorite_store.h"

#include "state/clock.h"
#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

// Exercises storing, listing, updating and deleting favorites and their groups on the connection
// that the DbTest fixture provides. Rows go in through the add helpers and come back as JSON
// through the listing helpers, while raw SQL plants broken values or checks single columns. The
// add helpers stop at a failed ASSERT_TRUE, but that leaves just the helper: the failure is
// recorded and the calling test runs on. A recurring rule is that upserts replace a row whole,
// updates merge a patch into it, and an unknown id counts as success.
class FavoriteStoreTest : public testing::DbTest {
 protected:
  void add_favorite(const Json& favorite) {
    auto stored = upsert_favorite(conn(), favorite);
    ASSERT_TRUE(stored) << stored.error();
  }
  void add_group(const Json& group) {
    auto stored = upsert_group(conn(), group);
    ASSERT_TRUE(stored) << stored.error();
  }

  Json favorites() {
    auto listed = list_favorites(conn());
    EXPECT_TRUE(listed) << listed.error();
    // A failed listing is recorded above and answered with a null Json, so the error result is not
    // dereferenced.
    return listed ? *listed : Json();
  }
  Json groups() {
    auto listed = list_groups(conn());
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : Json();
  }
};

TEST_F(FavoriteStoreTest, BareFavoriteHasNoGroupAndTheCurrentTime) {
  // The clock is read on both sides of the insert, so the stored time must lie between the two
  // readings. Both bounds are inclusive because everything may happen within one millisecond.
  const std::int64_t before = now_millis();
  add_favorite({{"id", "f"}, {"timestamp", 5}, {"title", "not stored"}});
  const std::int64_t after = now_millis();
  const Json favorite = favorites()[0];
  // The whole object is compared, so a leaked "timestamp" or "title" would show as an extra key.
  // createdAt is taken from the row itself: here it only has to equal updatedAt, and its range is
  // checked below.
  EXPECT_EQ(favorite, (Json{{"id", "f"},
                            {"type", "text"},
                            {"content", ""},
                            {"fileId", nullptr},
                            {"groupId", ""},
                            {"createdAt", favorite["createdAt"]},
                            {"updatedAt", favorite["createdAt"]}}));
  EXPECT_GE(favorite["createdAt"].get<std::int64_t>(), before);
  EXPECT_LE(favorite["createdAt"].get<std::int64_t>(), after);
}

TEST_F(FavoriteStoreTest, FavoriteKeepsWhatItWasGiven) {
  add_favorite({{"id", "f"},
                {"type", "file"},
                {"content", "a.pdf"},
                {"fileId", "file_nowhere"},
                {"groupId", "group-missing"},
                {"createdAt", 10},
                {"updatedAt", 20}});
  // Neither the file id nor the group id has a matching row, yet both are kept as given: the store
  // does not check these references.
  EXPECT_EQ(favorites()[0], (Json{{"id", "f"},
                                  {"type", "file"},
                                  {"content", "a.pdf"},
                                  {"fileId", "file_nowhere"},
                                  {"groupId", "group-missing"},
                                  {"createdAt", 10},
                                  {"updatedAt", 20}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), 0);
}

TEST_F(FavoriteStoreTest, ListsNewestFirst) {
  // Creation times 1, 3, 2 are inserted in an order that is neither ascending nor descending, so
  // insertion order cannot pass for the sorted one.
  add_favorite({{"id", "old"}, {"createdAt", 1}});
  add_favorite({{"id", "new"}, {"createdAt", 3}});
  add_favorite({{"id", "mid"}, {"createdAt", 2}});
  const Json listed = favorites();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "new");
  EXPECT_EQ(listed[1]["id"], "mid");
  EXPECT_EQ(listed[2]["id"], "old");

  add_group({{"id", "g1"}, {"name", "A"}, {"createdAt", 1}});
  add_group({{"id", "g2"}, {"name", "B"}, {"createdAt", 2}});
  EXPECT_EQ(groups()[0]["id"], "g2");
  EXPECT_EQ(groups()[1]["id"], "g1");
}

TEST_F(FavoriteStoreTest, UpdateMergesKeepsCreationTimeAndId) {
  add_favorite({{"id", "f"}, {"content", "before"}, {"createdAt", 10}, {"updatedAt", 10}});
  add_favorite({{"id", "other"}, {"content", "theirs"}, {"createdAt", 5}});
  // The "id" in the patch is ignored. If it were merged, "after" would land on the row of "other".
  ASSERT_TRUE(update_favorite(conn(), "f", {{"content", "after"}, {"id", "other"}}));
  EXPECT_EQ(text("SELECT content FROM favorites WHERE id = 'f'"), "after");
  EXPECT_EQ(text("SELECT content FROM favorites WHERE id = 'other'"), "theirs");
  EXPECT_EQ(scalar("SELECT created_at FROM favorites WHERE id = 'f'"), 10);
  // The patch has no updatedAt, so the stored 10 stays; an update does not stamp the current time
  // by itself.
  EXPECT_EQ(scalar("SELECT updated_at FROM favorites WHERE id = 'f'"), 10);

  ASSERT_TRUE(update_favorite(conn(), "f", {{"fileId", nullptr}, {"updatedAt", 30}}));
  EXPECT_EQ(scalar("SELECT updated_at FROM favorites WHERE id = 'f'"), 30);
  // An update of an unknown id succeeds without inserting, so the count stays at the two rows
  // added above.
  ASSERT_TRUE(update_favorite(conn(), "nobody", {{"content", "x"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM favorites"), 2);

  ASSERT_TRUE(delete_favorite(conn(), "f"));
  ASSERT_TRUE(delete_favorite(conn(), "nobody"));
  EXPECT_EQ(text("SELECT id FROM favorites"), "other");
}

TEST_F(FavoriteStoreTest, GroupNameTakenByAnotherGroupFailsAndChangesNothing) {
  add_group({{"id", "g1"}, {"name", "Work"}, {"createdAt", 1}});
  add_favorite({{"id", "f"}, {"groupId", "g1"}});

  // Group names are unique across ids. A write that replaced on any conflict would remove g1 to
  // make room for g2 and leave the favorite pointing at a group that is gone.
  auto clash = upsert_group(conn(), {{"id", "g2"}, {"name", "Work"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: groups.name");
  ASSERT_EQ(groups().size(), 1u);
  EXPECT_EQ(groups()[0]["id"], "g1");
  EXPECT_EQ(favorites()[0]["groupId"], "g1");

  add_group({{"id", "g2"}, {"name", "Home"}});
  // Renaming runs into the same constraint as inserting, and the row keeps its former name "Home".
  auto renamed = update_group(conn(), "g2", {{"name", "Work"}});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "UNIQUE constraint failed: groups.name");
  EXPECT_EQ(text("SELECT name FROM groups WHERE id = 'g2'"), "Home");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM groups"), 2);
}

TEST_F(FavoriteStoreTest, SameGroupIdIsReplacedWhole) {
  add_group({{"id", "g"}, {"name", "Old"}, {"createdAt", 1}, {"updatedAt", 2}});
  // The same name under the same id is no clash. With no updatedAt given, the new row takes its
  // createdAt, 3, and not the 2 of the row it replaces.
  add_group({{"id", "g"}, {"name", "Old"}, {"createdAt", 3}});
  ASSERT_EQ(groups().size(), 1u);
  EXPECT_EQ(groups()[0], (Json{{"id", "g"}, {"name", "Old"}, {"createdAt", 3}, {"updatedAt", 3}}));
}

TEST_F(FavoriteStoreTest, RenamingAGroupKeepsItsIdAndTimes) {
  add_group({{"id", "g"}, {"name", "Old"}, {"createdAt", 1}, {"updatedAt", 2}});
  ASSERT_TRUE(update_group(conn(), "g", {{"name", "New"}, {"id", "h"}}));
  // The list is compared whole: one group, still "g" and not "h", with its times 1 and 2 untouched
  // by the rename.
  EXPECT_EQ(groups(), (Json{{{"id", "g"}, {"name", "New"}, {"createdAt", 1}, {"updatedAt", 2}}}));

  ASSERT_TRUE(update_group(conn(), "nobody", {{"name", "x"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM groups"), 1);
}

TEST_F(FavoriteStoreTest, DeletingAGroupUngroupsItsFavorites) {
  add_group({{"id", "g1"}, {"name", "One"}});
  add_group({{"id", "g2"}, {"name", "Two"}});
  for (const char* id : {"a", "b", "c"}) {
    // The old updatedAt of 1 makes a fresh stamp easy to tell from an untouched row.
    add_favorite({{"id", id}, {"groupId", "g1"}, {"createdAt", 1}, {"updatedAt", 1}});
  }
  add_favorite({{"id", "d"}, {"groupId", "g2"}, {"createdAt", 1}, {"updatedAt", 1}});

  const std::int64_t before = now_millis();
  ASSERT_TRUE(delete_group(conn(), "g1"));
  // The four favorites share one creation time, so the loop tells them apart by id and not by
  // position. Members of g1 lose their group and get a new updatedAt; "d" in g2 must keep both
  // values.
  for (const Json& favorite : favorites()) {
    if (favorite["id"] == "d") {
      EXPECT_EQ(favorite["groupId"], "g2");
      EXPECT_EQ(favorite["updatedAt"], 1);
    } else {
      EXPECT_EQ(favorite["groupId"], "");
      EXPECT_GE(favorite["updatedAt"].get<std::int64_t>(), before);
    }
  }
  ASSERT_EQ(groups().size(), 1u);
  EXPECT_EQ(groups()[0]["id"], "g2");
  EXPECT_TRUE(delete_group(conn(), "nobody"));
}

TEST_F(FavoriteStoreTest, ABadRowFailsTheWholeList) {
  add_favorite({{"id", "f"}});
  // SQLite keeps 'soon' as text because it does not convert to a number, so reading it as an
  // integer fails. The error is returned for the list as a whole and the row is not skipped.
  exec("UPDATE favorites SET created_at = 'soon'");
  auto listed = list_favorites(conn());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Invalid column type Text at index: 5, name: created_at");

  add_group({{"id", "g"}, {"name", "G"}});
  exec("UPDATE groups SET name = x'00'");
  EXPECT_FALSE(list_groups(conn()));
  // The patch would replace the unreadable name, but the update still fails because the stored row
  // has to be read before the patch can be merged.
  EXPECT_FALSE(update_group(conn(), "g", {{"name", "H"}}));
}

}  // namespace
}  // namespace ombrelin::db
