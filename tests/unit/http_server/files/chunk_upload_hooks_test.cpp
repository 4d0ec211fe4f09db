// SPDX-License-Identifier: MIT
#include "http_server/files/chunk_upload_hooks.h"

#include "unit/http_server/service_fixture.h"
#include "unit/support/memory_source.h"

namespace ombrelin::http {
namespace {

// Checks how a chunk upload is recognised from its header section and how it is watched while its
// body arrives. chunk_upload_head gives the upload's details or nothing; chunk_upload_observer
// joins the cancel and progress hooks into an observer that read_request calls during the
// receives. The fixture feeds the body in chosen pieces and keeps the counts in members, which a
// test with several uploads has to reset in between.
TEST(ChunkUploadHead, ReadFromTheHeaders) {
  const auto head = chunk_upload_head(parse_head(
      "PUT /api/v1/files/chunk HTTP/1.1\r\nX-Transfer-Id: t-1\r\nX-File-Name: a%20b+c.txt\r\n"
      "X-File-Size: +12\r\nX-Source-Device-Id: device-a"));
  ASSERT_TRUE(head);  // the method is not looked at
  EXPECT_EQ(head->transfer_id, "t-1");
  // The name is decoded like a form value, where both %20 and + stand for a space.
  EXPECT_EQ(head->file_name, "a b c.txt");
  EXPECT_EQ(head->file_size, 12u);
  EXPECT_EQ(head->source_device_id, "device-a");

  const auto bare = chunk_upload_head(
      parse_head("POST /api/v1/files/chunk HTTP/1.1\r\nX-Transfer-Id: t\r\nX-File-Size: 12k"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->file_name, "");
  // A size that is not a number counts as 0 and does not disqualify the head, whereas +12 above
  // reads as 12.
  EXPECT_EQ(bare->file_size, 0u);
  EXPECT_EQ(bare->source_device_id, "unknown");

  // A missing or empty transfer id, a trailing slash in the path and another route each make it
  // something other than a chunk upload.
  for (const char* other :
       {"POST /api/v1/files/chunk HTTP/1.1", "POST /api/v1/files/chunk HTTP/1.1\r\nX-Transfer-Id:",
        "POST /api/v1/files/chunk/ HTTP/1.1\r\nX-Transfer-Id: t",
        "POST /api/v1/files/finish HTTP/1.1\r\nX-Transfer-Id: t"}) {
    EXPECT_FALSE(chunk_upload_head(parse_head(other))) << other;
  }
}

class ChunkHooksTest : public ServiceTest {
 protected:
  // Reads a chunk upload whose body arrives in `pieces` after the header section.
  Result<HttpRequest> upload(std::string_view source_headers, std::string peer_ip,
                             std::vector<std::string> pieces) {
    // The length is fixed at 9, so the pieces have to add up to nine bytes.
    std::string head =
        "POST /api/v1/files/chunk HTTP/1.1\r\nX-Transfer-Id: t-1\r\nContent-Length: 9\r\n";
    head += source_headers;
    head += "\r\n";
    // Puts the head in the same receive as the first piece's body bytes. There must be at least
    // one piece, since front() on an empty vector is undefined.
    pieces.front().insert(0, head);
    testing::MemorySource source(std::move(pieces));
    return read_request(source, std::move(peer_ip), {},
                        chunk_upload_observer(*state, {is_cancelled, progress}));
  }

  std::vector<std::size_t> reported;
  int cancel_checks = 0;
  int cancel_at_check = 0;  // 0: never
  std::function<bool(std::string_view)> is_cancelled = [this](std::string_view id) {
    EXPECT_EQ(id, "t-1");
    // Counted up before the comparison, so the first check is number 1 and a cancel_at_check of 0
    // does not match.
    return ++cancel_checks == cancel_at_check;
  };
  std::function<void(const ChunkUploadHead&, std::size_t)> progress =
      [this](const ChunkUploadHead&, std::size_t bytes) { reported.push_back(bytes); };
};

TEST_F(ChunkHooksTest, BoundSenderGetsProgressForEveryReceive) {
  auto request = upload("X-Source-Device-Id: device-a\r\n", "10.0.0.2", {"", "abcd", "efghi"});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->body, "abcdefghi");
  // The first piece carries the head alone and is reported as 0 body bytes. Three reports stand
  // against two cancel checks.
  EXPECT_EQ(reported, (std::vector<std::size_t>{0, 4, 5}));
  EXPECT_EQ(cancel_checks, 2);
}

TEST_F(ChunkHooksTest, OthersGetOnlyTheCancelTest) {
  // Progress goes to a sender whose id is bound and comes from its stored address. These three
  // fail that test, yet a cancel can still stop their bodies.
  const std::pair<std::string, std::string> senders[] = {
      {"X-Source-Device-Id: device-b\r\n", "10.0.0.2"},   // not bound
      {"", "10.0.0.2"},                                   // "unknown"
      {"X-Source-Device-Id: device-a\r\n", "10.0.0.99"},  // a bound id from elsewhere
  };
  for (const auto& [headers, peer] : senders) {
    reported.clear();
    cancel_checks = 0;
    auto request = upload(headers, peer, {"abc", "def", "ghi"});
    ASSERT_TRUE(request) << request.error();
    EXPECT_TRUE(reported.empty()) << headers << peer;
    EXPECT_EQ(cancel_checks, 2);
  }
  // Marked encrypted, a bound id from elsewhere is left to the chunk route's decryption.
  reported.clear();
  auto encrypted = upload("X-Source-Device-Id: device-a\r\nX-E2E-Encrypted: true\r\n", "10.0.0.99",
                          {"abc", "def", "ghi"});
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(reported, (std::vector<std::size_t>{3, 3, 3}));
}

TEST_F(ChunkHooksTest, CancelDropsTheRestOfTheBodyAndLetsTheRouteAnswer) {
  cancel_at_check = 1;
  auto request = upload("X-Source-Device-Id: device-a\r\n", "10.0.0.2", {"abc", "def", "ghi"});
  ASSERT_TRUE(request) << request.error();
  // The read itself succeeds, so the route gets a request it can answer; body_dropped tells it
  // that the empty body is not what the sender sent.
  EXPECT_TRUE(request->body_dropped);
  EXPECT_EQ(request->body, "");
  EXPECT_EQ(reported, (std::vector<std::size_t>{3}));
  EXPECT_EQ(cancel_checks, 1);  // nothing more is asked once the body is dropped
}

TEST_F(ChunkHooksTest, NoHooksNoObserver) {
  // Without hooks there is nothing to call and the observer is empty; a single hook is enough to
  // get one.
  EXPECT_FALSE(chunk_upload_observer(*state, {}));
  EXPECT_TRUE(chunk_upload_observer(*state, {.is_cancelled = is_cancelled, .progress = {}}));
}

}  // namespace
}  // namespace ombrelin::http
