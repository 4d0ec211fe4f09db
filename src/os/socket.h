// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "state/result.h"

namespace ombrelin::os {

// A connected stream socket (TCP or Unix-domain); closed when it goes out of scope. It moves
// bytes only and knows nothing of what they mean.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Gives up ownership of the descriptor (for an event loop that takes it over).
  int release() { return std::exchange(fd_, -1); }

  // One receive of at most `buffer.size()` bytes; 0 means the peer closed its side. A time-out
  // is an error ("timed out").
  Result<std::size_t> receive(std::span<char> buffer);
  // Like receive, waiting at most `timeout` (at least 1 ms) for the first byte.
  Result<std::size_t> receive_within(std::span<char> buffer, std::chrono::milliseconds timeout);
  // Sends everything, retrying interrupted and partial sends.
  Status send_all(std::string_view data);
  // Sends `length` bytes of an open file from `offset` without copying them through this
  // process (the file's position is left alone, so several threads may send from one file).
  Status send_file(int file, std::uint64_t offset, std::size_t length);

  Status set_receive_timeout(std::chrono::milliseconds timeout);
  Status set_send_timeout(std::chrono::milliseconds timeout);
  Status set_no_delay(bool on);
  // Breaks a blocked receive or send on this socket from another thread.
  void shutdown_both();
  // Tells the peer that nothing more will be sent; receiving goes on.
  void shutdown_write();

  // The peer's IP address as text (IPv4 dotted, or IPv6), empty when it cannot be read or the
  // socket is not an IP socket.
  std::string peer_ip() const;

 private:
  int fd_ = -1;
  std::chrono::milliseconds receive_timeout_{-1};
};

// A listening socket.
class Listener {
 public:
  struct TcpOptions {
    int backlog = 128;
    bool reuse_address = false;
  };
  // Binds an IPv4 address ("0.0.0.0", "127.0.0.1") and port (0 picks a free port).
  static Result<Listener> bind_tcp(std::string_view ipv4, std::uint16_t port, TcpOptions options);
  // Binds a Unix-domain socket file with the given permission bits, replacing a stale file.
  static Result<Listener> bind_unix(const std::filesystem::path& path, std::filesystem::perms mode,
                                    int backlog = 64);

  Result<Socket> accept();
  std::uint16_t port() const;  // the bound TCP port
  int fd() const { return socket_.fd(); }
  // Gives up ownership of the listening descriptor (for an event loop that takes it over).
  int release() { return socket_.release(); }
  // Makes a blocked accept return with an error; used to stop a listener thread.
  void shutdown() { socket_.shutdown_both(); }

 private:
  explicit Listener(Socket socket) : socket_(std::move(socket)) {}
  Socket socket_;
};

Result<Socket> connect_tcp(std::string_view ip, std::uint16_t port,
                           std::chrono::milliseconds timeout);
Result<Socket> connect_unix(const std::filesystem::path& path);

// A write to a socket whose peer has gone must be an error value, never a process-ending signal.
void ignore_sigpipe();

}  // namespace ombrelin::os
