// SPDX-License-Identifier: MIT
#include "http_server/share/share_routes.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>
#include <fstream>

#include "db/share_store.h"
#include "http_server/routes.h"
#include "state/share_approvals.h"
#include "unit/http_server/service_fixture.h"

namespace ombrelin::http {
namespace {

namespace fs = std::filesystem;

// Drives the share routes from a typed code to the downloaded bytes, with a real database and real
// files in a temporary folder. make_share stores a share, get sends a request through
// dispatch_request and returns the reply, and download calls the download handler over a loopback
// connection, because that handler writes to a socket itself. The service reads its time from the
// fixture's field now, so expiry and rate limits are reached by adding milliseconds. Effects that
// no reply shows are read back from the tables with stored.
constexpr std::int64_t kStart = 1'700'000'000'000;
// The default peer of get. Wrong codes and pending requests are counted by address, so calls
// within one test that leave the peer out share one allowance.
constexpr std::string_view kBrowser = "10.0.0.77";

// The status begins after the nine characters of "HTTP/1.1 " and has three digits. A reply too
// short to hold them gives 0, which equals no expected status.
int status_of(std::string_view reply) {
  return reply.size() > 12 ? std::stoi(std::string(reply.substr(9, 3))) : 0;
}

std::string body_of(std::string_view reply) {
  const std::size_t blank = reply.find("\r\n\r\n");
  return blank == std::string_view::npos ? "" : std::string(reply.substr(blank + 4));
}

std::string head_of(std::string_view reply) {
  return std::string(reply.substr(0, reply.find("\r\n\r\n") + 2));
}

class ShareRoutesTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The lambda reads the field on each call, so a later "now +=" in a test moves the service's
    // time as well.
    service.now = [this] { return now; };
    file_path = (dir / "report.bin").string();
    // Ten bytes, the size that make_share writes into the file's row.
    write_file(file_path, "0123456789");
  }

  static void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  void exec(std::string_view sql) {
    auto done = state->db.with([&](db::Connection& db) { return db.execute_batch(sql); });
    ASSERT_TRUE(done) << done.error();
  }

  // A share "ab7k" of file_path, created now.
  void make_share(bool one_time, bool require_approval, std::string_view code = "ab7k") {
    auto made = state->db.with([&](db::Connection& db) -> Status {
      // The file row has the fixed id 'f1' and is replaced on each call, so all shares of a test
      // point to the same file. A call made after file_path has changed moves the earlier shares
      // to the new path too.
      auto file = db.execute(
          "INSERT OR REPLACE INTO files (id, path, name, type, size, present, created_at, "
          "updated_at) VALUES ('f1', ?1, 'report.bin', 'file', 10, 1, 1, 1)",
          file_path);
      if (!file) return file;
      return db::insert_share(db, code, "f1", one_time, require_approval, now);
    });
    ASSERT_TRUE(made) << made.error();
  }

  // Issues the token straight in the store and skips the submit route and its checks. That is how
  // tests get tokens for a disabled share or for one that does not exist.
  std::string token_for(std::string_view share_id) {
    auto token = state->db.with(
        [&](db::Connection& db) { return db::issue_download_token(db, share_id, now); });
    EXPECT_TRUE(token);
    return token ? *token : "";
  }

  std::string stored(std::string_view sql) {
    std::string value = "<none>";
    (void)state->db.with([&](db::Connection& db) -> Status {
      auto stmt = db.prepare(sql);
      if (stmt && stmt->step().value_or(false)) value = stmt->text(0);
      return {};
    });
    return value;
  }

  // The reply of a route that answers with bytes, as the browser at `peer` asks it.
  std::string get(std::string_view target, std::string_view peer = kBrowser,
                  std::string_view headers = "") {
    os::Socket no_socket;
    // Extra headers are appended as they are, so each must bring its own CRLF.
    const std::string head = "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers);
    auto outcome = dispatch_request(service, no_socket, request(head, std::string(peer)));
    EXPECT_TRUE(outcome) << target << ": " << (outcome ? "" : outcome.error());
    if (!outcome) return {};
    EXPECT_FALSE(outcome->answered);
    return outcome->reply;
  }

  Json get_json(std::string_view target, std::string_view peer = kBrowser) {
    // A body that does not parse becomes a JSON string, which equals none of the expected objects.
    return parse_json(body_of(get(target, peer))).value_or(Json("not JSON"));
  }

  // What the download route writes to a connected socket, or its error text.
  Result<std::string> download(std::string_view token) {
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    auto listener = os::Listener::bind_tcp("127.0.0.1", 0, {});
    if (!listener) return listener.failure();
    auto client = os::connect_tcp("127.0.0.1", listener->port(), std::chrono::seconds(5));
    if (!client) return client.failure();
    auto server = listener->accept();
    if (!server) return server.failure();
    // The handler runs to its end before the client reads anything, all on one thread. The reply
    // therefore has to fit into the socket buffers; a test with a large file would need a reader
    // on another thread.
    const Status served = handle_share_download(
        service, *server, request("GET /s/dl/" + std::string(token) + " HTTP/1.1\r\n", "10.0.0.9"));
    // Closing this end is what lets the client's receive report the end of the data; without it
    // the loop below would go on waiting.
    server->close();
    std::string received;
    std::array<char, 65536> buffer{};
    while (true) {
      auto got = client->receive(buffer);
      if (!got || *got == 0) break;
      received.append(buffer.data(), *got);
    }
    // A failure here is one the handler returned. A refusal such as 404 or 410 is a normal reply
    // and comes back as received bytes.
    if (!served) return served.failure();
    return received;
  }

  std::int64_t now = kStart;
  std::string file_path;
};

TEST_F(ShareRoutesTest, InfoAndSubmitRefuseWhatCannotBeDownloaded) {
  // Three shares: one that works, one switched off, and one whose file id leads to no row.
  make_share(false, false);
  make_share(false, false, "in4c");
  exec("UPDATE shared_files SET active = 0 WHERE id = 'in4c'");
  make_share(false, false, "n0f1");
  exec("UPDATE shared_files SET file_id = 'nothing' WHERE id = 'n0f1'");
  struct Case {
    std::string code;
    std::string error_code;
    std::string message;
    int status;
  };
  // "%20%20" decodes to two spaces, which are trimmed away, so it is answered like a missing code.
  // A share without its file row gives the same error code as an unknown share but another
  // message.
  for (const Case& c : {Case{"", "SHARE_NOT_FOUND", "提取码不存在或文件已被分享者撤回", 404},
                        Case{"%20%20", "SHARE_NOT_FOUND", "提取码不存在或文件已被分享者撤回", 404},
                        Case{"zzzz", "SHARE_NOT_FOUND", "提取码不存在或文件已被分享者撤回", 404},
                        Case{"in4c", "SHARE_INACTIVE", "该分享链接已被禁用", 403},
                        Case{"n0f1", "SHARE_NOT_FOUND", "文件不存在", 404}}) {
    for (const std::string route : {"/s/info?code=", "/s/submit?code="}) {
      const std::string reply = get(route + c.code);
      EXPECT_EQ(status_of(reply), c.status) << route << c.code;
      EXPECT_EQ(parse_json(body_of(reply)),
                (Json{{"code", c.error_code}, {"message", c.message}, {"success", false}}))
          << route << c.code;
    }
  }
  // Refused submits issued nothing.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM download_tokens"), "0");

  // "%20AB7K%20" is trimmed and put into lower case before the lookup, so it finds "ab7k".
  EXPECT_EQ(
      get_json("/s/info?code=%20AB7K%20"),
      (Json{{"data", {{"fileName", "report.bin"}, {"fileSize", 10}, {"requireApproval", false}}},
            {"success", true}}));
}

TEST_F(ShareRoutesTest, WrongCodesAreLimitedPerAddressAndMinute) {
  make_share(false, false);
  // Ten distinct wrong codes use up the allowance of this address. Each is asked twice, so
  // counting requests instead of codes would already refuse the sixth guess.
  for (int i = 0; i < 10; ++i) {
    const std::string guess = "q" + std::to_string(100 + i);
    EXPECT_EQ(status_of(get("/s/info?code=" + guess)), 404) << guess;
    // The same wrong code asked again, through another route, counts once.
    EXPECT_EQ(status_of(get("/s/submit?code=" + guess)), 404) << guess;
  }
  // The code is a right one, yet it is refused: once the allowance is gone the reply must not tell
  // whether a code exists.
  const std::string refused = get("/s/info?code=ab7k");
  EXPECT_EQ(status_of(refused), 429);
  EXPECT_EQ(parse_json(body_of(refused)).value_or(Json()).at("code"), "RATE_LIMITED");
  EXPECT_EQ(status_of(get("/s/submit?code=zzzz")), 429);
  // The page route reports the same limit as text inside the page, since a person reads it.
  EXPECT_NE(body_of(get("/s/ab7k")).find("请求过于频繁，请稍后再试"), std::string::npos);
  // Another address is not concerned; a minute later this one may try again.
  EXPECT_EQ(status_of(get("/s/info?code=ab7k", "10.0.0.78")), 200);
  // The guesses were all made at the same now, so they all leave the window together after exactly
  // 60,000 milliseconds.
  now += 60'000;
  EXPECT_EQ(status_of(get("/s/info?code=ab7k")), 200);
}

TEST_F(ShareRoutesTest, WrongCodesInParallelAreCountedWhenAdmitted) {
  std::atomic<int> not_found = 0;
  std::atomic<int> limited = 0;
  std::vector<std::jthread> lookups;
  for (int i = 0; i < 32; ++i) {
    // Each thread asks for a different wrong code. If a code were counted only after its lookup,
    // several threads could pass the check together and more than ten would get a 404.
    lookups.emplace_back([&, i] {
      const int status = status_of(get("/s/info?code=w" + std::to_string(i)));
      // The conditional yields one of the two counters itself, not a copy, so the increment is
      // atomic.
      ++(status == 404 ? not_found : limited);
    });
  }
  lookups.clear();
  EXPECT_EQ(not_found, 10);
  EXPECT_EQ(limited, 22);
}

TEST_F(ShareRoutesTest, PendingApprovalsAreCappedInAll) {
  make_share(false, true);
  // A browser is told apart by its address, so each waiting request needs a different one.
  const auto browser = [](std::size_t i) { return "10.0.1." + std::to_string(i); };
  std::string first_request;
  for (std::size_t i = 0; i < kMaxPendingApprovals; ++i) {
    const Json waiting = get_json("/s/submit?code=ab7k", browser(i));
    ASSERT_EQ(waiting.at("data").at("status"), "waiting-approval") << i << waiting;
    if (i == 0) first_request = waiting.at("data").at("requestId");
  }
  // This is the first request beyond the cap. It is refused although its address has nothing
  // waiting, because the cap counts all browsers together.
  const std::string refused = get("/s/submit?code=ab7k", browser(kMaxPendingApprovals));
  EXPECT_EQ(status_of(refused), 429);
  EXPECT_EQ(parse_json(body_of(refused)).value_or(Json()).at("code"), "RATE_LIMITED");
  EXPECT_EQ(get_json("/s/submit?code=ab7k", browser(0)).at("data").at("requestId"), first_request)
      << "a browser already waiting keeps its request";
  {
    // The guard has to go at the end of this block: the next submit works on the same list and
    // needs the lock.
    auto approvals = state->share_approvals.lock();
    ASSERT_TRUE(approvals);
    EXPECT_EQ((*approvals)->size(), kMaxPendingApprovals);
    (*approvals)->front().status = std::string(kApprovalRejected);
  }
  EXPECT_EQ(get_json("/s/submit?code=ab7k", browser(kMaxPendingApprovals)).at("data").at("status"),
            "waiting-approval")
      << "an answered request frees its place";
}

TEST_F(ShareRoutesTest, SubmitIssuesATokenOrOnePendingRequestPerBrowser) {
  make_share(false, false);
  const Json direct = get_json("/s/submit?code=ab7k");
  ASSERT_EQ(direct.at("data").at("status"), "download") << direct;
  const std::string token = direct.at("data").at("downloadToken");
  // A token lives 300,000 milliseconds, five minutes, from the moment it is issued.
  EXPECT_EQ(
      stored("SELECT expires_at - created_at FROM download_tokens WHERE id = '" + token + "'"),
      "300000");

  // From here on the same share asks for approval, so the same code leads to a waiting request
  // instead of a token.
  exec("UPDATE shared_files SET require_approval = 1");
  const Json waiting = get_json("/s/submit?code=ab7k");
  ASSERT_EQ(waiting.at("data").at("status"), "waiting-approval") << waiting;
  const std::string request_id = waiting.at("data").at("requestId");
  // Asking again from the same address returns the waiting request; another address gets its own.
  // That leaves the two entries counted below, though three submits were made.
  EXPECT_EQ(get_json("/s/submit?code=ab7k").at("data").at("requestId"), request_id);
  EXPECT_NE(get_json("/s/submit?code=ab7k", "10.0.0.78").at("data").at("requestId"), request_id);
  auto approvals = state->share_approvals.lock();
  ASSERT_TRUE(approvals);
  EXPECT_EQ((*approvals)->size(), 2U);
}

TEST_F(ShareRoutesTest, ExpiredApprovalsAndTokensArePurgedOnSubmitYetStillToldExpired) {
  make_share(false, true);
  const std::string first = get_json("/s/submit?code=ab7k").at("data").at("requestId");
  const std::string token = token_for("ab7k");
  // One millisecond past the lifetime of both the request and the token.
  now += 300'001;
  // This submit clears out what has expired before it looks for a waiting request, so the old one
  // is not handed out again.
  const std::string second = get_json("/s/submit?code=ab7k").at("data").at("requestId");
  EXPECT_NE(second, first);
  {
    auto approvals = state->share_approvals.lock();
    ASSERT_TRUE(approvals);
    ASSERT_EQ((*approvals)->size(), 1U);
    EXPECT_EQ((*approvals)->front().request_id, second);
  }
  // The share needs approval, so the second submit issued no token, and the expired one is gone.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM download_tokens"), "0");

  // The late browser is told what happened, not that its request or token never was.
  const std::string poll = get("/s/approval-check?requestId=" + first);
  EXPECT_EQ(status_of(poll), 408);
  EXPECT_EQ(parse_json(body_of(poll)),
            (Json{{"code", "SHARE_APPROVAL_TIMEOUT"},
                  {"message", "审核超时，请重新提交"},
                  {"success", false}}));
  // The row of this token no longer exists, yet the answer is 410 and not the 404 of an unknown
  // token, because ids purged for age are remembered for a while.
  auto late = download(token);
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(status_of(*late), 410);
  const Json refused = parse_json(body_of(*late)).value_or(Json());
  EXPECT_EQ(refused.value("code", ""), "SHARE_EXPIRED");
  EXPECT_EQ(refused.value("message", ""), "Download token has expired");
  EXPECT_EQ(get_json("/s/approval-check?requestId=req_never").at("message"),
            "请求已失效，请重新提交");
}

TEST(ExpiredIds, KeepsTheNewestOnly) {
  // With room for two, remembering a and b and then b and c leaves b and c; a is the oldest and
  // goes.
  ExpiredIds expired(2);
  expired.remember({"a", "b"});
  expired.remember({"b", "c"});
  EXPECT_FALSE(expired.contains("a"));
  EXPECT_TRUE(expired.contains("b"));
  EXPECT_TRUE(expired.contains("c"));
}

TEST_F(ShareRoutesTest, ApprovalCheckAnswersEachState) {
  // Puts a request straight into the shared list, so each state can be asked for without an owner
  // who answers.
  const auto add = [&](std::string id, std::string status, std::uint64_t expires_at) {
    auto added = state->share_approvals.with([&](std::vector<ShareApproval>& approvals) {
      ShareApproval approval;
      approval.request_id = std::move(id);
      approval.status = std::move(status);
      approval.file_name = "a.txt";
      approval.file_size = 7;
      approval.expires_at = expires_at;
      if (approval.status == "approved") approval.download_token = "dl_x";
      approvals.push_back(std::move(approval));
    });
    ASSERT_TRUE(added);
  };
  const auto at = static_cast<std::uint64_t>(now);
  // Expiry is inclusive: a request whose expires_at equals now is still pending.
  add("req_p", "pending", at);
  add("req_a", "approved", at + 5);
  add("req_r", "rejected", at + 5);
  // Approved, but one millisecond too late: expiry is checked before the status, so the reply is a
  // timeout and gives no token.
  add("req_old", "approved", at - 1);

  // An unknown id shares its code and status 408 with an expired one; only the message tells them
  // apart.
  const Json timeout_unknown = {{"code", "SHARE_APPROVAL_TIMEOUT"},
                                {"message", "请求已失效，请重新提交"},
                                {"success", false}};
  struct Case {
    std::string target;
    int status;
    Json body;
  };
  for (const Case& c : {
           Case{"/s/approval-check?requestId=req_p", 200,
                Json{{"data", {{"status", "pending"}}}, {"success", true}}},
           Case{"/s/approval-check?requestId=req_a", 200,
                Json{{"data",
                      {{"downloadToken", "dl_x"},
                       {"fileName", "a.txt"},
                       {"fileSize", 7},
                       {"status", "approved"}}},
                     {"success", true}}},
           Case{"/s/approval-check?requestId=req_r", 403,
                Json{{"code", "SHARE_APPROVAL_REJECTED"},
                     {"message", "下载请求已被拒绝"},
                     {"success", false}}},
           Case{"/s/approval-check?requestId=req_old", 408,
                Json{{"code", "SHARE_APPROVAL_TIMEOUT"},
                     {"message", "审核超时，请重新提交"},
                     {"success", false}}},
           Case{"/s/approval-check?requestId=req_never", 408, timeout_unknown},
           Case{"/s/approval-check", 400,
                Json{{"code", "PROTO_BAD_REQUEST"},
                     {"message", "Missing requestId"},
                     {"service", "ombrelin"},
                     {"success", false}}},
       }) {
    const std::string reply = get(c.target);
    EXPECT_EQ(status_of(reply), c.status) << c.target;
    EXPECT_EQ(parse_json(body_of(reply)), c.body) << c.target;
  }
}

TEST_F(ShareRoutesTest, DownloadSendsTheOpenedFileWithItsMeasuredLength) {
  make_share(false, false);
  // The row says 10 bytes; the file on disk now has 13.
  write_file(file_path, "0123456789abc");
  const std::string token = token_for("ab7k");
  auto sent = download(token);
  ASSERT_TRUE(sent) << sent.error();
  // The whole head is compared, so the order of the headers counts. The length comes from the
  // opened file, and the dot of the name is encoded in both forms of the file name.
  EXPECT_EQ(head_of(*sent),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 13\r\n"
            "Content-Disposition: attachment; filename=\"report%2Ebin\"; "
            "filename*=UTF-8''report%2Ebin\r\nConnection: close\r\n");
  EXPECT_EQ(body_of(*sent), "0123456789abc");
  // A completed download marks its token as used and adds one to the share's count.
  EXPECT_EQ(stored("SELECT used FROM download_tokens WHERE id = '" + token + "'"), "1");
  EXPECT_EQ(stored("SELECT download_count FROM shared_files"), "1");
}

TEST_F(ShareRoutesTest, DownloadFollowsNoLinkAnywhereOnTheSharedPath) {
  // A share of Documents/keys/secret.key; elsewhere, a data folder with its own secret.key.
  const fs::path documents = dir / "Documents";
  const fs::path data = dir / "data";
  fs::create_directories(documents / "keys");
  fs::create_directories(data);
  write_file((data / "secret.key").string(), "private");
  struct Case {
    std::string name;
    std::string code;
    std::function<void()> swap;
  };
  const Case cases[] = {
      {"the file itself swapped for a link", "ab7k",
       [&] {
         fs::remove(documents / "keys" / "secret.key");
         fs::create_symlink(data / "secret.key", documents / "keys" / "secret.key");
       }},
      {"a folder on the way swapped for a link", "cd7k",
       [&] {
         fs::remove_all(documents / "keys");
         fs::create_directory_symlink(data, documents / "keys");
       }},
      {"the top folder swapped for a link", "ef7k",
       [&] {
         fs::remove_all(documents);
         fs::create_directories(dir / "elsewhere" / "keys");
         fs::create_symlink(data / "secret.key", dir / "elsewhere" / "keys" / "secret.key");
         fs::create_directory_symlink(dir / "elsewhere", documents);
       }},
  };
  for (const Case& c : cases) {
    // After a round that swapped the top folder, this path is a link. remove_all deletes the link
    // itself and does not go through it, so the next round starts with real folders.
    fs::remove_all(documents);
    fs::remove_all(dir / "elsewhere");
    fs::create_directories(documents / "keys");
    file_path = (documents / "keys" / "secret.key").string();
    write_file(file_path, "shared bytes");
    make_share(false, false, c.code);
    // Proves that the share can be downloaded before the swap, so the 404 that follows is due to
    // the link alone.
    auto served = download(token_for(c.code));
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(body_of(*served), "shared bytes") << c.name;

    c.swap();
    // The first token was spent by the download above, so a fresh one is needed; with the old one
    // the refusal would have another cause.
    auto sent = download(token_for(c.code));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(status_of(*sent), 404) << c.name;
    EXPECT_EQ(sent->find("private"), std::string::npos) << c.name << *sent;
    EXPECT_NE(sent->find("File no longer exists on disk"), std::string::npos) << c.name;
    EXPECT_EQ(stored("SELECT COUNT(*) FROM shared_files WHERE id = '" + c.code + "'"), "1")
        << "the share itself stays";
  }
}

TEST_F(ShareRoutesTest, DownloadRefusalsTable) {
  make_share(false, false);
  make_share(false, false, "in4c");
  exec("UPDATE shared_files SET active = 0 WHERE id = 'in4c'");
  const std::string used = token_for("ab7k");
  // Marked as used by hand, so the share stays untouched. At the time of the requests below this
  // token has not expired either, so "already used" is the one reason left.
  exec("UPDATE download_tokens SET used = 1 WHERE id = '" + used + "'");
  const std::string late = token_for("ab7k");
  const std::string inactive = token_for("in4c");
  // The store issues a token without checking that the share exists, which makes this case
  // possible.
  const std::string orphan = token_for("nope");
  now += 300'000;  // the last valid millisecond of `late`
  struct Case {
    std::string token;
    int status;
    std::string code;
    std::string message;
  };
  for (const Case& c :
       {Case{"dl_missing", 404, "SHARE_NOT_FOUND", "Download token not found or expired"},
        Case{used, 410, "SHARE_EXPIRED", "Download token already used"},
        Case{inactive, 403, "SHARE_INACTIVE", "This share link has been disabled"},
        Case{orphan, 404, "SHARE_NOT_FOUND", "Share link not found"}}) {
    auto sent = download(c.token);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(status_of(*sent), c.status) << c.token;
    const Json body = parse_json(body_of(*sent)).value_or(Json());
    EXPECT_EQ(body.value("code", ""), c.code) << c.token;
    EXPECT_EQ(body.value("message", ""), c.message) << c.token;
  }
  // Exactly at its expiry the token still works; the next test adds one millisecond more and is
  // refused.
  auto at_expiry = download(late);
  ASSERT_TRUE(at_expiry);
  EXPECT_EQ(status_of(*at_expiry), 200);
}

TEST_F(ShareRoutesTest, ExpiredTokenIsRefusedOneMillisecondAfterItsExpiry) {
  make_share(false, false);
  const std::string token = token_for("ab7k");
  now += 300'001;
  auto sent = download(token);
  ASSERT_TRUE(sent);
  EXPECT_EQ(status_of(*sent), 410);
  EXPECT_NE(sent->find("Download token has expired"), std::string::npos);
  // No submit ran here, so the expired row is still in the table, and the refusal did not mark it
  // as used.
  EXPECT_EQ(stored("SELECT used FROM download_tokens"), "0");
}

TEST_F(ShareRoutesTest, AFileThatCannotBeServedIsToldMissingAndOnlyAVanishedOneEndsItsShare) {
  make_share(false, false);
  // One token serves all the rounds below, which works because a refused download does not spend
  // it.
  const std::string token = token_for("ab7k");
  // Something that is not a regular file now stands at the path: told as missing, not as an
  // internal error; share and token stay, for the owner may mend it.
  struct Case {
    std::string name;
    std::function<void()> put;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directory(file_path); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file_path.c_str(), 0600), 0); }},
      {"a link to the file elsewhere",
       [&] {
         write_file((dir / "elsewhere.bin").string(), "0123456789");
         fs::create_symlink(dir / "elsewhere.bin", file_path);
       }},
  };
  for (const Case& c : cases) {
    // Clears what the round before left at the path; the first round removes the regular file from
    // SetUp.
    fs::remove_all(file_path);
    c.put();
    // For the pipe, an ordinary blocking open for reading would wait for a writer, so it is part
    // of the check that this call returns at all.
    auto refused = download(token);
    ASSERT_TRUE(refused);
    EXPECT_EQ(status_of(*refused), 404) << c.name;
    EXPECT_NE(refused->find("File no longer exists on disk"), std::string::npos) << c.name;
    EXPECT_EQ(stored("SELECT used FROM download_tokens"), "0") << c.name;
    EXPECT_EQ(stored("SELECT COUNT(*) FROM shared_files"), "1") << c.name;
  }

  // Gone: the share and its tokens go.
  fs::remove_all(file_path);
  auto gone = download(token);
  ASSERT_TRUE(gone);
  EXPECT_EQ(status_of(*gone), 404);
  EXPECT_NE(gone->find("File no longer exists on disk"), std::string::npos);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM shared_files"), "0");
  // The token was deleted with its share, so the second try no longer reports a missing file but
  // an unknown token.
  auto again = download(token);
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("Download token not found or expired"), std::string::npos);
}

TEST_F(ShareRoutesTest, OneTimeShareIsClaimedWhenItsDownloadStarts) {
  make_share(true, false);
  // Both tokens are issued while the share is still active; the claim by the first download has to
  // shut out the second.
  const std::string first = token_for("ab7k");
  const std::string second = token_for("ab7k");
  auto sent = download(first);
  ASSERT_TRUE(sent);
  EXPECT_EQ(status_of(*sent), 200);
  // A one-time share is switched off, not deleted: its row remains with active set to 0.
  EXPECT_EQ(stored("SELECT active FROM shared_files"), "0");
  auto refused = download(second);
  ASSERT_TRUE(refused);
  // The second token gets the answer of an unknown token, not the one for a disabled share.
  EXPECT_NE(refused->find("Download token not found or expired"), std::string::npos);
}

TEST_F(ShareRoutesTest, DownloadNameIsPercentEncodedByteWise) {
  // Encoding goes byte by byte, so each of the two Chinese characters becomes three escapes. Of
  // the rest, letters and digits stay, while the space and the dot become %20 and %2E.
  EXPECT_EQ(encode_download_name("报告 a.pdf"), "%E6%8A%A5%E5%91%8A%20a%2Epdf");
  // The quote, CR and LF must be escaped, or a file name could end the quoted value or begin a new
  // header line. "_" and "-" are encoded as well.
  EXPECT_EQ(encode_download_name("a\"b\r\n;c_-"), "a%22b%0D%0A%3Bc%5F%2D");
}

TEST_F(ShareRoutesTest, SharePageTable) {
  make_share(false, false);
  make_share(false, false, "in4c");
  exec("UPDATE shared_files SET active = 0 WHERE id = 'in4c'");
  struct Case {
    std::string target;
    std::string prefill;
    std::string error;
  };
  // "/s" carries no code and shows no error, while "/s/" carries an empty one and does. A known
  // code is filled in as stored, so "AB7K" becomes "ab7k"; an unknown one keeps its letters, so
  // "ICON" stays. Other characters are dropped: "a-b.c" becomes "abc".
  for (const Case& c : {Case{"/s", "", ""}, Case{"/s/", "", "提取码不存在或文件已被分享者撤回"},
                        Case{"/s/ICON", "ICON", "提取码不存在或文件已被分享者撤回"},
                        Case{"/s/AB7K", "ab7k", ""},
                        Case{"/s?code=%20ab7k", "ab7k", ""},
                        Case{"/s/xyz", "xyz", "提取码不存在或文件已被分享者撤回"},
                        Case{"/s/a-b.c", "abc", "提取码不存在或文件已被分享者撤回"},
                        Case{"/s/in4c", "in4c", "该分享链接已被禁用"}}) {
    // The owner address on the page comes from this header with its port cut off, and the header
    // name is found in lower case too.
    const std::string reply = get(c.target, kBrowser, "host: 10.0.0.5:38888\r\n");
    // The page is sent with 200 even when the code is wrong or disabled; the error stands inside
    // the page.
    EXPECT_EQ(status_of(reply), 200) << c.target;
    EXPECT_NE(reply.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    const std::string page = body_of(reply);
    EXPECT_NE(page.find("\"prefillCode\":\"" + c.prefill + "\""), std::string::npos) << c.target;
    EXPECT_NE(page.find("<span id=\"owner-ip\">10.0.0.5</span>"), std::string::npos);
    EXPECT_NE(page.find("<span id=\"err-text\">" + c.error + "</span>"), std::string::npos)
        << c.target;
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder is left";
  }
  // In lower case this path is not taken as a code: it gets the JSON 404 of an unknown route,
  // whereas "/s/ICON" above shows the page.
  const std::string icon = get("/s/icon");
  EXPECT_EQ(status_of(icon), 404);
  EXPECT_EQ(parse_json(body_of(icon)).value_or(Json()).at("code"), "ROUTE_NOT_FOUND");
}

}  // namespace
}  // namespace ombrelin::http
