// SPDX-License-Identifier: MIT
// Share links as a browser on another host of the LAN sees them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "db/connection.h"
#include "lab/instance.h"
#include "lab/lab_network.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::lab {
namespace {

// Plays a browser on host 1 that opens share links served by an instance on host 0, while the test
// acts as the owner through the bridge. The usual path is create_share for a code, /s/submit for a
// token, directly or after approval, and /s/dl/ for the bytes. Tests then check the HTTP replies
// against the files on disk and the rows in the owner's database. Each test gets a new lab and
// instance, so shares, tokens and counted tries do not carry over.
std::string file_bytes(const std::string& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

class ShareLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
    auto created = LabNetwork::create(2);
    ASSERT_TRUE(created) << created.error();
    network_ = std::move(*created);
    owner_.emplace(network_->host(0), dir_ / "owner");
    ASSERT_TRUE(owner_->start()) << owner_->output();
  }

  // A file of `size` bytes that are not all alike, in the owner's home.
  std::string make_file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    // Byte 0 is 0, byte 1 is 131, byte 2 is 262 & 0xFF = 6, and byte 7 is 917 + 1 = 918 & 0xFF =
    // 150. The i / 7 term stretches the repeat from 256 bytes to 896, so a 256-byte block that is
    // lost or misplaced shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const auto path = owner_->home() / name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is shared.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Returns the "share" object of the reply, whose shareId is the code used in the links. After a
  // failed call it returns null, and the callers' at() then throws and ends the test.
  Json create_share(const std::string& path, bool one_time, bool require_approval) {
    auto reply = owner_->bridge().invoke("create-share-link",
                                         Json::array({path, one_time, require_approval}));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? reply->at("share") : Json();
  }

  // A GET from the browser host; retried while the service is still coming up.
  HttpResponse browse(std::string_view path) {
    Result<HttpResponse> response = fail("not sent");
    // Only a missing reply is retried. An error status such as 404 or 429 is a reply and returns
    // at once, so one call does not use up several tries of a rate limit.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const Status ran = run_on(
          network_->host(1), [&] { response = peer_get(network_->host(0).ip, kPeerPort, path); });
      EXPECT_TRUE(ran);
      if (response) return *response;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << path << ": " << response.error();
    return {};
  }

  // A body that is not JSON becomes an object holding only the HTTP status, for example {"status":
  // 404}, so a failed comparison still shows what the service answered.
  Json browse_json(std::string_view path) {
    const HttpResponse response = browse(path);
    return parse_json(response.body).value_or(Json{{"status", response.status}});
  }

  testing::TempDir dir_;
  std::unique_ptr<LabNetwork> network_;
  // Declared last so that it is destroyed first, while its network and its home folder still
  // exist.
  std::optional<Instance> owner_;
};

TEST_F(ShareLab, BrowserReadsInfoSubmitsAndDownloadsTheExactBytes) {
  // The size is 3145728 + 17 = 3145745 bytes, the number expected in Content-Length below; the odd
  // 17 bytes leave a last piece that fills no round block.
  const std::string path = make_file("report 1.bin", 3 * 1024 * 1024 + 17);
  const Json share = create_share(path, false, false);
  const std::string code = share.at("shareId");
  EXPECT_EQ(share.at("url"), "http://" + network_->host(0).ip + ":38888/s/" + code);

  const Json info = browse_json("/s/info?code=" + code);
  EXPECT_EQ(info, (Json{{"data",
                         {{"fileName", "report 1.bin"},
                          {"fileSize", 3 * 1024 * 1024 + 17},
                          {"requireApproval", false}}},
                        {"success", true}}));

  const Json submitted = browse_json("/s/submit?code=" + code);
  ASSERT_EQ(submitted.at("data").at("status"), "download") << submitted;
  const std::string token = submitted.at("data").at("downloadToken");

  const HttpResponse download = browse("/s/dl/" + token);
  EXPECT_EQ(download.status, 200);
  EXPECT_NE(download.head.find("Content-Length: 3145745\r\n"), std::string::npos) << download.head;
  EXPECT_NE(download.head.find("filename=\"report%201%2Ebin\""), std::string::npos);
  // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(download.body == file_bytes(path)) << "the downloaded bytes differ";

  // The token served one download; the share (not one-time) serves a new token.
  EXPECT_EQ(browse_json("/s/dl/" + token).at("message"), "Download token already used");
  // The refused second request must not be counted, so the total stays at 1.
  EXPECT_EQ(owner_->stored("SELECT download_count FROM shared_files WHERE id = '" + code + "'"),
            "1");
}

TEST_F(ShareLab, OneTimeShareServesOneDownloadEvenWithTwoTokens) {
  const std::string path = make_file("once.txt", 1000);
  const std::string code = create_share(path, true, false).at("shareId");
  const std::string first = browse_json("/s/submit?code=" + code).at("data").at("downloadToken");
  // Both tokens are taken before any download, since submitting alone does not use up a one-time
  // share. The first download does, and it makes the other token void as well.
  const std::string second = browse_json("/s/submit?code=" + code).at("data").at("downloadToken");

  EXPECT_EQ(browse("/s/dl/" + first).body.size(), 1000U);
  const Json refused = browse_json("/s/dl/" + second);
  EXPECT_EQ(refused.at("code"), "SHARE_NOT_FOUND");
  EXPECT_EQ(refused.at("message"), "Download token not found or expired");
  EXPECT_EQ(browse_json("/s/info?code=" + code).at("code"), "SHARE_INACTIVE");
}

TEST_F(ShareLab, OwnerApprovesOrRejectsTheBrowsersRequest) {
  const std::string path = make_file("photo.jpg", 4096);
  const std::string code = create_share(path, false, true).at("shareId");
  // Subscribed before the submit, so that the request's event cannot pass before anyone listens.
  auto events = owner_->bridge().events();
  ASSERT_TRUE(events) << events.error();

  const Json waiting = browse_json("/s/submit?code=" + code);
  ASSERT_EQ(waiting.at("data").at("status"), "waiting-approval") << waiting;
  const std::string request_id = waiting.at("data").at("requestId");
  const auto asked = (*events)->wait_for_event("share-download-request");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->at("requestId"), request_id);
  EXPECT_EQ(asked->at("requesterIp"), network_->host(1).ip);
  EXPECT_EQ(asked->at("fileName"), "photo.jpg");
  // Asking again while the first request waits gives the same request.
  EXPECT_EQ(browse_json("/s/submit?code=" + code).at("data").at("requestId"), request_id);

  const std::string check = "/s/approval-check?requestId=" + request_id;
  EXPECT_EQ(browse_json(check).at("data").at("status"), "pending");
  ASSERT_TRUE(owner_->bridge().invoke(
      "resolve-share-approval", Json::array({{{"requestId", request_id}, {"approved", true}}})));
  // With approval required, the token comes from this check and not from the submit, which gave
  // only a request id.
  const Json approved = browse_json(check);
  ASSERT_EQ(approved.at("data").at("status"), "approved") << approved;
  EXPECT_EQ(
      browse("/s/dl/" + approved.at("data").at("downloadToken").get<std::string>()).body.size(),
      4096U);

  // A rejection; an answered request cannot be answered again.
  const std::string second = browse_json("/s/submit?code=" + code).at("data").at("requestId");
  // The first request has been answered, so a new submit opens another one instead of returning
  // the same id.
  ASSERT_NE(second, request_id);
  ASSERT_TRUE(owner_->bridge().invoke("resolve-share-approval",
                                      Json::array({{{"requestId", second}, {"approved", false}}})));
  // The late approval succeeds as a call but changes nothing: the check below still reports the
  // rejection.
  ASSERT_TRUE(owner_->bridge().invoke("resolve-share-approval",
                                      Json::array({{{"requestId", second}, {"approved", true}}})));
  const Json rejected = browse_json("/s/approval-check?requestId=" + second);
  EXPECT_EQ(rejected.at("code"), "SHARE_APPROVAL_REJECTED");
  EXPECT_EQ(browse("/s/approval-check?requestId=" + second).status, 403);
}

TEST_F(ShareLab, EleventhWrongCodeInAMinuteIsRefused) {
  const std::string code = create_share(make_file("a.txt", 10), false, false).at("shareId");
  const std::string symbols = "23456789";
  int wrong = 0;
  // Guesses run zz22, zz32, zz42 and so on, and the ninth is zz23. Should one equal the real code
  // it is skipped without being counted, so exactly ten wrong codes are sent, and i stays far
  // below the 64 pairs the symbols allow.
  for (std::size_t i = 0; wrong < 10; ++i) {
    const std::string guess = std::string("zz") + symbols[i % 8] + symbols[i / 8];
    if (guess == code) continue;
    const HttpResponse reply = browse("/s/info?code=" + guess);
    EXPECT_EQ(reply.status, 404) << guess;
    ++wrong;
  }
  // The right code too: the address has used up its tries.
  const HttpResponse refused = browse("/s/info?code=" + code);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(parse_json(refused.body).value_or(Json()).at("code"), "RATE_LIMITED");
}

TEST_F(ShareLab, AFolderOnTheSharedPathSwappedForALinkServesNothingBehindIt) {
  // The owner shares Documents/keys/secret.key; then something replaces Documents/keys with a
  // link to the program's data folder, which holds a secret.key of its own.
  const auto documents = owner_->home() / "Documents";
  std::filesystem::create_directories(documents / "keys");
  std::ofstream(documents / "keys" / "secret.key") << "the shared bytes";
  const std::string code =
      create_share((documents / "keys" / "secret.key").string(), false, false).at("shareId");
  // Each call submits again for a new token, because a token serves one download. The submits
  // succeed even after the swap below; the refusal comes at the download.
  const auto token = [&] {
    return browse_json("/s/submit?code=" + code).at("data").at("downloadToken").get<std::string>();
  };
  EXPECT_EQ(browse("/s/dl/" + token()).body, "the shared bytes");

  const std::string private_key = file_bytes((owner_->data_dir() / "secret.key").string());
  // An empty string is found at position 0 of any body, so the search for the key below means
  // something only if the key has content.
  ASSERT_FALSE(private_key.empty());
  std::filesystem::remove_all(documents / "keys");
  // The shared path keeps its spelling, but Documents/keys/secret.key now leads to the program's
  // own secret.key. A check of the file name or of the last path component alone would not notice.
  std::filesystem::create_directory_symlink(owner_->data_dir(), documents / "keys");
  const HttpResponse refused = browse("/s/dl/" + token());
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(parse_json(refused.body).value_or(Json()).value("message", ""),
            "File no longer exists on disk");
  EXPECT_EQ(refused.body.find(private_key), std::string::npos);
  // The same through a link to a file of the user: not served either, and not an error.
  std::filesystem::remove(documents / "keys");
  // The remove above deletes only the link and leaves the data folder it pointed to. Now keys is a
  // real folder again, and the last component of the path is the link.
  std::filesystem::create_directories(documents / "keys");
  std::filesystem::create_symlink(owner_->data_dir() / "ombrelin.db",
                                  documents / "keys" / "secret.key");
  EXPECT_EQ(browse("/s/dl/" + token()).status, 404);
}

TEST_F(ShareLab, ALateBrowserIsToldItsTokenExpiredAfterItWasSweptAway) {
  const std::string code = create_share(make_file("late.txt", 100), false, false).at("shareId");
  const std::string late = browse_json("/s/submit?code=" + code).at("data").at("downloadToken");
  // Five minutes pass for that token.
  {
    // Changes the running program's database directly instead of waiting. An expires_at of 1 lies
    // far in the past, and the block closes this connection before the next request.
    auto db = db::Connection::open(owner_->database());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->execute("UPDATE download_tokens SET expires_at = 1 WHERE id = ?1", late));
  }
  // Another browser's submit sweeps it away.
  EXPECT_EQ(browse_json("/s/submit?code=" + code).at("data").at("status"), "download");
  // Shows that the row is really gone, so the 410 below cannot come from reading its expires_at.
  EXPECT_EQ(owner_->stored("SELECT COUNT(*) FROM download_tokens WHERE id = '" + late + "'"), "0");
  const HttpResponse refused = browse("/s/dl/" + late);
  EXPECT_EQ(refused.status, 410);
  EXPECT_EQ(parse_json(refused.body).value_or(Json()).value("message", ""),
            "Download token has expired");
  EXPECT_EQ(browse("/s/dl/dl_00000000000000000000000000000000").status, 404)
      << "a token never issued is still not found";
}

TEST_F(ShareLab, SharePageIsSelfContainedUnderAStrictPolicy) {
  const std::string code = create_share(make_file("a.txt", 10), false, false).at("shareId");
  const HttpResponse page = browse("/s/" + code);
  EXPECT_EQ(page.status, 200);
  // The policy forbids every source by default and lets scripts run by nonce; the match stops
  // before the nonce's value.
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'; script-src 'nonce-"),
            std::string::npos)
      << page.head;
  EXPECT_NE(page.body.find("\"prefillCode\":\"" + code + "\""), std::string::npos);
  // Nothing is fetched from elsewhere.
  for (const std::string_view outside : {"src=\"http", "href=\"http", "url(http", "@import"}) {
    // The patterns end in http, so they match https addresses too, while relative links stay
    // allowed.
    EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;
  }
}

}  // namespace
}  // namespace ombrelin::lab
