// SPDX-License-Identifier: MIT
#include "file_transfer/chunk_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "db/device_store.h"
#include "db/settings.h"
#include "file_transfer/chunk_sender.h"
#include "file_transfer/json_posts.h"
#include "file_transfer/transfer_cancel.h"
#include "file_transfer/transfer_registry.h"
#include "file_transfer/transfer_runs.h"
#include "identity_auth/random.h"
#include "os/file_descriptor.h"
#include "unit/file_transfer/fake_receiver.h"
#include "unit/support/temp_dir.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::file_transfer {
namespace {

using testing::FakeReceiver;
using testing::http_reply;
using testing::ReceivedRequest;

// Drives whole file transfers against a fake receiver and checks what went over the wire, what the
// windows were told and what result came back. A transfer asks the receiver for its offset, sends
// the chunks it lacks, then sends a finish request with the digest of the whole file; each test
// disturbs one of these steps. Pause and cancel reach a running transfer through its id, so such
// tests run it on another thread or act from a callback. Pure rules for layout, headers and
// replies come first.
constexpr std::uint64_t kChunk = kMobileChunkSize;

// Events as the windows would get them.
class EventLog {
 public:
  // The returned function keeps a pointer to this log, so the log must outlive every transfer that
  // reports to it. Reports may come from other threads, hence the lock.
  EventSink sink() {
    return [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex_);
      // Other events are dropped from the list, so tests can count and index progress reports
      // alone.
      if (event == kTransferProgressEvent) events_.push_back(payload);
      changed_.notify_all();
    };
  }
  // Returns a copy made under the lock, so a test can walk through it while a transfer goes on
  // reporting.
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> found;
    for (const Json& event : events())
      found.push_back(event["status"]);
    return found;
  }
  // Waits until an event with that status has come (tests run under ctest's time-out).
  void wait_for_status(const std::string& status) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::ranges::any_of(events_, [&](const Json& e) { return e["status"] == status; });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
};

// Gives each test its own application state, directory and event log, and remembers the bytes of
// each file it writes so that the receiver's result can be compared with them.
class ChunkUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::make_app_state(dir_, "device-a", "A");
    ASSERT_TRUE(state_);
  }

  std::string write_file(const std::string& name, std::size_t size) {
    // Random content makes a lost, repeated or misplaced chunk visible in the comparison, which a
    // file of equal bytes would hide.
    const Bytes bytes = random_bytes(size);
    const auto path = dir_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // transfer can open the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    files_[path.string()] = std::string(bytes.begin(), bytes.end());
    return path.string();
  }
  // A reference into a std::map stays valid when further files are added. An unknown path would
  // quietly yield an empty string.
  const std::string& content(const std::string& path) { return files_[path]; }

  TransferContext context() { return {*state_, log_.sink(), std::chrono::milliseconds(1)}; }

  // The target is given by address and port only. Without an id the transfer has to make up its
  // own.
  UploadRequest request_to(const FakeReceiver& receiver, const std::string& path,
                           std::optional<std::string> id = std::nullopt) {
    UploadRequest request;
    request.ip = "127.0.0.1";
    request.port = receiver.port();
    request.file_path = path;
    request.own_device_id = "device-a";
    request.transfer_id = std::move(id);
    return request;
  }

  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
  EventLog log_;
  std::map<std::string, std::string> files_;
};

// A set, so a chunk sent twice counts once; tests that care about repeats count the requests
// instead.
std::set<std::uint64_t> chunk_indices(FakeReceiver& receiver) {
  std::set<std::uint64_t> indices;
  for (const auto& request : receiver.requests_to(std::string(kChunkPath))) {
    indices.insert(request.number("x-chunk-index"));
  }
  return indices;
}

TEST(ChunkLayoutRules, CountsAndLengths) {
  // A file of exactly three chunks must not get an empty fourth, and one byte more must give a
  // fourth chunk of length 1. An empty file has no chunks at all.
  const auto exact = ChunkLayout::of(3 * kChunk, kChunk);
  EXPECT_EQ(exact.chunk_count, 3u);
  EXPECT_EQ(exact.length_of(2), kChunk);
  const auto one_more = ChunkLayout::of(3 * kChunk + 1, kChunk);
  EXPECT_EQ(one_more.chunk_count, 4u);
  EXPECT_EQ(one_more.length_of(3), 1u);
  EXPECT_EQ(ChunkLayout::of(0, kChunk).chunk_count, 0u);
}

TEST(ChunkLayoutRules, ChunkSizeFollowsTheStoredReceiver) {
  struct Case {
    Json device;
    std::uint64_t size;
  };
  // The platform decides when there is one: iOS stays mobile even with type "desktop". The type
  // counts when no platform is given, and letter case does not matter. The last device has another
  // address, so nothing is known about the receiver and the mobile size is used.
  const std::vector<Case> cases = {
      {{{"ip", "10.0.0.2"}, {"platform", "Android 14"}}, kMobileChunkSize},
      {{{"ip", "10.0.0.2"}, {"platform", "macOS"}}, kDesktopChunkSize},
      {{{"ip", "10.0.0.2"}, {"platform", "Windows 11"}}, kDesktopChunkSize},
      {{{"ip", "10.0.0.2"}, {"type", "Laptop"}}, kDesktopChunkSize},
      {{{"ip", "10.0.0.2"}, {"platform", "iOS"}, {"type", "desktop"}}, kMobileChunkSize},
      {{{"ip", "10.0.0.9"}, {"platform", "Linux"}}, kMobileChunkSize},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_size_for(Json::array({c.device}), "10.0.0.2"), c.size) << c.device;
  }
  // Only the first device at the address decides.
  EXPECT_EQ(chunk_size_for(Json::array({{{"ip", "10.0.0.2"}, {"platform", "android"}},
                                        {{"ip", "10.0.0.2"}, {"platform", "linux"}}}),
                           "10.0.0.2"),
            kMobileChunkSize);
}

TEST(ChunkLayoutRules, ResumeSetTakesOnlyValidIndicesOfTheSameLayout) {
  const auto layout = ChunkLayout::of(4 * kChunk, kChunk);
  // With four chunks the valid indices are 0 to 3. The repeated 2 counts once, and 7, -1, the text
  // "3" and 1.5 are dropped, which leaves 0 and 2. A wrongly accepted index would be a chunk that
  // is never sent.
  const Json mixed = Json::parse(R"({"receivedChunks": [0, 2, 2, 7, -1, "3", 1.5]})");
  EXPECT_EQ(resume_set(mixed, layout), (std::set<std::uint64_t>{0, 2}));
  Json other_size = mixed;
  // Indices counted in chunks of another size point to other bytes, so the whole list is void and
  // everything is sent again.
  other_size["chunkSize"] = 1;
  EXPECT_TRUE(resume_set(other_size, layout).empty());
  Json text_size = mixed;
  // A chunk size that is not a number is treated as not given, and the list still counts.
  text_size["chunkSize"] = "1";
  EXPECT_EQ(resume_set(text_size, layout).size(), 2u);
  EXPECT_TRUE(resume_set(Json(), layout).empty());
}

TEST(ChunkLayoutRules, GeneratedTransferIdsNeverRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i)
    ids.insert(new_transfer_id());
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(ids.begin()->starts_with("transfer-"));
}

TEST(ChunkLayoutRules, FinishWaitGrowsWithTheFile) {
  // An empty file still gets 15 seconds; a file of 1 GiB must get more than a minute, since the
  // wait grows with the size.
  EXPECT_EQ(finish_timeout(0), std::chrono::milliseconds(15000));
  EXPECT_GT(finish_timeout(1ULL << 30), std::chrono::seconds(60));
}

TEST(ChunkSenderRules, HeadersOfTheLastChunk) {
  // The last chunk is shorter than the others: it starts at 1 * 4194304 and holds 5000000 -
  // 4194304 = 805696 bytes.
  ChunkJob job;
  job.file_name = "a b.bin";
  job.transfer_id = "t-1";
  job.own_device_id = "device-a";
  job.file_size = 5000000;
  job.chunk_size = kChunk;
  job.chunk_count = 2;
  job.index = 1;
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : chunk_headers(job, 805696, "ab", {}))
    headers[name] = value;
  EXPECT_EQ(headers["X-File-Name"], "a%20b.bin");
  EXPECT_EQ(headers["X-Chunk-Offset"], "4194304");
  // This stays the chunk size of the layout. The length of this particular chunk is in
  // X-Chunk-Plain-Size.
  EXPECT_EQ(headers["X-Chunk-Size"], "4194304");
  EXPECT_EQ(headers["X-Chunk-Plain-Size"], "805696");
  EXPECT_EQ(headers["X-Chunk-Count"], "2");
  // The job has neither encryption nor a token set, and the headers for them must then be absent,
  // not empty.
  EXPECT_FALSE(headers.contains("X-E2E-Encrypted"));
  EXPECT_FALSE(headers.contains("X-F2F-Token"));
}

TEST(ChunkSenderRules, RepliesAreJudgedByStatusAndSuccess) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string outcome;  // empty for success
  };
  // A 200 is a success unless the body has the boolean false under "success"; an unreadable body
  // or the text "no" does not change that. For a failure the code is told, else the message, else
  // the caller's fallback. The code 5 is not text and so is passed over.
  const std::vector<Case> cases = {
      {200, "", ""},
      {200, "not json", ""},
      {200, R"({"success": true})", ""},
      {200, R"({"success": "no"})", ""},
      {200, R"({"success": false, "code": "X_CODE"})", "X_CODE"},
      {500, R"({"message": "broken"})", "broken"},
      {500, R"({"code": 5})", "chunk upload failed"},
      {500, "", "chunk upload failed"},
  };
  for (const Case& c : cases) {
    const Status judged = judge_reply({c.status, c.body}, "chunk upload failed");
    EXPECT_EQ(judged ? "" : judged.error(), c.outcome) << c.status << " " << c.body;
  }
}

TEST_F(ChunkUpload, SendsEveryChunkAndFinishesWithTheWholeDigest) {
  FakeReceiver receiver;
  // Two full chunks and a rest of 12345 bytes, so the expected indices are 0, 1 and 2.
  const std::string path = write_file("data.bin", 2 * kChunk + 12345);
  const Json reply = run_transfer(context(), request_to(receiver, path, "plain-1"));
  EXPECT_EQ(reply, (Json{{"success", true}, {"transferId", "plain-1"}}));
  EXPECT_EQ(receiver.assembled(), content(path));
  EXPECT_EQ(chunk_indices(receiver), (std::set<std::uint64_t>{0, 1, 2}));
  const auto events = log_.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["status"], "transferring");
  EXPECT_EQ(events.front()["transferred"], 0);
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["transferred"], 2 * kChunk + 12345);
  // The last two checks look for leftovers: a finished transfer must have no cancel mark and no
  // remembered peer, or a later transfer with the same id would meet them.
  EXPECT_FALSE(is_transfer_cancelled("plain-1"));
  EXPECT_FALSE(remove_transfer_peer("plain-1"));
}

TEST_F(ChunkUpload, EncryptsChunksWhenKeysAreStoredForTheReceiver) {
  const Bytes device_key = random_bytes(32);
  Bytes session_key;
  ASSERT_TRUE(state_->db.with([&](db::Connection& db) -> Status {
    if (auto s = db::upsert_device(db, Json{{"id", "device-b"}, {"ip", "127.0.0.1"}}); !s) return s;
    if (auto s = db::save_device_keys(db, "device-b", "pub", base64_encode(device_key)); !s) {
      return s;
    }
    if (auto s = db::upsert_setting(db, "set-e2e-enabled", "true"); !s) return s;
    auto key = device_session_key(db, "device-b");
    // Two layers to check: the lookup itself may fail, or it may succeed and find no key.
    if (!key || !*key) return fail("no session key");
    session_key = **key;
    return {};
  }));
  FakeReceiver receiver;
  // The receiver gets the same session key that the sender will derive; without it the chunks
  // could not be turned back into the file.
  receiver.set_session_key(session_key);
  const std::string path = write_file("secret.bin", kDesktopChunkSize + 7);
  EXPECT_EQ(run_transfer(context(), request_to(receiver, path))["success"], true);
  EXPECT_EQ(receiver.assembled(), content(path));
  for (const auto& chunk : receiver.requests_to(std::string(kChunkPath))) {
    EXPECT_EQ(chunk.header("x-e2e-encrypted"), "true");
    // Encryption makes each body 16 bytes longer, while the header goes on counting bytes of the
    // file. The receiver needs the plain count to place the chunk.
    EXPECT_EQ(chunk.body.size(), chunk.number("x-chunk-plain-size") + 16);
  }
}

TEST_F(ChunkUpload, OnlyTheChunksTheReceiverLacksTravel) {
  const std::string path = write_file("resume.bin", 3 * kChunk + 1);
  FakeReceiver receiver;
  const std::string& bytes = content(path);
  // Chunks 0 and 2 of four are already there. Left to send are 1 and 3, the latter with the single
  // last byte.
  receiver.hold_chunks("resume-1",
                       {{0, bytes.substr(0, kChunk)}, {2, bytes.substr(2 * kChunk, kChunk)}});
  EXPECT_EQ(run_transfer(context(), request_to(receiver, path, "resume-1"))["success"], true);
  EXPECT_EQ(chunk_indices(receiver), (std::set<std::uint64_t>{1, 3}));
  EXPECT_EQ(receiver.assembled(), bytes);
}

TEST_F(ChunkUpload, AReceiverThatHoldsTheWholeFileEndsTheTransferWithNothingMoreSent) {
  const std::string path = write_file("claimed.bin", kChunk + 10);
  // Returning nothing from the handler leaves the request to the fake receiver's normal behaviour;
  // only the offset query is answered here.
  FakeReceiver receiver([](const ReceivedRequest& request) -> std::optional<std::string> {
    if (request.path() == kOffsetPath) {
      // The reply contradicts itself on purpose: "completed" is true while only one of two chunks
      // is listed. The completed flag must win.
      return http_reply(200, Json{{"completed", true}, {"receivedChunks", Json::array({0})}});
    }
    return std::nullopt;
  });
  const Json reply = run_transfer(context(), request_to(receiver, path, "claimed-1"));
  EXPECT_EQ(reply, (Json{{"success", true}, {"transferId", "claimed-1"}}));
  ASSERT_EQ(receiver.requests().size(), 1u) << "no chunk and no finish request";
  EXPECT_EQ(receiver.requests()[0].path(), kOffsetPath);
  EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"transferring", "completed"}));
  // The final report must show the full size although no byte was sent in this run.
  EXPECT_EQ(log_.events().back()["transferred"], kChunk + 10);
  EXPECT_EQ(log_.events().back()["total"], kChunk + 10);
}

TEST_F(ChunkUpload, KeysThatCannotBeUsedFailFilesAsTheyFailMessagesAndTexts) {
  ASSERT_TRUE(state_->db.with([&](db::Connection& db) -> Status {
    if (auto s = db::upsert_device(db, Json{{"id", "device-b"}, {"ip", "127.0.0.1"}}); !s) return s;
    // The stored key is not valid base64, and encryption is on. Falling back to sending plain text
    // would be the wrong way out, so each kind of sending has to fail.
    if (auto s = db::save_device_keys(db, "device-b", "pub", "not base64!"); !s) return s;
    return db::upsert_setting(db, "set-e2e-enabled", "true");
  }));
  FakeReceiver receiver;
  // Brings a message or clipboard post down to one text, so that its error can be compared with
  // the one from the file transfer.
  const auto post = [&](std::string_view path, const Json& payload) {
    auto answer = post_json_e2e(*state_, "127.0.0.1", receiver.port(), path, payload, "device-a");
    return answer ? std::string("sent") : answer.error();
  };
  const std::string message =
      post("/api/v1/messages", Json{{"targetDeviceId", "device-b"}, {"content", "hi"}});
  // Only the prefix is fixed; the decoder's own detail follows. The later checks compare the whole
  // text, so all three ways of sending must report the same.
  EXPECT_TRUE(message.starts_with("E2E_CIPHER_INIT_FAILED: stored device key: ")) << message;
  EXPECT_EQ(post("/api/v1/clipboard", Json{{"targetDeviceId", "device-b"}, {"content", "clip"}}),
            message);

  const std::string path = write_file("secret.bin", kChunk + 7);
  const Json reply = run_transfer(context(), request_to(receiver, path, "broken-key-1"));
  EXPECT_EQ(reply, (Json{{"success", false}, {"error", message}}));
  EXPECT_EQ(log_.events().back()["status"], "failed");
  EXPECT_EQ(log_.events().back()["error"], message);
  for (const auto& request : receiver.requests()) {
    // The offset query carries no content and may go out before the key is needed; any other path
    // would mean that content left the device.
    EXPECT_EQ(request.path(), kOffsetPath) << "nothing of the file or the texts went out";
  }
}

TEST_F(ChunkUpload, AnEmptyFileIsFinishedWithTheDigestOfNothing) {
  const std::string path = write_file("empty.bin", 0);
  FakeReceiver receiver;
  EXPECT_EQ(run_transfer(context(), request_to(receiver, path))["success"], true);
  const auto finish = receiver.requests_to(std::string(kFinishPath));
  // No chunk request stands for an empty file, so the finish request alone must tell the receiver
  // to create it, with a chunk count of 0 and the SHA-256 of no input.
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].header("x-chunk-count"), "0");
  EXPECT_EQ(finish[0].header("x-file-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(log_.events().back()["total"], 0);
  EXPECT_EQ(log_.events().back()["status"], "completed");
}

TEST_F(ChunkUpload, FailedChunksAreRetriedWithFreshRequestIds) {
  const std::string path = write_file("retry.bin", 100);
  // Atomic because the handler may be run by more than one thread of the receiver.
  std::atomic<int> failures{0};
  FakeReceiver receiver([&](const ReceivedRequest& request) -> std::optional<std::string> {
    // The path is tested first, so only chunk requests are counted. The first three get a 500 and
    // the fourth goes through; the file of 100 bytes is a single chunk, which makes four requests
    // in all.
    if (request.path() == kChunkPath && failures++ < 3) return http_reply(500, Json());
    return std::nullopt;
  });
  EXPECT_EQ(run_transfer(context(), request_to(receiver, path))["success"], true);
  const auto chunks = receiver.requests_to(std::string(kChunkPath));
  ASSERT_EQ(chunks.size(), 4u);
  std::set<std::string> ids;
  for (const auto& chunk : chunks) {
    EXPECT_FALSE(chunk.header("x-request-id").empty());
    ids.insert(chunk.header("x-request-id"));
  }
  // Each attempt needs an id of its own. A receiver that remembers ids would take a repeated one
  // for a replay and refuse the retry.
  EXPECT_EQ(ids.size(), chunks.size()) << "a retried chunk reused a request id";
  EXPECT_EQ(receiver.assembled(), content(path));
}

TEST_F(ChunkUpload, GivesUpAfterSevenAttempts) {
  const std::string path = write_file("refused.bin", 100);
  FakeReceiver receiver([](const ReceivedRequest& request) -> std::optional<std::string> {
    if (request.path() != kChunkPath) return std::nullopt;
    // Even a 403 is tried again. The code from the last reply becomes the error of the whole
    // transfer.
    return http_reply(403, Json{{"code", "E2E_PLAINTEXT_REJECTED"}, {"success", false}});
  });
  const Json reply = run_transfer(context(), request_to(receiver, path, "refused-1"));
  EXPECT_EQ(reply, (Json{{"success", false}, {"error", "E2E_PLAINTEXT_REJECTED"}}));
  EXPECT_EQ(receiver.requests_to(std::string(kChunkPath)).size(), 7u);
  EXPECT_EQ(log_.events().back()["status"], "failed");
  EXPECT_EQ(log_.events().back()["error"], "E2E_PLAINTEXT_REJECTED");
  // No chunk was accepted, so 100 here marks the end of the transfer and not the share that
  // arrived.
  EXPECT_EQ(log_.events().back()["progress"], 100);
}

TEST_F(ChunkUpload, AReceiverThatCancelledEndsTheTransferAsCancelledByThePeer) {
  const std::string path = write_file("peer-cancel.bin", 100);
  FakeReceiver receiver([](const ReceivedRequest& request) -> std::optional<std::string> {
    if (request.path() != kChunkPath) return std::nullopt;
    // This code is final. One chunk request is expected in place of the seven that other refusals
    // get, and no finish request may follow.
    return http_reply(410, Json{{"code", "TRANSFER_CANCELLED"}, {"success", false}});
  });
  const Json reply = run_transfer(context(), request_to(receiver, path, "peer-cancel-1"));
  EXPECT_EQ(reply["error"], "TRANSFER_CANCELLED");
  EXPECT_EQ(receiver.requests_to(std::string(kChunkPath)).size(), 1u);
  const Json last = log_.events().back();
  EXPECT_EQ(last["status"], "cancelled");
  // The flag lets the windows tell a cancel by the receiver from one made on this side; both have
  // the status "cancelled".
  EXPECT_EQ(last["cancelledByPeer"], true);
  EXPECT_TRUE(receiver.requests_to(std::string(kFinishPath)).empty());
}

TEST_F(ChunkUpload, ARefusedOffsetQueryFailsWithTheReceiversCode) {
  const std::string path = write_file("unbound.bin", 100);
  struct Case {
    std::string reply;
    std::string error;
  };
  // The error is the code in the body if there is one. A 404 without a code becomes
  // ROUTE_NOT_FOUND, and any other status is told by its number.
  const std::vector<Case> cases = {
      {http_reply(403, Json{{"code", "AUTH_NOT_BOUND"}, {"success", false}}), "AUTH_NOT_BOUND"},
      {http_reply(404, Json()), "ROUTE_NOT_FOUND"},
      {http_reply(503, Json()), "status check failed (503)"},
  };
  for (const Case& c : cases) {
    // The same reply is given to every request, so the count of one below shows that a refused
    // query is neither repeated nor followed by chunks.
    FakeReceiver receiver([&](const ReceivedRequest&) { return std::optional(c.reply); });
    const Json reply = run_transfer(context(), request_to(receiver, path));
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(receiver.requests().size(), 1u);
  }
}

TEST_F(ChunkUpload, AMissingFileFailsWithoutAnEvent) {
  FakeReceiver receiver;
  // The path is checked before anything else happens: no progress report appears and the receiver
  // hears nothing.
  const Json reply = run_transfer(context(), request_to(receiver, (dir_ / "nope").string()));
  EXPECT_EQ(reply, (Json{{"success", false}, {"error", "File not found"}}));
  EXPECT_TRUE(log_.events().empty());
  EXPECT_TRUE(receiver.requests().empty());
}

TEST_F(ChunkUpload, ATransferIdThatWouldBreakAHeaderIsRefused) {
  const std::string path = write_file("id.bin", 100);
  FakeReceiver receiver;
  // The id travels as a header value. Its line break would end that header and start another one,
  // X-A, of the id's choosing.
  const Json reply = run_transfer(context(), request_to(receiver, path, "evil\r\nX-A: 1"));
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(receiver.requests_to(std::string(kChunkPath)).empty());
  EXPECT_TRUE(receiver.requests_to(std::string(kFinishPath)).empty());
}

TEST_F(ChunkUpload, PauseHoldsTheChunksUntilResumed) {
  const std::string path = write_file("paused.bin", kChunk + 1);
  FakeReceiver receiver;
  // Paused before it starts, so the transfer is certain to find the pause when the first chunk is
  // due. The mark is held by id and needs no running transfer.
  pause_transfer("pause-1");
  auto running = std::async(std::launch::async, [&] {
    return run_transfer(context(), request_to(receiver, path, "pause-1"));
  });
  // A progress report comes every 100 ms while the transfer waits.
  while (std::ranges::count(log_.statuses(), "transferring") < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Three reports have come by now, so the transfer has been waiting for a while and would have
  // sent a chunk if the pause did not hold it.
  EXPECT_TRUE(chunk_indices(receiver).empty());
  resume_transfer("pause-1");
  // get() waits for the other thread, so the receiver's data is compared only after the transfer
  // has ended.
  EXPECT_EQ(running.get()["success"], true);
  EXPECT_EQ(receiver.assembled(), content(path));
}

TEST_F(ChunkUpload, CancelDuringAPauseEndsAsCancelledHere) {
  const std::string path = write_file("cancel.bin", kChunk + 1);
  FakeReceiver receiver;
  pause_transfer("cancel-1");
  auto running = std::async(std::launch::async, [&] {
    return run_transfer(context(), request_to(receiver, path, "cancel-1"));
  });
  while (receiver.requests_to(std::string(kOffsetPath)).empty()) {
    // Waits for the offset query to arrive, so that the cancel meets a transfer that is already
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // There is no resume: the cancel alone must end the wait of a paused transfer.
  cancel_transfer("cancel-1");
  EXPECT_EQ(running.get()["error"], "TRANSFER_CANCELLED");
  const Json last = log_.events().back();
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["cancelledByPeer"], false);
  // Both marks must be gone afterwards, or the next transfer with this id would be paused or
  // cancelled from the start.
  EXPECT_FALSE(is_transfer_cancelled("cancel-1"));
  EXPECT_FALSE(is_transfer_paused("cancel-1"));
  // The receiver is told of the cancel separately, and that request may arrive after run_transfer
  // has returned, so the test waits for it.
  while (receiver.requests_to("/api/v1/files/cancel").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Holds each read of one file until `on_first_read` has run, through the kernel's permission
// events (which need CAP_SYS_ADMIN), and counts the reads.
class FileReads {
 public:
  FileReads(const std::string& path, std::function<void()> on_first_read)
      : on_first_read_(std::move(on_first_read)),
        fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE)) {
    if (!fd_) return;
    // Only this one file is marked; reads of other files are not held up. If marking fails the
    // descriptor is dropped, so watching() says no and no thread is started.
    if (::fanotify_mark(fd_.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
      fd_.reset();
      return;
    }
    // Started in the constructor's body, when all the members that watch() uses have been built.
    watcher_ = std::thread([this] { watch(); });
  }
  ~FileReads() {
    // The thread must have ended before the members go, since it uses the descriptor and the
    // callback. It sees the flag within about 20 ms, the time-out of its poll.
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
  }
  // The running thread holds a pointer to this object, so it must not be copied.
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  bool watching() const { return static_cast<bool>(fd_); }
  int count() const { return reads_; }

 private:
  void watch() {
    // The kernel writes event records into this buffer and they are read in place, so it must be
    // aligned for them.
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!stopping_) {
      pollfd ready{fd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      // One read may bring several events. On an error left is negative and the loop below does
      // not run.
      ssize_t left = ::read(fd_.get(), buffer, sizeof buffer);
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
           left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if ((event->mask & FAN_ACCESS_PERM) != 0) {
          // The callback runs before the answer is written, while the reader is still held in the
          // kernel. What it does is therefore in effect before the first read returns.
          if (reads_++ == 0) on_first_read_();
          // The answer names the event by its descriptor. Without it the reading thread would stay
          // blocked.
          const fanotify_response allow{event->fd, FAN_ALLOW};
          (void)!::write(fd_.get(), &allow, sizeof allow);
        }
        // Each event brings an open descriptor of its own. It is closed only after the answer,
        // which refers to it; left open, they would pile up with every read.
        if (event->fd >= 0) ::close(event->fd);
      }
    }
  }

  std::function<void()> on_first_read_;
  os::FileDescriptor fd_;
  std::atomic<int> reads_{0};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

TEST_F(ChunkUpload, ACancelStopsAResumeWhileItReadsTheChunksTheReceiverHolds) {
  // The receiver holds all but the last of 64 chunks: the sender reads those only for the digest.
  constexpr std::uint64_t kCount = 64;
  const std::string path = (dir_ / "resumed.bin").string();
  std::ofstream(path).close();
  // 64 chunks of 4194304 bytes make 256 MiB. Extending an empty file leaves a hole, which takes up
  // next to no disk space.
  std::filesystem::resize_file(path, kCount * kChunk);  // sparse
  // Indices 0 to 62 are held. Their content is left empty because the transfer is cancelled before
  // the receiver would put the file together.
  std::map<std::uint64_t, std::string> held;
  for (std::uint64_t index = 0; index + 1 < kCount; ++index)
    held[index] = "";
  FakeReceiver receiver;
  receiver.hold_chunks("resumed-1", held);
  // The user cancels while the first held chunk is being read.
  FileReads reads(path, [] { cancel_transfer("resumed-1"); });
  // Without the privilege the reads can be neither held nor counted, so the test is skipped, not
  // failed.
  if (!reads.watching()) GTEST_SKIP() << "file permission events need CAP_SYS_ADMIN";

  const Json reply = run_transfer(context(), request_to(receiver, path, "resumed-1"));
  EXPECT_EQ(reply["error"], "TRANSFER_CANCELLED");
  // Allows one read beyond the one in which the cancel came. A sender that looked for a cancel
  // only when sending would read on through all 63 held chunks.
  EXPECT_LE(reads.count(), 2) << "the reader stopped at the next chunk, held or not";
  EXPECT_EQ(log_.events().back()["status"], "cancelled");
  EXPECT_TRUE(chunk_indices(receiver).empty());
  EXPECT_TRUE(receiver.requests_to(std::string(kFinishPath)).empty());
  while (receiver.requests_to("/api/v1/files/cancel").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(ChunkUpload, ABatchReportsEachFile) {
  FakeReceiver receiver;
  const std::string first = write_file("one.bin", 10);
  const std::string third = write_file("three.bin", 30);
  BatchRequest batch;
  batch.ip = "127.0.0.1";
  batch.port = receiver.port();
  // The second path does not exist and the fourth entry is a number, not a path. Neither may stop
  // the others or shift the results, which are looked up by position below.
  batch.files = {first, (dir_ / "missing").string(), third, 5};
  // One id for four files: it belongs to the first, and the rest come without one.
  batch.transfer_ids = {"batch-1"};
  batch.own_device_id = "device-a";
  const auto results = send_files_batch(context(), batch);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(
      results[0],
      (Json{{"path", first}, {"success", true}, {"error", nullptr}, {"transferId", "batch-1"}}));
  EXPECT_EQ(results[1]["error"], "File not found");
  // A file that failed has no id to report; the key is there with null.
  EXPECT_EQ(results[1]["transferId"], nullptr);
  EXPECT_EQ(results[2]["success"], true);
  // An entry that is not text gets an empty path, so the results keep one entry for each file
  // asked for.
  EXPECT_EQ(results[3]["path"], "");
  EXPECT_TRUE(any_successful_result(results));
  EXPECT_FALSE(any_unbound_result(results));
  std::vector<Json> unbound(1, Json::object());
  // Here the unbound state is recognised by the error text, so the wording matters and "File not
  // found" above must not count as such.
  unbound[0]["error"] = "Device is not bound";
  EXPECT_TRUE(any_unbound_result(unbound));
}

}  // namespace
}  // namespace ombrelin::file_transfer
