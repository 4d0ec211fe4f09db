// SPDX-License-Identifier: MIT
#include "file_transfer/transfer_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "file_transfer/transfer_cancel.h"
#include "file_transfer/transfer_registry.h"
#include "unit/file_transfer/fake_receiver.h"
#include "unit/support/scripted_peer.h"

namespace ombrelin::file_transfer {
namespace {

using testing::ScriptedPeer;

// Drives send_http_request against loopback peers and compares the parsed reply or the exact error
// text. Cases without special needs go through get_from, which builds a bodiless GET with a
// two-second limit; those that need another host, method or transfer id fill in a TransferRequest
// themselves. The peers are scripted replies, a raw listener, or a FakeReceiver whose recorded
// requests show what reached the wire. The set of cancelled ids is shared by the process, so the
// case that marks one takes it out again.
Result<TransferReply> get_from(std::uint16_t port, const HttpHeaders& headers = {}) {
  TransferRequest request;
  request.host = "127.0.0.1";
  request.port = port;
  request.method = "GET";
  request.path = "/x";
  // The request holds only a pointer, so the headers must outlive the send. The default argument
  // and a braced list at the call live until the caller's full expression ends, which is long
  // enough.
  request.headers = &headers;
  request.timeout = std::chrono::milliseconds(2000);
  return send_http_request(request);
}

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesTheRestInUpperCase) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b/c"), "a%20b%2Fc");
  // Escaping goes byte by byte, so one two-byte UTF-8 character becomes two escapes.
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("\r\n"), "%0D%0A");
}

TEST(TransferClient, RepliesAreReadByTheirFraming) {
  struct Case {
    std::string name;
    std::string reply;
    std::uint16_t status;
    std::string body;
  };
  // With Content-Length 100, 60 bytes and a close still give the 60 bytes, and of 120 bytes just
  // the first 100 count. A status that is not a number reads as 0 without failing the reply, and
  // the chunk extension ;x=1 is skipped.
  const std::vector<Case> cases = {
      {"plus sign status", "HTTP/1.1 +200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"status not a number", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok", 0, "ok"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'a'), 200,
       std::string(60, 'a')},
      {"long body cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(120, 'b'),
       200, std::string(100, 'b')},
      {"unframed body to the close", "HTTP/1.1 200 OK\r\n\r\nuntil close", 200, "until close"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\n\r\n",
       200, "abc"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({{c.reply}});
    auto reply = get_from(peer.port());
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->body, c.body) << c.name;
  }
}

TEST(TransferClient, AResetAfterPartOfAFramedBodyGivesTheBodyAsReceived) {
  auto listener = os::Listener::bind_tcp("127.0.0.1", 0, {});
  ASSERT_TRUE(listener) << listener.error();
  std::thread server([&] {
    auto socket = listener->accept();
    if (!socket) return;
    char buffer[1024];
    (void)socket->receive_within(buffer, std::chrono::seconds(2));
    (void)socket->send_all("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    // Lingering for zero seconds makes the close send a reset instead of an orderly end of stream.
    const linger reset{1, 0};
    (void)::setsockopt(socket->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  auto reply = get_from(listener->port());
  // Joined before the assertions, because a fatal one returns at once and destroying a joinable
  // std::thread terminates the process.
  server.join();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "0123456789");
}

TEST(TransferClient, FailuresHaveTheirTexts) {
  struct Case {
    std::string name;
    std::string reply;
    std::string error;
  };
  // The large header has no end of section, so the size limit is what stops the read. The last
  // case announces a 9-byte chunk and closes after 2 bytes.
  const std::vector<Case> cases = {
      {"closed before headers", "HTTP/1.1 200 OK\r\n", "connection closed before headers"},
      {"headers too large", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'),
       "headers too large"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "invalid chunk size: zz"},
      {"truncated chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab",
       "truncated chunked body"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({{c.reply}});
    auto reply = get_from(peer.port());
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
}

TEST(TransferClient, HeadCarriesContentLengthZeroWithoutABody) {
  testing::FakeReceiver receiver;
  ASSERT_TRUE(get_from(receiver.port()));
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].header("connection"), "close");
}

TEST(TransferClient, RefusesANameInsteadOfAnAddressWithoutConnecting) {
  TransferRequest request;
  // The error text comes from parsing the address, so no name lookup and no connect can have taken
  // place.
  request.host = "localhost";
  request.port = 1;
  request.method = "GET";
  request.path = "/";
  auto reply = send_http_request(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "invalid address: invalid socket address syntax");
}

TEST(TransferClient, HeaderValuesThatWouldBreakTheLineAreNeverWritten) {
  testing::FakeReceiver receiver;
  // The explicit length 3 keeps the NUL inside the last value; built from the bare literal it
  // would end after its first letter.
  for (const std::string& bad :
       std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3)}) {
    auto reply = get_from(receiver.port(), {{"X-Transfer-Id", bad}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid header value for X-Transfer-Id");
  }
  EXPECT_TRUE(receiver.requests().empty());
}

TEST(TransferClient, CancelledBeforeTheStartSendsNothing) {
  testing::FakeReceiver receiver;
  // Marked before the request exists, so the refusal has to come from the set and not from a
  // socket being shut down.
  cancel_transfer("client-cancelled-early");
  TransferRequest request;
  request.host = "127.0.0.1";
  request.port = receiver.port();
  request.method = "POST";
  request.path = "/";
  request.transfer_id = "client-cancelled-early";
  auto reply = send_http_request(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kTransferCancelled);
  EXPECT_TRUE(receiver.requests().empty());
  remove_transfer_id(TransferSet::cancelled, "client-cancelled-early");
}

}  // namespace
}  // namespace ombrelin::file_transfer
