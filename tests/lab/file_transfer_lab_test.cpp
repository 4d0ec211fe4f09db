// SPDX-License-Identifier: MIT
// Files between two running copies of the program, each on a host of its own, sent through A's
// bridge as its page would send them and checked where B stores them.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "db/connection.h"
#include "identity_auth/random.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

// Runs whole transfers between two live program instances, A sending and B receiving, and checks
// both ends: the replies A's bridge gives, the progress events each side emits, and the files
// found under B's storage folder. The fixture starts both instances unpaired, so a test that
// expects delivery calls pair() first and then sets whether B accepts plain data. Sends that must
// be interrupted run in a std::async task while the test thread waits on events to find the right
// moment. Events are taken from their collector as they are read, so the order of waits within a
// test matters.
constexpr std::size_t kFileSize = 50u << 20;
// The byte thresholds below assume the sender cuts files for B into pieces of this size. A 50 MiB
// file then makes six full chunks and a last one of 2 MiB.
constexpr std::size_t kChunkSize = 8u << 20;  // B is stored as a computer

// Fixture with A on host 0 and B on host 1 of the lab network. Helpers that use ASSERT only return
// from themselves on failure, so callers wrap them in ASSERT_NO_FATAL_FAILURE where going on would
// make no sense.
class FileTransferLab : public TwoHostLab {
 protected:
  void SetUp() override {
    TwoHostLab::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the code below would go on to use a network that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    a_.emplace(network_->host(0), dir_ / "a");
    b_.emplace(network_->host(1), dir_ / "b");
    ASSERT_TRUE(a_->start()) << a_->output();
    ASSERT_NO_FATAL_FAILURE(start_b());
    auto events = a_->bridge().events();
    ASSERT_TRUE(events) << events.error();
    a_events_ = std::move(*events);
    // B files what it receives under the sender's device id, so received() and staging() give the
    // right paths only once this is set.
    a_id_ = json_text(call(*a_, "get-current-device"), "id").value_or("");
  }

  // Also used to bring B back after a kill. Each start replaces the event collector, so events of
  // the previous run are gone, and sets the storage folder again. It returns only when B's peer
  // service answers, so A can connect straight away.
  void start_b() {
    ASSERT_TRUE(b_->start()) << b_->output();
    auto events = b_->bridge().events();
    ASSERT_TRUE(events) << events.error();
    b_events_ = std::move(*events);
    EXPECT_EQ(call(*b_, "set-storage-path", Json::array({storage().string()}))["success"], true);
    ASSERT_TRUE(b_->wait_until_peer_service_answers()) << b_->output();
  }

  // A failed call is recorded as a test failure and yields a plain string, which compares unequal
  // to any expected reply object. It is safe to use from the std::async tasks as it touches no
  // fixture state.
  static Json call(Instance& app, std::string_view channel, Json args = Json::array()) {
    auto outcome = app.bridge().invoke(channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("the call failed");
  }

  // A asks, B's user accepts; both pages reload their bound devices.
  void pair() {
    // The request is answered only after B's user has decided, so it has to wait on another thread
    // while this one plays that user.
    auto asked = std::async(std::launch::async, [&] {
      return call(*a_, "send-pair-request", Json::array({b_ip(), kPeerPort}));
    });
    const auto prompt = b_events_->wait_for_event("pair-request-received", 20s);
    ASSERT_TRUE(prompt);
    // The answer goes to a channel named after the request, so the id must come from the prompt
    // just received.
    ASSERT_TRUE(b_->bridge().send("pair-response-" + prompt->at("requestId").get<std::string>(),
                                  Json::array({Json{{"accepted", true}}})));
    ASSERT_EQ(asked.get().at("accepted"), true);
    for (Instance* app : {&*a_, &*b_})
      call(*app, "notify-device-list-changed");
  }

  // Slows A's link so that a transfer lasts long enough to be stepped into.
  void slow_link(const std::string& rate = "80mbit") { ASSERT_TRUE(network_->limit_rate(0, rate)); }

  // A path as B sees it: B runs in a mount namespace of its own.
  std::filesystem::path in_b(const std::filesystem::path& path) const {
    // Joined as strings on purpose: the / operator of std::filesystem::path would drop the /proc
    // prefix when the right side is absolute. The path passed in must therefore be absolute. The
    // pid is read on each call because a restart of B changes it.
    return "/proc/" + std::to_string(b_->pid()) + "/root" + path.string();
  }

  std::filesystem::path storage() const { return dir_ / "b-files"; }
  std::filesystem::path received(const std::string& name) const { return storage() / a_id_ / name; }
  // Where B keeps the chunks of an unfinished transfer: beside the sender's received files, in a
  // folder named after the transfer id rather than the file.
  std::filesystem::path staging(const std::string& transfer_id) const {
    return storage() / a_id_ / ".parts" / (transfer_id + ".chunks");
  }
  const std::string& b_ip() const { return network_->host(1).ip; }

  std::string write_file(const std::string& name, std::size_t size = kFileSize) {
    // Random content makes a lost, repeated or misplaced chunk show up when the files are
    // compared.
    const Bytes bytes = random_bytes(size);
    const auto path = dir_ / "out" / name;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any caller can send the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return path.string();
  }

  static std::string bytes_of(const std::filesystem::path& path) {
    // A file that can't be opened gives an empty string, so a missing received file differs from
    // any non-empty original.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
  }

  Json send_file(const std::string& path, const std::string& transfer_id) {
    return call(*a_, "send-file", Json::array({b_ip(), kPeerPort, path, transfer_id}));
  }

  // Takes events of that name until one matches; its payload.
  static std::optional<Json> event_where(EventCollector& events, std::string_view name,
                                         const std::function<bool(const Json&)>& wanted,
                                         std::chrono::milliseconds timeout = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
      // Waits in slices of one second so that the deadline is checked between events. Events that
      // don't match are dropped, and the last slice may overrun the timeout by up to a second.
      auto payload = events.wait_for_event(name, 1s);
      if (payload && wanted(*payload)) return payload;
    }
    return std::nullopt;
  }
  static std::optional<Json> progress(EventCollector& events, const std::string& id,
                                      const std::string& status) {
    return event_where(events, "transfer-progress", [&](const Json& payload) {
      return payload.value("id", "") == id && payload.value("status", "") == status;
    });
  }
  // Waits until B has taken in at least `bytes` of the transfer.
  void wait_until_b_received(const std::string& id, std::uint64_t bytes) {
    // Compares with >= because reports come at whatever byte counts B has reached, not at chunk
    // borders.
    ASSERT_TRUE(event_where(*b_events_, "transfer-progress", [&](const Json& payload) {
      return payload.value("id", "") == id && payload.value("transferred", 0ULL) >= bytes;
    }));
  }

  // Members are destroyed in reverse order: the collectors go before the instances they listen to,
  // and both instances go before the network held by the base class.
  std::optional<Instance> a_;
  std::optional<Instance> b_;
  std::unique_ptr<EventCollector> a_events_;
  std::unique_ptr<EventCollector> b_events_;
  std::string a_id_;
};

// The same pairing serves both halves; only B's plain data setting and A's encryption setting
// change between them.
TEST_F(FileTransferLab, FiftyMegabytesArriveIdenticalInPlainAndEncrypted) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  const std::string plain = write_file("plain.bin");
  EXPECT_EQ(send_file(plain, "plain-1"), (Json{{"success", true}, {"transferId", "plain-1"}}));
  EXPECT_TRUE(progress(*b_events_, "plain-1", "completed"));
  EXPECT_EQ(bytes_of(received("plain.bin")), bytes_of(plain));

  // Encrypted: B now refuses plain chunks, so only encrypted ones can arrive.
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({false}))["success"], true);
  EXPECT_EQ(call(*a_, "set-e2e-enabled", Json::array({true}))["success"], true);
  const std::string sealed = write_file("sealed.bin");
  EXPECT_EQ(send_file(sealed, "sealed-1")["success"], true);
  // Read without waiting for an event: a successful reply to the sender has to mean that B already
  // has the complete file in place.
  EXPECT_EQ(bytes_of(received("sealed.bin")), bytes_of(sealed));
  EXPECT_FALSE(std::filesystem::exists(staging("sealed-1")));
}

// Relies on the transfer id: the second send uses the same one, which is how the chunks B kept are
// matched to it.
TEST_F(FileTransferLab, AReceiverKilledMidwayGetsOnlyTheMissingChunksAfterItsRestart) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  ASSERT_NO_FATAL_FAILURE(slow_link());
  const std::string file = write_file("resumed.bin");
  auto first = std::async(std::launch::async, [&] { return send_file(file, "resume-1"); });
  // Four chunks travel side by side, so the first ones are stored once five chunks' bytes came.
  ASSERT_NO_FATAL_FAILURE(wait_until_b_received("resume-1", 5 * kChunkSize));
  // A kill gives B no chance to tidy up or save anything on exit, so only what it had already
  // stored can be resumed. At 40 of 50 MiB received, the slowed link still has about a second of
  // data left.
  b_->stop(os::StopSignal::kill);
  // Also waits for the first send to end, so that two sends under one id never overlap.
  EXPECT_EQ(first.get()["success"], false);

  ASSERT_NO_FATAL_FAILURE(start_b());
  EXPECT_EQ(send_file(file, "resume-1"), (Json{{"success", true}, {"transferId", "resume-1"}}));
  EXPECT_EQ(bytes_of(received("resumed.bin")), bytes_of(file));
  // A skipped what B had kept across its restart.
  EXPECT_NE(a_->output().find("[FileTransfer] Resuming resume-1: the receiver holds "),
            std::string::npos)
      << a_->output();
}

// Each side's "cancelled" event tells through cancelledByPeer whether the other side's user ended
// the transfer, so the expected values swap between the two halves.
TEST_F(FileTransferLab, CancelFromEitherSideEndsBothSidesAndLeavesNoStaging) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  ASSERT_NO_FATAL_FAILURE(slow_link());
  const std::string file = write_file("cancelled.bin");

  // The sender's user cancels.
  auto sending = std::async(std::launch::async, [&] { return send_file(file, "cancel-a"); });
  // One chunk's worth of 50 MiB means the cancel hits a transfer under way. At 80 Mbit/s the whole
  // file takes about five seconds.
  ASSERT_NO_FATAL_FAILURE(wait_until_b_received("cancel-a", kChunkSize));
  EXPECT_EQ(call(*a_, "cancel-transfer", Json::array({"cancel-a"})), (Json{{"success", true}}));
  EXPECT_EQ(sending.get(), (Json{{"success", false}, {"error", "TRANSFER_CANCELLED"}}));
  const auto on_a = progress(*a_events_, "cancel-a", "cancelled");
  ASSERT_TRUE(on_a);
  EXPECT_EQ(on_a->at("cancelledByPeer"), false);
  const auto on_b = progress(*b_events_, "cancel-a", "cancelled");
  ASSERT_TRUE(on_b);
  EXPECT_EQ(on_b->at("cancelledByPeer"), true);
  EXPECT_FALSE(std::filesystem::exists(staging("cancel-a")));

  // The receiver's user cancels.
  sending = std::async(std::launch::async, [&] { return send_file(file, "cancel-b"); });
  ASSERT_NO_FATAL_FAILURE(wait_until_b_received("cancel-b", kChunkSize));
  EXPECT_EQ(call(*b_, "cancel-transfer", Json::array({"cancel-b"})), (Json{{"success", true}}));
  EXPECT_EQ(sending.get()["error"], "TRANSFER_CANCELLED");
  const auto ended_on_b = progress(*b_events_, "cancel-b", "cancelled");
  ASSERT_TRUE(ended_on_b);
  EXPECT_EQ(ended_on_b->at("cancelledByPeer"), false);
  // The flag is part of the match, so a "cancelled" report without it is passed over instead of
  // ending the search.
  const auto ended_on_a = event_where(*a_events_, "transfer-progress", [](const Json& payload) {
    return payload.value("id", "") == "cancel-b" && payload.value("status", "") == "cancelled" &&
           payload.value("cancelledByPeer", false);
  });
  EXPECT_TRUE(ended_on_a);
  EXPECT_FALSE(std::filesystem::exists(staging("cancel-b")));
  // Both transfers sent the same file name, so this covers the two cancels together.
  EXPECT_FALSE(std::filesystem::exists(received("cancelled.bin")));
}

// The file of 40,000,000 bytes would fit in the 52,428,800 bytes of the file system, so it is the
// filler taking the rest that makes the transfer fail partway.
TEST_F(FileTransferLab, ADiskThatFillsUnderATransferEndsItAsFailedOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  // B's storage folder is a 50 MiB file system, inside B's own mount namespace.
  std::filesystem::create_directories(storage());
  // The mount is visible only inside B's namespace, hence the in_b() paths below; the test's own
  // view of the folder stays empty. The mount point has to exist first.
  ASSERT_EQ(std::system(("nsenter --target " + std::to_string(b_->pid()) +
                         " --mount -- mount -t tmpfs -o size=50m lab-storage " + storage().string())
                            .c_str()),
            0);
  // At 16 Mbit/s the file needs about 20 seconds, which leaves time to fill the disk while chunks
  // are still arriving.
  ASSERT_NO_FATAL_FAILURE(slow_link("16mbit"));
  const std::string file = write_file("big.bin", 40'000'000);
  auto sending = std::async(std::launch::async, [&] { return send_file(file, "full-1"); });

  // Another program fills the file system once the staging file exists.
  const auto staged = in_b(staging("full-1") / "file.part");
  for (int i = 0; i < 3000 && !std::filesystem::exists(staged); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(staged)) << b_->output();
  {
    std::ofstream filler(in_b(storage() / "filler.bin"), std::ios::binary);
    const std::string block(1 << 20, 'f');
    // Flushing after each 1 MiB block brings a full disk to light at that block. The loop ends on
    // the first failed write, and the filler stays in place to keep the space taken.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // The sender's retries carry their chunks whole; let them go at the link's own speed.
  ASSERT_EQ(std::system(("ip netns exec " + a_->host().netns + " tc qdisc del dev eth0 root").c_str()),
            0);

  const Json sent = sending.get();
  EXPECT_EQ(sent, (Json{{"success", false}, {"error", "IO_DISK_FULL"}})) << a_->output();
  const auto failed_on_a = progress(*a_events_, "full-1", "failed");
  ASSERT_TRUE(failed_on_a);
  EXPECT_EQ(failed_on_a->value("error", ""), "IO_DISK_FULL");
  const auto failed_on_b = progress(*b_events_, "full-1", "failed");
  ASSERT_TRUE(failed_on_b) << b_->output();
  EXPECT_EQ(failed_on_b->value("error", ""), "IO_DISK_FULL");

  // The staging is gone, and not held open either.
  EXPECT_FALSE(std::filesystem::exists(in_b(staging("full-1"))));
  // A deleted file that is still open keeps its space in use, and its link under /proc still shows
  // the old path, so a search for the folder name finds it.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(b_->pid()) + "/fd")) {
    // Descriptors can close between the listing and this read. The error is then ignored and the
    // empty target passes the check.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    EXPECT_EQ(target.string().find("full-1.chunks"), std::string::npos) << target;
  }
  EXPECT_TRUE(b_->running()) << b_->output();
}

TEST_F(FileTransferLab, PauseHoldsTheProgressAndResumeFinishes) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  const std::string file = write_file("paused.bin");
  // Pausing the id before the send exists means the transfer starts out paused, so no slowed link
  // or timing is needed.
  EXPECT_EQ(call(*a_, "pause-transfer", Json::array({"pause-1"})), (Json{{"success", true}}));
  auto sending = std::async(std::launch::async, [&] { return send_file(file, "pause-1"); });
  // Three reports while paused, each at the bytes B already had: none.
  for (int report = 0; report < 3; ++report) {
    const auto held = progress(*a_events_, "pause-1", "transferring");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->at("transferred"), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(received("paused.bin")));
  EXPECT_EQ(call(*a_, "resume-transfer", Json::array({"pause-1"})), (Json{{"success", true}}));
  EXPECT_EQ(sending.get()["success"], true);
  EXPECT_TRUE(progress(*a_events_, "pause-1", "completed"));
  EXPECT_EQ(bytes_of(received("paused.bin")), bytes_of(file));
}

// A missing file in the middle must not stop the ones after it: results keep the order of the
// request, and the overall success stays true although one entry failed.
TEST_F(FileTransferLab, ABatchOfThreeFilesReportsEachFile) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  const std::string one = write_file("one.bin", 1000);
  const std::string three = write_file("three.bin", 3000);
  const std::string missing = (dir_ / "out" / "missing.bin").string();
  const Json reply = call(*a_, "send-files",
                          Json::array({b_ip(), kPeerPort, Json::array({one, missing, three}),
                                       Json::array({"batch-1", "batch-2", "batch-3"})}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["unbound"], false);
  EXPECT_EQ(
      reply["results"],
      (Json::array(
          {Json{{"path", one}, {"success", true}, {"error", nullptr}, {"transferId", "batch-1"}},
           Json{{"path", missing},
                {"success", false},
                {"error", "File not found"},
                {"transferId", nullptr}},
           Json{{"path", three},
                {"success", true},
                {"error", nullptr},
                {"transferId", "batch-3"}}})));
  EXPECT_EQ(bytes_of(received("one.bin")), bytes_of(one));
  EXPECT_EQ(bytes_of(received("three.bin")), bytes_of(three));
}

TEST_F(FileTransferLab, SentAgainUnderItsIdAFinishedFileEndsAtOnceWithNothingMoreOnB) {
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(call(*b_, "set-allow-insecure-data", Json::array({true}))["success"], true);
  const std::string file = write_file("twice.bin", 3 * kChunkSize);
  EXPECT_EQ(send_file(file, "twice-1"), (Json{{"success", true}, {"transferId", "twice-1"}}));
  // Takes the first run's "completed" from both collectors. Left there, it would be mistaken for
  // the second run's on A and would break the silence check on B.
  ASSERT_TRUE(progress(*b_events_, "twice-1", "completed"));
  ASSERT_TRUE(progress(*a_events_, "twice-1", "completed"));

  // B answers the offset query that it completed the transfer: A reports it completed and sends
  // neither chunks nor a finish, which B would answer with a second "completed".
  EXPECT_EQ(send_file(file, "twice-1"), (Json{{"success", true}, {"transferId", "twice-1"}}));
  const auto again = progress(*a_events_, "twice-1", "completed");
  ASSERT_TRUE(again);
  // The whole 25,165,824 bytes are reported although this run sent none of them.
  EXPECT_EQ(again->at("transferred"), 3 * kChunkSize);
  EXPECT_TRUE(b_events_->stays_silent("transfer-progress", 1s));
  EXPECT_NE(a_->output().find("[FileTransfer] twice-1: the receiver already holds the whole file"),
            std::string::npos);
}

// All three ways of sending must fail with the same error text, so the one from the chat reply is
// kept and required of the others.
TEST_F(FileTransferLab, UnusableKeysFailFilesMessagesAndTextsAlikeAndNothingGoesInPlain) {
  ASSERT_NO_FATAL_FAILURE(pair());
  const std::string b_id = json_text(call(*b_, "get-current-device"), "id").value_or("");
  EXPECT_EQ(call(*a_, "set-e2e-enabled", Json::array({true}))["success"], true);
  // A's stored key for B is damaged while A is stopped.
  a_->stop();
  {
    auto db = db::Connection::open(a_->database());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->execute_batch("UPDATE device_keys SET aes_key = 'not base64!'"));
  }
  ASSERT_TRUE(a_->start()) << a_->output();

  const Json chat = call(
      *a_, "send-chat-message",
      Json::array(
          {Json{{"targetIP", b_ip()}, {"message", {{"content", "sealed?"}, {"type", "text"}}}}}));
  EXPECT_EQ(chat.at("success"), false) << chat;
  const std::string error = chat.value("error", "");
  EXPECT_TRUE(error.starts_with("E2E_CIPHER_INIT_FAILED: ")) << chat;
  EXPECT_EQ(call(*a_, "send-text-to-device", Json::array({b_ip(), kPeerPort, "sealed?", b_id})),
            (Json{{"error", error}, {"success", false}}));
  const std::string file = write_file("sealed.bin", 1000);
  EXPECT_EQ(send_file(file, "sealed-1"), (Json{{"error", error}, {"success", false}}));

  EXPECT_FALSE(std::filesystem::exists(received("sealed.bin")));
  EXPECT_FALSE(std::filesystem::exists(staging("sealed-1")));
  // The first wait gives late events time to arrive, so the two after it need only a brief look.
  EXPECT_TRUE(b_events_->stays_silent("chat-message-received", 500ms));
  EXPECT_TRUE(b_events_->stays_silent("received-text-transfer", 10ms));
  EXPECT_TRUE(b_events_->stays_silent("transfer-progress", 10ms));
}

// The one test that leaves out pair(), so B holds no binding for A.
TEST_F(FileTransferLab, AnUnboundSenderIsToldSo) {
  const std::string file = write_file("refused.bin", 100);
  const Json reply = call(*a_, "send-files", Json::array({b_ip(), kPeerPort, Json::array({file})}));
  EXPECT_EQ(reply["unbound"], true) << reply;
  EXPECT_EQ(reply["success"], false);
  EXPECT_FALSE(std::filesystem::exists(received("refused.bin")));
}

}  // namespace
}  // namespace ombrelin::lab
