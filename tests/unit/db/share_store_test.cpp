// SPDX-License-Identifier: MIT
#include "db/share_store.h"

#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

// Follows share links and their download tokens through the store: creation, lookup by code, issue
// and expiry of tokens, start of a download, owner edits and deletion. A share's id is also its
// code, and it points to a row in files; a token points to a share through shareId. Times are
// passed in as milliseconds, so the tests count offsets from this fixed moment instead of reading
// the clock. Results are checked both through the store's own readers and by direct SQL on
// shared_files and download_tokens.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Starts each test with two files, f1 and f2, and no shares, so a share of any other file id
// refers to a missing file.
class ShareStoreTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // insert below would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    exec(
        "INSERT INTO files (id, path, name, type, size, present, created_at, updated_at) VALUES "
        "('f1', '/srv/a.txt', 'a.txt', 'file', 10, 1, 1, 1),"
        "('f2', '/srv/b.txt', 'b.txt', 'file', 20, 1, 1, 1)");
  }

  // Approval is left off here; tests that need it set it afterwards. The helper returns void
  // because ASSERT macros need that.
  void share(std::string_view id, std::string_view file_id, bool one_time, std::int64_t at) {
    auto inserted = insert_share(conn(), id, file_id, one_time, false, at);
    ASSERT_TRUE(inserted) << inserted.error();
  }

  // A failed lookup is reported as a test failure, while a lookup that finds nothing is a normal
  // result; both return nullopt. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value.
  std::optional<std::string> found_id(std::string_view code) {
    auto found = find_share_by_code(conn(), code);
    EXPECT_TRUE(found) << found.error();
    if (!found || !*found) return std::nullopt;
    return (*found)->id;
  }
};

TEST_F(ShareStoreTest, CodeFindsItsShareOnlyWhole) {
  share("ab7k", "f1", false, kNow);
  share("cd7k", "f2", false, kNow + 1);
  struct Case {
    std::string_view code;
    std::optional<std::string> found;
  };
  // Surrounding white space, including the ideographic space U+3000, and letter case are ignored;
  // after that the code must match as a whole. The last two rows show that a percent sign is no
  // wildcard and a quote does not end the SQL text.
  for (const Case& c :
       {Case{"ab7k", "ab7k"}, Case{"  AB7K\t", "ab7k"}, Case{"\u3000cd7k", "cd7k"},
        // A part of a code, however unique, is no code.
        Case{"d7k", std::nullopt}, Case{"7k", std::nullopt}, Case{"ab7", std::nullopt},
        Case{"ab7kx", std::nullopt}, Case{"", std::nullopt}, Case{"   ", std::nullopt},
        Case{"%", std::nullopt}, Case{"ab7k' OR '1'='1", std::nullopt}}) {
    // The brackets make leading and trailing blanks visible in a failure message.
    EXPECT_EQ(found_id(c.code), c.found) << "[" << c.code << "]";
  }
}

TEST_F(ShareStoreTest, TokenObjectFillsItsDefaults) {
  // used, createdAt and updatedAt are left out on purpose: used becomes false, and both stamps
  // take the time passed as the last argument.
  ASSERT_TRUE(insert_download_token(
      conn(), Json{{"id", "dl_1"}, {"shareId", "ab7k"}, {"expiresAt", kNow + 5}}, kNow));
  auto token = get_download_token(conn(), "dl_1");
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->share_id, "ab7k");
  EXPECT_EQ((*token)->expires_at, kNow + 5);
  EXPECT_FALSE((*token)->used);
  EXPECT_EQ((*token)->created_at, kNow);
  EXPECT_EQ((*token)->updated_at, kNow);

  // Members of the wrong type or beyond 64 bits take the defaults.
  ASSERT_TRUE(insert_download_token(
      conn(),
      Json{{"id", "dl_2"}, {"expiresAt", 1.5}, {"used", 1}, {"createdAt", 18446744073709551615U}},
      kNow));
  auto odd = get_download_token(conn(), "dl_2");
  ASSERT_TRUE(odd && *odd);
  // dl_2 has no shareId, which reads as empty. Its expiry of 1.5 is not an integer and becomes 0,
  // and the number 1 is not accepted as a boolean for used.
  EXPECT_EQ((*odd)->share_id, "");
  EXPECT_EQ((*odd)->expires_at, 0);
  EXPECT_FALSE((*odd)->used);
  EXPECT_EQ((*odd)->created_at, kNow);
}

TEST_F(ShareStoreTest, IssuedTokenIsValidFiveMinutes) {
  auto token = issue_download_token(conn(), "ab7k", kNow);
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with("dl_"));
  // Three characters of prefix plus 32 more make 35.
  EXPECT_EQ(token->size(), 35U);
  auto stored = get_download_token(conn(), *token);
  ASSERT_TRUE(stored && *stored);
  // 300,000 milliseconds are five minutes.
  EXPECT_EQ((*stored)->expires_at, kNow + 300'000);
}

// The comparison is strict: a token that expires exactly at the purge time is kept, one that
// expired a millisecond earlier goes.
TEST_F(ShareStoreTest, PurgeDropsOnlyExpiredTokens) {
  ASSERT_TRUE(insert_download_token(conn(), Json{{"id", "old"}, {"expiresAt", kNow - 1}}, kNow));
  ASSERT_TRUE(insert_download_token(conn(), Json{{"id", "edge"}, {"expiresAt", kNow}}, kNow));
  ASSERT_TRUE(purge_expired_tokens(conn(), kNow));
  EXPECT_EQ(text("SELECT group_concat(id) FROM download_tokens"), "edge");
}

TEST_F(ShareStoreTest, DownloadStartSpendsTheTokenAndClaimsAOneTimeShare) {
  share("once", "f1", true, kNow);
  share("many", "f2", false, kNow);
  // Two tokens for the same one-time share show later that spending t1 also takes away the unused
  // t2.
  for (const auto* id : {"t1", "t2"})
    ASSERT_TRUE(insert_download_token(
        conn(), Json{{"id", id}, {"shareId", "once"}, {"expiresAt", kNow + 9}}, kNow));
  ASSERT_TRUE(insert_download_token(
      conn(), Json{{"id", "t3"}, {"shareId", "many"}, {"expiresAt", kNow + 9}}, kNow));

  auto once = get_shared_file(conn(), "once");
  ASSERT_TRUE(once && *once);
  // The share record is read first because the call takes the whole record, not an id. For a
  // one-time share, starting a download also switches the share off and removes its tokens.
  ASSERT_TRUE(record_download_start(conn(), **once, "t1", kNow + 1));
  EXPECT_EQ(scalar("SELECT active FROM shared_files WHERE id = 'once'"), 0);
  EXPECT_EQ(scalar("SELECT download_count FROM shared_files WHERE id = 'once'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM download_tokens WHERE share_id = 'once'"), 0);

  auto many = get_shared_file(conn(), "many");
  ASSERT_TRUE(many && *many);
  // A share that can be used repeatedly stays active, and its token remains as a row marked used,
  // stamped with the start time.
  ASSERT_TRUE(record_download_start(conn(), **many, "t3", kNow + 1));
  EXPECT_EQ(scalar("SELECT active FROM shared_files WHERE id = 'many'"), 1);
  EXPECT_EQ(scalar("SELECT used FROM download_tokens WHERE id = 't3'"), 1);
  EXPECT_EQ(scalar("SELECT updated_at FROM download_tokens WHERE id = 't3'"), kNow + 1);
}

TEST_F(ShareStoreTest, DeleteShareTakesItsTokensAlong) {
  share("ab7k", "f1", false, kNow);
  ASSERT_TRUE(insert_download_token(conn(), Json{{"id", "t"}, {"shareId", "ab7k"}}, kNow));
  // Token u names a share that does not exist, which the insert allows. It must survive, since
  // deletion goes by share id.
  ASSERT_TRUE(insert_download_token(conn(), Json{{"id", "u"}, {"shareId", "zzzz"}}, kNow));
  ASSERT_TRUE(delete_share(conn(), "ab7k"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_files"), 0);
  EXPECT_EQ(text("SELECT group_concat(id) FROM download_tokens"), "u");
}

TEST_F(ShareStoreTest, LinkListShowsSharesWithFilesNewestFirst) {
  auto empty = list_share_links(conn(), "http://10.0.0.1:38888/s/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::array());

  share("ab7k", "f1", true, kNow);
  share("cd7k", "f2", false, kNow + 5);
  // This share is the newest but its file f9 has no row, so the list leaves it out and cd7k comes
  // first.
  share("gone", "f9", false, kNow + 9);
  auto links = list_share_links(conn(), "http://10.0.0.1:38888/s/");
  ASSERT_TRUE(links) << links.error();
  ASSERT_EQ(links->size(), 2U);
  // Comparing the whole object also catches an extra or missing member. The url is the given base
  // followed directly by the share id.
  EXPECT_EQ((*links)[0], (Json{{"active", true},
                               {"createdAt", kNow + 5},
                               {"downloadCount", 0},
                               {"fileName", "b.txt"},
                               {"filePath", "/srv/b.txt"},
                               {"oneTime", false},
                               {"requireApproval", false},
                               {"shareId", "cd7k"},
                               {"url", "http://10.0.0.1:38888/s/cd7k"}}));
  EXPECT_EQ((*links)[1].at("shareId"), "ab7k");
  // Not listed, but still found by its code.
  EXPECT_EQ(found_id("gone"), "gone");
}

TEST_F(ShareStoreTest, OwnerEditsFlipAndSetFlags) {
  share("ab7k", "f1", true, kNow);
  // Two toggles bring the flag back to active, so the final record below differs from a fresh
  // share in the flags set afterwards and in its time of change.
  ASSERT_TRUE(toggle_share_active(conn(), "ab7k", kNow + 1));
  EXPECT_EQ(scalar("SELECT active FROM shared_files"), 0);
  ASSERT_TRUE(toggle_share_active(conn(), "ab7k", kNow + 2));
  EXPECT_EQ(scalar("SELECT active FROM shared_files"), 1);
  ASSERT_TRUE(set_share_one_time(conn(), "ab7k", false, kNow + 3));
  ASSERT_TRUE(set_share_require_approval(conn(), "ab7k", true, kNow + 4));
  auto stored = get_shared_file(conn(), "ab7k");
  ASSERT_TRUE(stored && *stored);
  // updatedAt carries the time of the last edit, kNow + 4, while createdAt keeps the time of the
  // insert.
  EXPECT_EQ((*stored)->to_json(), (Json{{"active", true},
                                        {"createdAt", kNow},
                                        {"downloadCount", 0},
                                        {"fileId", "f1"},
                                        {"id", "ab7k"},
                                        {"oneTime", false},
                                        {"requireApproval", true},
                                        {"updatedAt", kNow + 4}}));
}

}  // namespace
}  // namespace ombrelin::db
