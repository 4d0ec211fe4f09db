// SPDX-License-Identifier: MIT
#include "os/socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {
using namespace std::chrono_literals;

// Exercises TCP and Unix sockets with both ends in this process. Failures such as a timeout, a
// refused connection or a closed peer must come back as error values. The TCP listeners bind port
// 0 on loopback, so the system picks a free port and the tests read it back from the listener.
TEST(Socket, LoopbackRoundTripWithPeerAddress) {
  auto listener = Listener::bind_tcp("127.0.0.1", 0, {.reuse_address = true});
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_NE(listener->port(), 0);

  // The client's socket closes when the lambda returns, and that ends the reading loop below.
  std::thread client([port = listener->port()] {
    auto socket = connect_tcp("127.0.0.1", port, 2s);
    ASSERT_TRUE(socket) << socket.error();
    ASSERT_TRUE(socket->send_all("ping"));
  });
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->peer_ip(), "127.0.0.1");
  std::string received;
  char buffer[16];
  while (true) {
    auto got = accepted->receive(buffer);
    ASSERT_TRUE(got);
    // Zero bytes means the peer has closed. Until then the data may arrive in several pieces, so
    // they are joined.
    if (*got == 0) break;
    received.append(buffer, *got);
  }
  client.join();
  EXPECT_EQ(received, "ping");
}

TEST(Socket, ReceiveTimesOutAndRefusedConnectIsAnError) {
  auto listener = Listener::bind_tcp("127.0.0.1", 0, {});
  ASSERT_TRUE(listener);
  auto socket = connect_tcp("127.0.0.1", listener->port(), 2s);
  ASSERT_TRUE(socket);
  char buffer[4];
  // Nothing is sent, and the connection stays open, so only the timeout can end this call.
  auto got = socket->receive_within(buffer, 20ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "timed out");

  // Read first, because the next line replaces the listener with an error and so closes it,
  // leaving a port where nobody listens.
  const std::uint16_t closed_port = listener->port();
  listener = fail("closed");
  EXPECT_FALSE(connect_tcp("127.0.0.1", closed_port, 2s));
  EXPECT_FALSE(connect_tcp("not an ip", 1, 2s));
}

TEST(Socket, WritingToAClosedPeerIsAnErrorValue) {
  auto listener = Listener::bind_tcp("127.0.0.1", 0, {});
  ASSERT_TRUE(listener);
  auto socket = connect_tcp("127.0.0.1", listener->port(), 2s);
  ASSERT_TRUE(socket);
  listener->accept()->close();
  Status sent;
  const std::string block(64 * 1024, 'x');
  // The first sends can still succeed, since the kernel buffers them before the peer's reset is
  // noticed. Up to 100 blocks of 64 KiB, about 6.5 MB, are tried until one fails.
  for (int i = 0; i < 100 && sent; ++i)
    sent = socket->send_all(block);
  EXPECT_FALSE(sent);
}

TEST(Socket, UnixListenerIsPrivateAndReplacesAStaleFile) {
  testing::TempDir dir;
  const auto path = dir / "bridge.sock";
  {
    // Bound and dropped within the block, so the second bind meets a path that was already used.
    auto stale = Listener::bind_unix(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  auto listener = Listener::bind_unix(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto client = connect_unix(path);
  ASSERT_TRUE(client);
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted);
  // A Unix socket's peer has no IP address, which is reported as an empty string.
  EXPECT_EQ(accepted->peer_ip(), "");
}

}  // namespace
}  // namespace ombrelin::os
