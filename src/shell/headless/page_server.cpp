// SPDX-License-Identifier: MIT
#include "shell/headless/page_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "os/socket.h"
#include "os/termination.h"
#include "shell/headless/event_stream.h"
#include "state/log.h"
#include "transport/server.h"

namespace ombrelin::shell {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Serves PageRoutes over HTTP on the loopback address: begin starts the transport server, tells
// the routes which host name requests must carry, then writes the address with its token to a
// private file. Each request goes from the serve handler to routes_.answer, and the kind of answer
// selects the send overload that writes it to the socket. The stopping_ flag is set by stop,
// checked between the pieces of a file and handed to the event streams. The work of stop is done
// once, whether it is called directly or reached through the destructor.
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr auto kSendTimeout = 10s;
// Reading one request ends after this long, however it progresses.
constexpr auto kRequestDeadline = 60s;
// Open connections at most; each event stream holds one (and a worker) for as long as its page
// is open.
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kFilePiece = 64 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Internal Server Error";
  }
}

// The length is passed separately because the body of a file reply is not held in `reply`. The
// empty line at the end closes the head, so the body must follow directly.
std::string head_of(const PageReply& reply, std::uint64_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(reason_phrase(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\nConnection: close\r\n\r\n";
  return head;
}

// Opening fails when the last part of `path` is a symbolic link; an existing regular file is
// emptied and reused.
Status write_private_file(const fs::path& path, std::string_view content) {
  os::FileDescriptor file(::open(
      path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!file) return fail(path.string() + ": " + std::strerror(errno));
  // The mode given to open counts only for a file it creates, so a file left from before gets its
  // mode here, ahead of the first byte of content.
  if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
    return fail(path.string() + ": " + std::strerror(errno));
  }
  // One write may take only part of the content, so each pass drops what was written and goes on
  // with the rest.
  while (!content.empty()) {
    const ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(path.string() + ": " + std::strerror(errno));
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class LoopbackPageServer final : public PageServer {
 public:
  // url_file_ is declared before routes_ and so is copied out of `config` before the move empties
  // it.
  LoopbackPageServer(PageServerHost& host, PageServerConfig config)
      : url_file_(config.url_file), routes_(host, std::move(config), new_page_token()) {}
  ~LoopbackPageServer() override { stop(); }
  LoopbackPageServer(const LoopbackPageServer&) = delete;
  LoopbackPageServer& operator=(const LoopbackPageServer&) = delete;

  Status begin() {
    transport::ServerOptions options;
    // Port 0 lets the system pick a free port, which is known only once the server has started.
    options.endpoint = transport::TcpEndpoint{std::string(kLoopback), 0};
    options.loop_threads = 1;
    options.max_workers = kMaxConnections;
    // Clients on this machine normally share the loopback address, so a lower limit per address
    // would cap the total.
    options.slots = {.total = kMaxConnections, .per_address = kMaxConnections};
    options.request_deadline = kRequestDeadline;
    options.limits.max_body_bytes = kMaxDroppedFileBytes;
    options.send_timeout = kSendTimeout;
    options.on_accept_error = [](std::string_view error) {
      log_err("[Shell] the page server cannot accept: " + std::string(error));
    };
    transport::Handlers handlers;
    // The handler keeps `this`, so the object must stay at its address and outlive the server's
    // workers.
    handlers.serve = [this](http::HttpRequest& request,
                            os::Socket& socket) -> std::optional<std::string> {
      PageAnswer answer = routes_.answer(request);
      std::visit([&](auto& reply) { send(socket, reply); }, answer);
      return std::nullopt;
    };
    auto server = transport::Server::start(std::move(options), std::move(handlers));
    if (!server) return fail("the page server cannot listen: " + server.error());
    server_ = std::move(*server);

    const std::string own_host = std::string(kLoopback) + ":" + std::to_string(port());
    // The host is set before the address file is written, so whoever reads the file does not find
    // the routes still refusing every request.
    routes_.set_own_host(own_host);
    const std::string base = "http://" + own_host + "/";
    if (auto written = write_private_file(url_file_, base + "?token=" + routes_.token() + "\n");
        !written) {
      return written;
    }
    os::remove_at_termination(url_file_);
    log_out("[Shell] pages at " + base);
    return {};
  }

  std::uint16_t port() const override { return server_ ? server_->port() : 0; }

  void stop() override {
    if (stopping_.exchange(true)) return;
    // Command waits are released before the server is stopped, so that workers blocked in them can
    // finish.
    routes_.stop();
    if (server_) server_->stop();
    ::unlink(url_file_.c_str());
    os::keep_at_termination(url_file_);
  }

 private:
  void send(os::Socket& socket, const PageReply& reply) {
    if (socket.send_all(head_of(reply, reply.body.size()))) (void)socket.send_all(reply.body);
  }

  // Sends `length` bytes from `offset` in pieces: 150000 bytes from offset 1000 are read as 65536
  // at 1000, 65536 at 66536 and 18928 at 132072, if no read comes up short.
  void send(os::Socket& socket, PageFileReply& reply) {
    if (!socket.send_all(head_of(reply.head, reply.length))) return;
    std::array<char, kFilePiece> piece{};
    std::uint64_t offset = reply.offset;
    std::uint64_t left = reply.length;
    while (left > 0 && !stopping_) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePiece));
      const ssize_t got =
          ::pread(reply.file.get(), piece.data(), wanted, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // A file that shrank while being sent ends the connection short of its announced length.
      if (got <= 0) return;
      if (!socket.send_all(std::string_view(piece.data(), static_cast<std::size_t>(got)))) return;
      // Advances by what was read, not by what was wanted, since pread may return less.
      offset += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
    }
  }

  void send(os::Socket& socket, const PageEventStream& stream) {
    stream_events(socket, *stream.events, stopping_, stream.window, stream.first);
  }

  fs::path url_file_;
  PageRoutes routes_;
  std::atomic<bool> stopping_{false};
  // Declared last and so destroyed first, while the routes and the flag its handler uses still
  // exist.
  std::unique_ptr<transport::Server> server_;
};

}  // namespace

Result<std::unique_ptr<PageServer>> PageServer::start(PageServerHost& host,
                                                      PageServerConfig config) {
  auto server = std::make_unique<LoopbackPageServer>(host, std::move(config));
  // On failure `server` is destroyed on return, and its destructor runs stop, which copes with a
  // server_ that was never set.
  if (auto begun = server->begin(); !begun) return begun.failure();
  return std::unique_ptr<PageServer>(std::move(server));
}

}  // namespace ombrelin::shell
