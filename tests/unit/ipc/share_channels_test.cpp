// SPDX-License-Identifier: MIT
#include "ipc/share_channels.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "db/share_store.h"
#include "state/clock.h"
#include "state/share_approvals.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {

namespace fs = std::filesystem;

// Follows a share from its creation to the answer on a download request, using the fixture's
// database, events and app state. A share is a row in shared_files that refers to a row in files,
// and changes to the shares are announced by an event that the tests take from the queue. Requests
// for approval live only in memory behind a lock, but a granted one also gets a row in
// download_tokens, so the approval tests compare both sides.
class ShareChannelsTest : public testing::ChannelTest {
 protected:
  // The base class has to set up first, because the folder comes from it. The text is exactly 12
  // bytes long, the size a later test reads back, and the temporary stream closes at the end of
  // its statement, so the file is complete before it is shared.
  void SetUp() override {
    ChannelTest::SetUp();
    file = (dir / "notes.txt").string();
    std::ofstream(file) << "twelve bytes";
  }

  // Takes the creation's event off the queue, so that a later wait in the test cannot be satisfied
  // by it.
  std::string create(Args args) {
    const Json created = reply("create-share-link", std::move(args));
    EXPECT_TRUE(next_event("share-list-updated"));
    return created.at("share").at("shareId");
  }

  // Puts the request straight into memory; no share with the code "ab7k" has to exist. The expiry
  // is in milliseconds on the same clock as now_millis().
  void add_approval(std::string id, std::uint64_t expires_at) {
    ASSERT_TRUE(state->share_approvals.with([&](std::vector<ShareApproval>& approvals) {
      ShareApproval approval;
      approval.request_id = std::move(id);
      approval.share_id = "ab7k";
      approval.status = std::string(kApprovalPending);
      approval.expires_at = expires_at;
      approvals.push_back(std::move(approval));
    }));
  }

  // Returns a copy made while the lock is held, because the pointer found leads into the locked
  // list. An unknown id gives a default approval.
  ShareApproval approval(std::string_view id) {
    auto approvals = state->share_approvals.lock();
    EXPECT_TRUE(approvals);
    const ShareApproval* found = find_share_approval(**approvals, id);
    return found == nullptr ? ShareApproval{} : *found;
  }

  std::string file;
};

TEST_F(ShareChannelsTest, CreateWithOnlyThePathMakesAOneTimeShareThatNeedsApproval) {
  // With the path alone, both the one-time and the approval setting default to on.
  const Json created = reply("create-share-link", {file});
  const Json& share = created.at("share");
  const std::string code = share.at("shareId");
  EXPECT_EQ(code.size(), 4U);
  // The 32 symbols are the digits and lower-case letters without 0, 1, l and o.
  EXPECT_EQ(code.find_first_not_of("23456789abcdefghijkmnpqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(share.at("fileName"), "notes.txt");
  EXPECT_EQ(share.at("filePath"), file);
  EXPECT_EQ(share.at("oneTime"), true);
  EXPECT_EQ(share.at("requireApproval"), true);
  EXPECT_EQ(share.at("active"), true);
  EXPECT_EQ(share.at("downloadCount"), 0);
  EXPECT_EQ(created.at("url"), share.at("url"));
  // Only the end is compared, as the host in front can differ between machines.
  EXPECT_TRUE(share.at("url").get<std::string>().ends_with(":38888/s/" + code));
  EXPECT_EQ(stored("SELECT size FROM files WHERE path = '" + file + "'"), "12");
  // SQL joins the three flags into one text, so "111" means that all three are set.
  EXPECT_EQ(stored("SELECT one_time || require_approval || active FROM shared_files"), "111");
}

TEST_F(ShareChannelsTest, OnlyAnExistingRegularFileIsShared) {
  fs::create_directory(dir / "folder");
  for (const Json& path :
       {Json((dir / "missing.txt").string()), Json((dir / "folder").string()),
        Json((dir / "folder").string() + "/"), Json(""), Json(nullptr), Json(42)}) {
    EXPECT_NE(failure("create-share-link", {path}), "") << path;
  }
  // Counted after all six refusals, so none of them may have left a row behind.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM shared_files"), "0");
}

TEST_F(ShareChannelsTest, APickedLinkIsSharedAsTheFileItNames) {
  const std::string link = (dir / "shortcut.txt").string();
  fs::create_symlink(file, link);
  const Json share = reply("create-share-link", {link}).at("share");
  // The path is stored resolved to the real file, while the name shown stays that of the link.
  EXPECT_EQ(share.at("filePath"), fs::canonical(file).string());
  EXPECT_EQ(share.at("fileName"), "shortcut.txt");
}

TEST_F(ShareChannelsTest, TwoSharesOfOneFileShareItsRow) {
  // Two codes are given out, but the file is recorded once, because both shares name the same
  // path.
  const std::string first = create({file, false, false});
  const std::string second = create({file, false, false});
  EXPECT_NE(first, second);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM files"), "1");
  const Json links = reply("get-share-links");
  EXPECT_EQ(links.at("success"), true);
  EXPECT_EQ(links.at("shares").size(), 2U);
}

TEST_F(ShareChannelsTest, CodesAreDrawnFromAllThirtyTwoSymbols) {
  std::set<char> seen;
  // 400 codes of four symbols are 1600 draws. If the symbols are equally likely, the chance of
  // missing any one of them is below one in 10 to the 20th, so the test does not fail by luck.
  for (int i = 0; i < 400; ++i) {
    for (const char c : new_extraction_code())
      seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 32U);
}

TEST_F(ShareChannelsTest, ToggleUpdateAndRemoveAnnounceEachChange) {
  // Starts as one-time without approval. The first update then gives "00" and the second "01",
  // which shows that an update leaves the property it does not name as it was.
  const std::string code = create({file, true, false});
  reply("toggle-share-active", {code});
  EXPECT_TRUE(next_event("share-list-updated"));
  EXPECT_EQ(stored("SELECT active FROM shared_files"), "0");
  reply("toggle-share-active", {code});
  EXPECT_TRUE(next_event("share-list-updated"));
  EXPECT_EQ(stored("SELECT active FROM shared_files"), "1");

  reply("update-share-property", {Json{{"shareId", code}, {"oneTime", false}}});
  EXPECT_TRUE(next_event("share-list-updated"));
  EXPECT_EQ(stored("SELECT one_time || require_approval FROM shared_files"), "00");
  reply("update-share-property", {Json{{"shareId", code}, {"requireApproval", true}}});
  EXPECT_EQ(stored("SELECT one_time || require_approval FROM shared_files"), "01");
  reply("update-share-property", {Json{{"shareId", code}}});
  EXPECT_TRUE(next_event("share-list-updated"));

  // An unknown code is no error and removes nothing.
  reply("remove-share-link", {"nobody"});
  EXPECT_EQ(stored("SELECT COUNT(*) FROM shared_files"), "1");
  EXPECT_EQ(reply("remove-share-link", {code}), (Json{{"success", true}}));
  EXPECT_EQ(stored("SELECT COUNT(*) FROM shared_files"), "0");
}

TEST_F(ShareChannelsTest, ResolveAnswersOnlyPendingUnexpiredRequests) {
  const auto now = static_cast<std::uint64_t>(now_millis());
  add_approval("req_yes", now + 60'000);
  add_approval("req_no", now + 60'000);
  // One millisecond in the past, so this request has expired before it is answered.
  add_approval("req_late", now - 1);

  reply("resolve-share-approval", {Json{{"requestId", "req_yes"}, {"approved", true}}});
  const ShareApproval approved = approval("req_yes");
  EXPECT_EQ(approved.status, "approved");
  // Has to stop the test when there is no token, since the query below dereferences it.
  ASSERT_TRUE(approved.download_token);
  EXPECT_EQ(
      stored("SELECT share_id FROM download_tokens WHERE id = '" + *approved.download_token + "'"),
      "ab7k");

  // "approved" absent rejects; an answered request is not answered again.
  reply("resolve-share-approval", {Json{{"requestId", "req_no"}}});
  EXPECT_EQ(approval("req_no").status, "rejected");
  reply("resolve-share-approval", {Json{{"requestId", "req_no"}, {"approved", true}}});
  EXPECT_EQ(approval("req_no").status, "rejected");
  EXPECT_FALSE(approval("req_no").download_token);

  // A late answer still gets a success reply, but the request keeps its status and no token is
  // made.
  reply("resolve-share-approval", {Json{{"requestId", "req_late"}, {"approved", true}}});
  EXPECT_EQ(approval("req_late").status, "pending");
  EXPECT_EQ(reply("resolve-share-approval", {Json{{"requestId", "req_never"}}}),
            (Json{{"success", true}}));
  // Four requests were answered and one token exists: only the pending, unexpired and approved one
  // got it.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM download_tokens"), "1");
}

TEST_F(ShareChannelsTest, ApprovalStaysPendingWhenItsTokenCannotBeStored) {
  add_approval("req_1", static_cast<std::uint64_t>(now_millis()) + 60'000);
  // Without the table the token cannot be inserted, which makes the database step of an approval
  // fail.
  ASSERT_TRUE(state->db.with(
      [](db::Connection& db) { return db.execute_batch("DROP TABLE download_tokens"); }));
  EXPECT_NE(failure("resolve-share-approval", {Json{{"requestId", "req_1"}, {"approved", true}}}),
            "");
  // The token has to be stored before the request is marked. In the other order the request would
  // read as approved while its token had no row in the database.
  EXPECT_EQ(approval("req_1").status, "pending");
  EXPECT_FALSE(approval("req_1").download_token);
}

}  // namespace
}  // namespace ombrelin::ipc
