// SPDX-License-Identifier: MIT
#include "os/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "os/file_descriptor.h"
#include "os/folders.h"
#include "os/socket.h"
#include "os/termination.h"
#include "state/json.h"
#include "state/log.h"

namespace ombrelin::os {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Decides which process owns a data folder and passes later launches to it. claim tries for an
// exclusive flock: the winner binds the socket and gets a Guard, while a loser connects to that
// socket, sends its arguments and directory as JSON and gets an empty pointer. In the winner,
// serve starts one accepting thread, which hands connections to detached threads that read, parse
// and call the handler. connections_, protected by mutex_, lists the connections those threads
// still work on, and the destructor waits until it is empty.
constexpr std::string_view kTag = "[Instance]";
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// A later launch's whole message must arrive within this time of its connection.
constexpr auto kMessageDeadline = 2s;
// Later launches handed over at once; a connection beyond them is closed unread.
constexpr std::size_t kMaxConcurrentHandOvers = 8;
// After a failed accept (descriptors exhausted), the pause before the next one.
constexpr auto kAcceptRetryDelay = 100ms;
// A later launch that finds the lock held waits this long for the running instance to listen.
constexpr auto kHandOverPatience = 5s;
constexpr auto kHandOverRetry = 50ms;

void log_tagged(std::string_view what, std::string_view detail) {
  std::string line(kTag);
  line.append(" ").append(what).append(": ").append(detail);
  log_err(line);
}

Failure errno_failure(std::string_view step) {
  return fail(std::string(step) + ": " + std::strerror(errno));
}

std::string launch_message(const LaunchDetails& launch) {
  return to_json_text(Json{{"args", launch.args}, {"cwd", launch.cwd}});
}

// All or nothing: a message that is not an object, lacks a part or has a single argument that is
// not a string gives no launch, rather than one with arguments missing.
std::optional<LaunchDetails> read_launch(std::string_view message) {
  const auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto cwd = json_text(*parsed, "cwd");
  const auto args = parsed->find("args");
  if (!cwd || args == parsed->end() || !args->is_array()) return std::nullopt;
  LaunchDetails launch{{}, *cwd};
  for (const Json& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  return launch;
}

// Everything the peer sends until it closes; nothing when it sends too much or too slowly.
std::optional<std::string> receive_message(Socket& socket) {
  // One deadline covers the whole message: each read gets only the time still left, so many small
  // pieces do not extend the two seconds.
  const auto deadline = std::chrono::steady_clock::now() + kMessageDeadline;
  std::string message;
  char buffer[4096];
  while (true) {
    // Rounds up, so 0.4 ms left becomes a 1 ms wait; rounding down would give 0 and stop before
    // the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto got = socket.receive_within(buffer, left);
    if (!got) return std::nullopt;
    // No length is sent ahead, so the end of the stream is what marks the message as complete.
    if (*got == 0) return message;
    message.append(buffer, *got);
    // Exactly 1,048,576 bytes still pass; one more is refused.
    if (message.size() > kMaxMessageBytes) return std::nullopt;
  }
}

// Retries because the running instance takes its lock before it binds its socket, so for a moment
// there is nothing to connect to. Pauses of 50 ms within 5 s allow about 100 attempts, and at
// least one is made.
Status hand_over(const fs::path& socket_path, const LaunchDetails& launch) {
  const auto give_up = std::chrono::steady_clock::now() + kHandOverPatience;
  while (true) {
    auto connected = connect_unix(socket_path);
    if (connected) return connected->send_all(launch_message(launch));
    if (std::chrono::steady_clock::now() >= give_up) {
      return fail("the running instance cannot be reached: " + connected.error());
    }
    std::this_thread::sleep_for(kHandOverRetry);
  }
}

class Guard final : public SingleInstance {
 public:
  Guard(FileDescriptor lock, Listener listener, fs::path path)
      : lock_(std::move(lock)), listener_(std::move(listener)), path_(std::move(path)) {
    remove_at_termination(path_);
  }
  // The order matters. stopping_ is set before the listener is shut down, so the accept loop ends
  // instead of retrying; the acceptor is joined before the connections are shut down, so none is
  // added afterwards. The wait covers handlers still running, so a handler must not destroy the
  // guard itself. The socket file is removed while lock_ is still held, or it could be the file of
  // the next instance.
  ~Guard() override {
    stopping_ = true;
    listener_.shutdown();
    if (acceptor_.joinable()) acceptor_.join();
    std::unique_lock lock(mutex_);
    for (Socket* connection : connections_)
      connection->shutdown_both();
    idle_.wait(lock, [&] { return connections_.empty(); });
    ::unlink(path_.c_str());
    keep_at_termination(path_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // The handler can run on up to eight threads at once and has to cope with that. Once accepting
  // has started, a second call fails.
  Status serve(Handler handler) override {
    if (acceptor_.joinable()) return fail("already serving");
    try {
      acceptor_ = std::thread([this, handler = std::move(handler)] { accept_loop(handler); });
    } catch (const std::exception& error) {
      return fail(error.what());
    }
    return {};
  }

 private:
  // Accepting survives errors; each later launch is read on a thread of its own, so one that
  // trickles delays no other.
  void accept_loop(const Handler& handler) {
    while (!stopping_) {
      auto accepted = listener_.accept();
      if (!accepted) {
        // Shutting the listener down also makes accept fail, which is no error to report.
        if (stopping_) return;
        log_tagged("accept failed", accepted.error());
        std::this_thread::sleep_for(kAcceptRetryDelay);
        continue;
      }
      start_hand_over(std::move(*accepted), handler);
    }
  }

  void start_hand_over(Socket accepted, const Handler& handler) {
    // connections_ stores only the raw pointer, which must stay valid until forget removes it.
    // Sharing ownership ensures that even when the thread cannot be started and its closure is
    // gone.
    auto connection = std::make_shared<Socket>(std::move(accepted));
    {
      const std::lock_guard lock(mutex_);
      if (connections_.size() >= kMaxConcurrentHandOvers) return;
      connections_.insert(connection.get());
    }
    try {
      std::thread([this, connection, handler] {
        receive_launch(*connection, handler);
        // This is the thread's last use of the guard: once the set is empty the destructor may
        // finish, so nothing after it may touch `this`.
        forget(connection.get());
      }).detach();
    } catch (const std::exception& error) {
      log_tagged("a later launch was lost", error.what());
      forget(connection.get());
    }
  }

  // An exception that left the thread would end the program, so one derived from std::exception is
  // logged here, and a throwing handler costs only its own launch.
  static void receive_launch(Socket& connection, const Handler& handler) {
    try {
      const auto message = receive_message(connection);
      if (!message) return;
      if (auto launch = read_launch(*message)) handler(std::move(*launch));
    } catch (const std::exception& error) {
      log_tagged("a later launch was lost", error.what());
    }
  }

  void forget(Socket* connection) {
    const std::lock_guard lock(mutex_);
    connections_.erase(connection);
    // Notified with the mutex held, so the destructor cannot wake up and destroy idle_ before this
    // call is done.
    idle_.notify_all();
  }

  FileDescriptor lock_;  // held for the life of the guard
  Listener listener_;
  fs::path path_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<Socket*> connections_;
};

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& data_dir,
                                                              const LaunchDetails& launch) {
  (void)create_private_dir(data_dir);
  const fs::path lock_path = data_dir / "instance.lock";
  const fs::path socket_path = data_dir / "instance.sock";
  // The kernel drops a flock when the last descriptor of the open file closes, even after a crash,
  // so a leftover lock file blocks nobody. Close-on-exec keeps started programs from holding it.
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!lock) return errno_failure(lock_path.string());
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK; other errors say nothing
  // about a running instance.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return errno_failure("flock");
    if (auto handed = hand_over(socket_path, launch); !handed) return handed.failure();
    return std::unique_ptr<SingleInstance>();
  }
  // The lock is ours, so a socket file left there belongs to an instance that has ended.
  auto listener = Listener::bind_unix(socket_path, fs::perms::owner_read | fs::perms::owner_write);
  if (!listener) return fail(socket_path.string() + ": " + listener.error());
  return std::unique_ptr<SingleInstance>(
      std::make_unique<Guard>(std::move(lock), std::move(*listener), socket_path));
}

}  // namespace ombrelin::os
