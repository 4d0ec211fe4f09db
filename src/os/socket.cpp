// SPDX-License-Identifier: MIT
#include "os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace ombrelin::os {
namespace {

// Wraps Linux stream sockets in calls that return a Result or Status instead of leaving errno to
// the caller. The connect functions and Listener::accept yield a Socket, and Listener keeps one
// that is bound and listening. Sockets are handed out in blocking mode; time limits on reads and
// writes are set in the kernel, which reports their expiry as EAGAIN, and so this helper turns
// that code into "timed out". It reads errno, so nothing may change errno between the failed call
// and this one.
Failure errno_failure() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out");
  return fail(std::strerror(errno));
}

// 1500 ms becomes 1 s and 500,000 µs, as the microsecond field must stay below one million. To the
// kernel, a result of zero means no time limit.
timeval to_timeval(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return tv;
}

Status set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return errno_failure();
  return {};
}

// Takes dotted numbers only and looks up no host names. The copy is needed because inet_pton wants
// a null-terminated text, which a string_view does not promise.
Result<sockaddr_in> ipv4_address(std::string_view ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const std::string text(ip);
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    return fail("invalid IPv4 address: " + text);
  }
  return address;
}

Result<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // An equal length is refused too, because the terminating null copied below needs a byte of its
  // own.
  if (text.size() >= sizeof address.sun_path) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

template <class Address>
const sockaddr* as_sockaddr(const Address& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

}  // namespace

// The remembered receive timeout moves along with the descriptor, since it describes a setting of
// that very socket.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    receive_timeout_ = other.receive_timeout_;
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A result of 0 means the peer has finished; a connection reset is reported the same way, so
// callers have one kind of ending to handle.
Result<std::size_t> Socket::receive(std::span<char> buffer) {
  while (true) {
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return std::size_t{0};
    return errno_failure();
  }
}

Result<std::size_t> Socket::receive_within(std::span<char> buffer,
                                           std::chrono::milliseconds timeout) {
  // A zero timeout would tell the kernel to wait without limit, so the shortest wait is 1 ms.
  timeout = std::max(timeout, std::chrono::milliseconds(1));
  // Saves a system call when successive reads use the same timeout.
  if (timeout != receive_timeout_) {
    if (auto set = set_receive_timeout(timeout); !set) return set.failure();
  }
  return receive(buffer);
}

// send may take only part of the data, so the loop goes on with the rest. After a failure, part of
// the data may already have gone out. MSG_NOSIGNAL turns a closed peer into an error instead of a
// SIGPIPE.
Status Socket::send_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno_failure();
    if (put == 0) return fail("connection closed");
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// sendfile advances `position` and leaves the file's own offset alone, so the caller's read
// position does not move. Getting 0 with bytes still owed means that the file is shorter than
// offset + length.
Status Socket::send_file(int file, std::uint64_t offset, std::size_t length) {
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t put = ::sendfile(fd_, file, &position, length);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno_failure();
    if (put == 0) return fail("file ended before its bytes were sent");
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

Status Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
  auto set = set_timeout(fd_, SO_RCVTIMEO, timeout);
  // Remembered only on success, or receive_within would skip a setting that never took effect.
  if (set) receive_timeout_ = timeout;
  return set;
}

Status Socket::set_send_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Status Socket::set_no_delay(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    return errno_failure();
  }
  return {};
}

// Ends the traffic but keeps the descriptor open, so a thread blocked in receive wakes up while
// the number cannot yet be reused for something else. The instance guard ends its pending reads
// this way.
void Socket::shutdown_both() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// The peer sees the end of the stream, while this side can still read its answer.
void Socket::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Gives an empty text when there is no peer or it is not an IP one, as with Unix-domain sockets.
std::string Socket::peer_ip() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
  } else {
    return {};
  }
  return text;
}

// Port 0 lets the system pick a free port, which port() then tells. SO_REUSEADDR has an effect on
// bind only when set before it.
Result<Listener> Listener::bind_tcp(std::string_view ipv4, std::uint16_t port, TcpOptions options) {
  auto address = ipv4_address(ipv4, port);
  if (!address) return address.failure();
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return errno_failure();
  if (options.reuse_address) {
    const int on = 1;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      return errno_failure();
    }
  }
  if (::bind(socket.fd(), as_sockaddr(*address), sizeof *address) != 0) return errno_failure();
  if (::listen(socket.fd(), options.backlog) != 0) return errno_failure();
  return Listener(std::move(socket));
}

// Removes whatever file is at `path` before binding, so the caller must know that no live listener
// uses it; SingleInstance::claim holds its lock first for this reason.
Result<Listener> Listener::bind_unix(const std::filesystem::path& path, std::filesystem::perms mode,
                                     int backlog) {
  auto address = unix_address(path);
  if (!address) return address.failure();
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return errno_failure();
  ::unlink(path.c_str());
  // Bind under a umask that leaves no window in which others could connect.
  const mode_t previous = ::umask(static_cast<mode_t>(~static_cast<unsigned>(mode)) & 0777);
  // For mode 0600 the umask is 0177, so bind creates the file with 0777 & ~0177 = 0600. The umask
  // belongs to the whole process and is therefore put back straight afterwards.
  const int bound = ::bind(socket.fd(), as_sockaddr(*address), sizeof *address);
  // Kept aside so that the failure reported is that of bind, whatever runs in between.
  const int bind_errno = errno;
  ::umask(previous);
  if (bound != 0) {
    errno = bind_errno;
    return errno_failure();
  }
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno_failure();
  if (::listen(socket.fd(), backlog) != 0) return errno_failure();
  return Listener(std::move(socket));
}

Result<Socket> Listener::accept() {
  while (true) {
    // Accepted sockets do not inherit close-on-exec from the listener, so it is asked for here.
    const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR) continue;
    return errno_failure();
  }
}

// Meant for TCP listeners, as it reads an IPv4 address; 0 means that the port could not be read.
std::uint16_t Listener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

Result<Socket> connect_tcp(std::string_view ip, std::uint16_t port,
                           std::chrono::milliseconds timeout) {
  auto address = ipv4_address(ip, port);
  if (!address) return address.failure();
  // Non-blocking only for the connect, so that poll can limit the wait to `timeout`.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return errno_failure();
  if (::connect(socket.fd(), as_sockaddr(*address), sizeof *address) != 0) {
    if (errno != EINPROGRESS) return errno_failure();
    pollfd waiting{socket.fd(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return errno_failure();
    if (ready == 0) return fail("connection timed out");
    // poll reports the socket as writable after a refused connection too; SO_ERROR tells success
    // from failure, and its code goes into errno for errno_failure to read.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      errno = error;
      return errno_failure();
    }
  }
  // Back to blocking mode: otherwise a receive with no data yet would fail at once with EAGAIN and
  // be reported as timed out.
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

Result<Socket> connect_unix(const std::filesystem::path& path) {
  auto address = unix_address(path);
  if (!address) return address.failure();
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return errno_failure();
  if (::connect(socket.fd(), as_sockaddr(*address), sizeof *address) != 0) return errno_failure();
  return socket;
}

// Applies to the whole process. send_file depends on it, since sendfile has no counterpart to
// MSG_NOSIGNAL and a closed peer would otherwise end the program.
void ignore_sigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace ombrelin::os
