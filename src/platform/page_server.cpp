// SPDX-License-Identifier: MIT
#include "platform/page_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <set>
#include <thread>

#include "http_server/request_reader.h"
#include "http_server/socket_source.h"
#include "platform/socket.h"
#include "platform/termination.h"
#include "state/log.h"

namespace ombrelin::platform {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Serves the shell's pages over HTTP to this computer alone. Starting binds a loopback port,
// writes the address with its access token to a private file and launches an accepting thread.
// That thread gives each connection a detached thread of its own, which reads one request, asks
// the routes for an answer and sends it as a plain reply, a file or an event stream. The detached
// threads use the server's members, so stopping waits on the mutex-guarded set of open connections
// until it is empty.
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr auto kSendTimeout = 10s;
constexpr auto kLongestReceiveWait = 5s;
// An event stream waits at most this long for an event before it looks at stopping_ again, so an
// idle one ends well within kStopGrace.
constexpr auto kStopCheckInterval = 200ms;
constexpr auto kKeepAliveInterval = 15s;
constexpr auto kStopGrace = 1s;
// Open connections at most; each event stream holds one for as long as its page is open.
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kFilePiece = 64 * 1024;

// A status missing from this list keeps its own number in the reply but gets the phrase of 500.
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

std::string head_of(const PageReply& reply, std::uint64_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(reason_phrase(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\nConnection: close\r\n\r\n";
  return head;
}

// The blank line ends the event for the browser. The JSON has to stay on one line, since a raw
// line break would split it.
std::string event_line(const ShellEvent& event) {
  return "data: " + to_json_text(Json{{"event", event.name}, {"payload", event.payload}}) + "\n\n";
}

Status write_private_file(const fs::path& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                             S_IRUSR | S_IWUSR));
  if (!file) return fail(path.string() + ": " + std::strerror(errno));
  // The mode passed to open counts only when the file is created. One left by an earlier run keeps
  // its old mode, so it is set here, before the token is written.
  if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
    return fail(path.string() + ": " + std::strerror(errno));
  }
  // write may take only part of the text, so the loop drops what was written and goes on with the
  // rest.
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
  LoopbackPageServer(PageServerHost& host, PageServerConfig config, Listener listener)
      : url_file_(config.url_file),
        routes_(host, std::move(config), new_page_token()),
        listener_(std::move(listener)) {}
  ~LoopbackPageServer() override { stop(); }
  LoopbackPageServer(const LoopbackPageServer&) = delete;
  LoopbackPageServer& operator=(const LoopbackPageServer&) = delete;

  Status begin() {
    const std::string base = "http://127.0.0.1:" + std::to_string(port()) + "/";
    if (auto written = write_private_file(url_file_, base + "?token=" + routes_.token() + "\n");
        !written) {
      return written;
    }
    // From here on a termination signal deletes the file too; stop() takes it off that list again.
    remove_at_termination(url_file_);
    try {
      acceptor_ = std::thread([this] { accept_loop(); });
    } catch (const std::exception& error) {
      return fail(std::string("cannot start the page server: ") + error.what());
    }
    // The logged address leaves out the token.
    log_out("[Shell] pages at " + base);
    return {};
  }

  std::uint16_t port() const override { return listener_.port(); }

  void stop() override {
    // The first caller does the work; a later call, such as the destructor's after an explicit
    // stop, returns at once.
    if (stopping_.exchange(true)) return;
    routes_.stop();
    // stopping_ is already set, so accept_loop takes a failing accept for the stop and logs
    // nothing. Once the acceptor is joined, no new connection can enter the set.
    listener_.shutdown();
    if (acceptor_.joinable()) acceptor_.join();
    std::unique_lock lock(connections_mutex_);
    const auto all_done = [&] { return connections_.empty(); };
    // Connections get one second to end by themselves, then their sockets are shut down. The
    // second wait has no limit, because this object must outlive the threads that use it.
    if (!connections_done_.wait_for(lock, kStopGrace, all_done)) {
      for (Socket* connection : connections_)
        connection->shutdown_both();
      connections_done_.wait(lock, all_done);
    }
    ::unlink(url_file_.c_str());
    keep_at_termination(url_file_);
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      auto accepted = listener_.accept();
      if (!accepted) {
        if (!stopping_) log_err("[Shell] the page server cannot accept: " + accepted.error());
        return;
      }
      start_connection(std::move(*accepted));
    }
  }

  void start_connection(Socket socket) {
    // The thread gets a copy of this pointer, so the address is still valid for forget() here if
    // the thread cannot be started.
    auto owned = std::make_shared<Socket>(std::move(socket));
    {
      std::lock_guard lock(connections_mutex_);
      // The 65th connection is dropped without an answer: returning destroys its socket.
      if (connections_.size() >= kMaxConnections) return;
      connections_.insert(owned.get());
    }
    try {
      std::thread([this, owned] {
        // An exception that left the thread's function would end the whole process.
        try {
          serve(*owned);
        } catch (const std::exception& error) {
          log_err(std::string("[Shell] a page connection failed: ") + error.what());
        } catch (...) {
          log_err("[Shell] a page connection failed");
        }
        forget(owned.get());
      }).detach();
    } catch (const std::exception& error) {
      log_err(std::string("[Shell] cannot serve a page connection: ") + error.what());
      forget(owned.get());
    }
  }

  void forget(Socket* connection) {
    std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
    // Notified with the mutex still held, so stop() cannot wake up and let the condition variable
    // be destroyed during this call.
    connections_done_.notify_all();
  }

  void serve(Socket& socket) {
    (void)socket.set_send_timeout(kSendTimeout);
    http::SocketSource source(socket, kLongestReceiveWait);
    const auto request = http::read_request(source, socket.peer_ip());
    if (!request) return;
    PageAnswer answer = routes_.answer(*request);
    // The type of the answer picks the send overload.
    std::visit([&](auto& reply) { send(socket, reply); }, answer);
  }

  void send(Socket& socket, const PageReply& reply) {
    (void)socket.send_all(head_of(reply, reply.body.size()) + reply.body);
  }

  void send(Socket& socket, PageFileReply& reply) {
    if (!socket.send_all(head_of(reply.head, reply.length))) return;
    std::array<char, kFilePiece> piece{};
    std::uint64_t offset = reply.offset;
    std::uint64_t left = reply.length;
    // Sends pieces of at most 64 KiB, so 150,000 bytes go out as 65,536, 65,536 and 18,928. A stop
    // ends the transfer between two pieces.
    while (left > 0 && !stopping_) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePiece));
      const ssize_t got =
          ::pread(reply.file.get(), piece.data(), wanted, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // A file that shrank while being sent ends the connection short of its announced length.
      if (got <= 0) return;
      if (!socket.send_all(std::string_view(piece.data(), static_cast<std::size_t>(got)))) return;
      offset += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
    }
  }

  void send(Socket& socket, const PageEventStream& stream) {
    const std::shared_ptr<EventQueue>& events = stream.events;
    // There is no Content-Length, as the stream ends only when the connection closes.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n";
    if (!socket.send_all(head)) return;
    auto last_write = std::chrono::steady_clock::now();
    while (!stopping_ && !events->closed()) {
      std::string text;
      if (auto event = events->pop(kStopCheckInterval)) {
        // An event without a target goes to every window's stream; one meant for another window is
        // skipped here.
        if (!event->target.empty() && event->target != stream.window) continue;
        text = event_line(*event);
      } else if (std::chrono::steady_clock::now() - last_write >= kKeepAliveInterval) {
        // A line that starts with a colon is a comment, which browsers ignore. Writing it to a
        // quiet stream lets a page that has gone show up as a failed send.
        text = ": keep-alive\n\n";
      } else {
        continue;
      }
      if (!socket.send_all(text)) break;
      last_write = std::chrono::steady_clock::now();
    }
    events->close();
  }

  // Declared before routes_, since members are initialised in this order and the constructor
  // copies the path before it moves config into routes_.
  fs::path url_file_;
  PageRoutes routes_;
  Listener listener_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::condition_variable connections_done_;
  // Not owned: each thread's shared pointer keeps its socket alive until after forget() has
  // removed it from here.
  std::set<Socket*> connections_;
};

}  // namespace

Result<std::unique_ptr<PageServer>> PageServer::start(PageServerHost& host,
                                                      PageServerConfig config) {
  // Port 0 lets the system pick a free port, which port() then reports.
  auto listener = Listener::bind_tcp(kLoopback, 0, {});
  if (!listener) return fail("the page server cannot listen: " + listener.error());
  auto server = std::make_unique<LoopbackPageServer>(host, std::move(config), std::move(*listener));
  // On failure the server is destroyed on return, and its destructor removes the address file.
  if (auto begun = server->begin(); !begun) return begun.failure();
  return std::unique_ptr<PageServer>(std::move(server));
}

}  // namespace ombrelin::platform
