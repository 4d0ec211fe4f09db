// SPDX-License-Identifier: MIT
#include "file_transfer/transfer_registry.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <vector>

#include "file_transfer/transfer_cancel.h"
#include "file_transfer/transfer_client.h"
#include "os/file_descriptor.h"
#include "unit/file_transfer/fake_receiver.h"

namespace ombrelin::file_transfer {
namespace {

using testing::FakeReceiver;

// Checks the progress payload's arithmetic and the process-wide registry that ties a transfer id
// to its sockets, its recorded peer and the cancelled and paused sets. Sockets and peers recorded
// under an id are what cancel_transfer acts on: it marks the id, breaks the sockets and tells the
// peer. As this state outlives a test, the tests use ids of their own and remove the cancelled
// marks they set. The last two run a request or a reader on a second thread and look for the
// cancel in the fake receiver's record.
TEST(ProgressPayload, PercentFollowsTheIntegerRule) {
  struct Case {
    std::uint64_t transferred, total, percent;
  };
  // A total of 0 and a count beyond the total both read as 100, and 1/3 rounds down to 33. For
  // 2^60 of 2^61 the product with 100 does not fit in 64 bits: held at 2^64 - 1 and divided by
  // 2^61 it gives 7, where wrapping around would give 2.
  for (const Case& c : std::vector<Case>{
           {0, 0, 100}, {5, 3, 100}, {1, 3, 33}, {1ULL << 60, 1ULL << 61, 7}, {0, 10, 0}}) {
    const Json payload = progress_payload("t", "f", c.transferred, c.total, "transferring");
    EXPECT_EQ(payload["progress"], c.percent) << c.transferred << "/" << c.total;
  }
  const Json payload = progress_payload("id-1", "a.txt", 2, 4, "completed");
  EXPECT_EQ(payload, (Json{{"id", "id-1"},
                           {"fileName", "a.txt"},
                           {"progress", 50},
                           {"speed", 0},
                           {"transferred", 2},
                           {"total", 4},
                           {"status", "completed"}}));
}

TEST(TransferRegistry, CancellingAnUnusedIdOnlyMarksIt) {
  cancel_transfer("unused-id");
  EXPECT_TRUE(is_transfer_cancelled("unused-id"));
  EXPECT_EQ(registered_socket_count("unused-id"), 0u);
  // The result tells whether the id was in the set, so the same call two lines on gives false.
  EXPECT_TRUE(remove_transfer_id(TransferSet::cancelled, "unused-id"));
  EXPECT_FALSE(is_transfer_cancelled("unused-id"));
  EXPECT_FALSE(remove_transfer_id(TransferSet::cancelled, "unused-id"));
}

TEST(TransferRegistry, PauseAndResume) {
  pause_transfer("paused-id");
  EXPECT_TRUE(is_transfer_paused("paused-id"));
  resume_transfer("paused-id");
  EXPECT_FALSE(is_transfer_paused("paused-id"));
}

TEST(TransferRegistry, TheCancelledSetForgetsItsOldestIdsBeyondItsCap) {
  // Runs up to and including the cap, one id more than fits, so bounded-0 alone of these is pushed
  // out. Ids left by other tests are older still and do not change the outcome.
  for (std::size_t i = 0; i <= kMaxCancelledTransfers; ++i) {
    cancel_transfer("bounded-" + std::to_string(i));
  }
  EXPECT_FALSE(is_transfer_cancelled("bounded-0"));
  EXPECT_TRUE(is_transfer_cancelled("bounded-1"));
  EXPECT_TRUE(is_transfer_cancelled("bounded-" + std::to_string(kMaxCancelledTransfers)));
  for (std::size_t i = 0; i <= kMaxCancelledTransfers; ++i) {
    remove_transfer_id(TransferSet::cancelled, "bounded-" + std::to_string(i));
  }
}

TEST(TransferRegistry, UnregisteringAfterACancelClosesNothingTwice) {
  FakeReceiver receiver;
  auto socket = os::connect_tcp("127.0.0.1", receiver.port(), std::chrono::seconds(2));
  ASSERT_TRUE(socket);
  auto registration = register_transfer_socket("twice", socket->fd());
  ASSERT_TRUE(registration);
  EXPECT_EQ(registered_socket_count("twice"), 1u);
  cancel_transfer("twice");
  EXPECT_EQ(registered_socket_count("twice"), 0u);
  // The cancel has already taken this registration out, so handing it back must do nothing.
  // Closing by a remembered descriptor number could hit another file opened in the meantime.
  unregister_transfer_socket(*registration);
  // The request's own handle stays open, though its connection is shut down.
  EXPECT_TRUE(socket->valid());
  remove_transfer_id(TransferSet::cancelled, "twice");
}

// A cancel breaks the request waiting for its reply and tells the recorded receiver, with the id
// percent-encoded in the query and no body.
TEST(TransferRegistry, CancelBreaksARequestInFlightAndNotifiesTheReceiver) {
  // The space and the slash are there to turn up as %20 and %2F in the cancel's query.
  const std::string id = "in flight/1";
  FakeReceiver receiver([](const testing::ReceivedRequest& request) -> std::optional<std::string> {
    if (request.path() == "/hang") return std::string();  // never answers
    return std::nullopt;
  });
  record_transfer_peer(id, {"127.0.0.1", receiver.port()});
  auto pending = std::async(std::launch::async, [&] {
    TransferRequest request;
    request.host = "127.0.0.1";
    request.port = receiver.port();
    request.method = "POST";
    request.path = "/hang";
    // Far longer than the test needs, so that the wait for the reply ends through the cancel and
    // not by running out of time.
    request.timeout = std::chrono::milliseconds(15000);
    request.transfer_id = id;
    return send_http_request(request);
  });
  // Both conditions are needed before cancelling: a socket under the id that can be broken, and a
  // request that has arrived, which puts the client at waiting for its reply.
  while (registered_socket_count(id) == 0 || receiver.requests().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  cancel_transfer(id);
  auto reply = pending.get();
  EXPECT_FALSE(reply);
  // The notice may reach the receiver after cancel_transfer has returned, hence the polling.
  while (receiver.requests_to("/api/v1/files/cancel").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto cancel = receiver.requests_to("/api/v1/files/cancel").front();
  EXPECT_EQ(cancel.method, "POST");
  EXPECT_EQ(cancel.target, "/api/v1/files/cancel?transferId=in%20flight%2F1");
  EXPECT_EQ(cancel.header("content-length"), "0");
  // The cancel leaves the peer's record in place, so the test takes it out itself.
  EXPECT_TRUE(remove_transfer_peer(id).has_value());
  remove_transfer_id(TransferSet::cancelled, id);
}

// The upload forgets its receiver as soon as its request is broken, while the cancel is still
// closing the transfer's other sockets; the receiver must be told all the same.
TEST(TransferRegistry, TheReceiverIsToldEvenWhenTheUploadForgetsItAtOnce) {
  const std::string id = "forgotten at once";
  FakeReceiver receiver;
  record_transfer_peer(id, {"127.0.0.1", receiver.port()});
  // The pair plays the upload's connection. Nothing is written to either end, so the recv below
  // returns when the cancel shuts the socket down.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const os::FileDescriptor request_end(pair[0]);
  const os::FileDescriptor other_end(pair[1]);
  // Many registrations keep the cancel busy closing sockets after the first one woke the upload.
  std::vector<SocketRegistration> registrations;
  for (int i = 0; i < 256; ++i) {
    auto registration = register_transfer_socket(id, request_end.get());
    ASSERT_TRUE(registration);
    registrations.push_back(*registration);
  }
  auto upload = std::async(std::launch::async, [&] {
    char byte = 0;
    (void)::recv(request_end.get(), &byte, 1, 0);
    (void)remove_transfer_peer(id);
  });
  // Gives the upload thread time to block in recv, so that the cancel is what wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel_transfer(id);
  upload.get();
  // The wait is bounded, so a lost notice fails the count below instead of hanging the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (receiver.requests_to("/api/v1/files/cancel").empty() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(receiver.requests_to("/api/v1/files/cancel").size(), 1u);
  for (const auto& registration : registrations)
    unregister_transfer_socket(registration);
  remove_transfer_id(TransferSet::cancelled, id);
}

}  // namespace
}  // namespace ombrelin::file_transfer
