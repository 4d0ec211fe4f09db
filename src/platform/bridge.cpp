// SPDX-License-Identifier: MIT
#include "platform/bridge.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <string>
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

// Serves a small HTTP API on a Unix socket, one request per connection, and passes the requests on
// to a BridgeHost. An accept thread gives each connection a detached thread, which reads the
// request and then either writes one reply or stays open as an event stream. Those threads are not
// joined: the set of open connections, under its mutex, is how stop() learns that the last of them
// is done with the bridge. stop() sets stopping_ first and, if the grace period runs out,
// aborting_; waiting threads poll these flags.
constexpr std::string_view kTag = "[Bridge]";
constexpr std::string_view kDefaultWindow = "main";
constexpr auto kSendTimeout = 10s;
constexpr auto kLongestReceiveWait = 5s;
// How often a waiting connection looks whether the bridge is stopping.
constexpr auto kStopCheckInterval = 200ms;
// An idle event stream gets a comment line this often, so that a client that has gone is noticed.
constexpr auto kKeepAliveInterval = 15s;
constexpr auto kStopGrace = 1s;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Internal Server Error";
  }
}

// Content-Length counts the bytes of the serialized text, so the body is turned into text before
// the head is built.
std::string json_reply(int status, const Json& body) {
  const std::string text = to_json_text(body);
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// A failed outcome is still a 200, because the HTTP exchange itself worked; the client tells the
// two cases apart by the key, "ok" or "error".
std::string outcome_reply(const Result<Json>& outcome) {
  if (!outcome) return json_reply(200, Json{{"error", outcome.error()}});
  return json_reply(200, Json{{"ok", *outcome}});
}

std::string error_reply(int status, std::string_view text) {
  return json_reply(status, Json{{"error", text}});
}

std::string event_line(const ShellEvent& event) {
  return "data: " + to_json_text(Json{{"event", event.name}, {"payload", event.payload}}) + "\n\n";
}

class UnixBridge final : public Bridge {
 public:
  UnixBridge(BridgeHost& host, Listener listener, fs::path path)
      : host_(host), listener_(std::move(listener)), path_(std::move(path)) {
    remove_at_termination(path_);
    // The thread uses the other members, so it starts in the constructor's body, when all of them
    // have been built, rather than in the initializer list.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~UnixBridge() override { stop(); }
  UnixBridge(const UnixBridge&) = delete;
  UnixBridge& operator=(const UnixBridge&) = delete;

  // Event streams end at once; a call whose reply is on its way (such as the one that confirmed
  // the quit) gets a short while to deliver it before every connection is cut.
  void stop() override {
    // The exchange lets one caller through; the destructor's call after an explicit stop returns
    // here.
    if (stopping_.exchange(true)) return;
    listener_.shutdown();
    // With the accept thread gone nothing can add to connections_, so once the set is empty it
    // stays empty.
    if (acceptor_.joinable()) acceptor_.join();
    std::unique_lock lock(connections_mutex_);
    const auto all_done = [&] { return connections_.empty(); };
    if (!connections_done_.wait_for(lock, kStopGrace, all_done)) {
      // A thread waiting for a command's reply blocks on a future, not on its socket, so cutting
      // the socket does not wake it; it sees this flag within 200 ms.
      aborting_ = true;
      for (Socket* connection : connections_)
        connection->shutdown_both();
      connections_done_.wait(lock, all_done);
    }
    ::unlink(path_.c_str());
    keep_at_termination(path_);
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      auto accepted = listener_.accept();
      if (!accepted) {
        // stop() sets stopping_ before it shuts the listener down, so the failure this causes is
        // not logged.
        if (!stopping_) log_err(std::string(kTag) + " accept failed: " + accepted.error());
        return;
      }
      start_connection(std::move(*accepted));
    }
  }

  void start_connection(Socket socket) {
    auto owned = std::make_shared<Socket>(std::move(socket));
    {
      std::lock_guard lock(connections_mutex_);
      // Registered here and not in the new thread, so that stop(), once it has joined the accept
      // thread, cannot miss a connection whose thread has yet to run.
      connections_.insert(owned.get());
    }
    try {
      std::thread([this, owned] {
        try {
          serve(*owned);
        } catch (const std::exception& error) {
          log_err(std::string(kTag) + " connection failed: " + error.what());
        } catch (...) {
          log_err(std::string(kTag) + " connection failed");
        }
        // Reached after an exception too; without it stop() would wait for this connection
        // forever.
        forget(owned.get());
      }).detach();
    } catch (const std::exception& error) {
      log_err(std::string(kTag) + " cannot serve a connection: " + error.what());
      forget(owned.get());
    }
  }

  void forget(Socket* connection) {
    std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
    // Notified under the lock: stop() cannot return, and the bridge cannot be destroyed, while the
    // condition variable is still in use here.
    connections_done_.notify_all();
  }

  void serve(Socket& socket) {
    (void)socket.set_send_timeout(kSendTimeout);
    http::SocketSource source(socket, kLongestReceiveWait);
    auto request = http::read_request(source, "");
    if (!request) return;
    if (request->method == "GET" && request->path == "/events") {
      stream_events(socket);
      return;
    }
    (void)socket.send_all(answer(*request));
  }

  std::string answer(const http::HttpRequest& request) {
    const std::string& path = request.path;
    if (path == "/invoke" || path == "/send") {
      if (request.method != "POST") return error_reply(405, "use POST");
      return call_command(path == "/invoke" ? "ipc_invoke" : "ipc_send", request);
    }
    if (path == "/windows") {
      if (request.method != "GET") return error_reply(405, "use GET");
      Json windows = Json::array();
      for (const WindowSnapshot& window : host_.window_list())
        windows.push_back(to_json(window));
      return json_reply(200, windows);
    }
    if (path == "/shell/exit-request") {
      if (request.method != "POST") return error_reply(405, "use POST");
      const Status raised = host_.raise_exit_request();
      return outcome_reply(raised ? Result<Json>(Json(nullptr)) : Result<Json>(raised.failure()));
    }
    if (path == "/shell/dialog-answers") {
      if (request.method != "POST") return error_reply(405, "use POST");
      const auto answers = parse_json(request.body);
      if (!answers || !answers->is_array()) return error_reply(400, "the body is not a JSON array");
      const Status queued = host_.queue_dialog_answers(*answers);
      return outcome_reply(queued ? Result<Json>(Json(nullptr)) : Result<Json>(queued.failure()));
    }
    // serve() has already taken GET, so this path gets here only with another method.
    if (path == "/events") return error_reply(405, "use GET");
    return error_reply(404, "no such route: " + path);
  }

  std::string call_command(std::string command, const http::HttpRequest& request) {
    auto arguments = parse_json(request.body);
    if (!arguments) return error_reply(400, "the body is not JSON");
    const std::string window =
        http::header_value(request, "x-window-label").value_or(std::string(kDefaultWindow));
    // Shared with the callback, so that a reply coming after this thread has given up still finds
    // its promise. The callback may be called once; a second set_value throws.
    auto promised = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> outcome = promised->get_future();
    host_.call_command(CommandCall{std::move(command), std::move(*arguments), window},
                       [promised](Result<Json> reply) { promised->set_value(std::move(reply)); });
    while (outcome.wait_for(kStopCheckInterval) != std::future_status::ready) {
      if (aborting_) return error_reply(500, "the bridge is stopping");
    }
    return outcome_reply(outcome.get());
  }

  // The subscription starts before the header goes out: a client that has read the header gets
  // every event emitted after that.
  void stream_events(Socket& socket) {
    const std::shared_ptr<EventQueue> events = host_.subscribe_events();
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    if (!socket.send_all(head)) return;
    auto last_write = std::chrono::steady_clock::now();
    // A closed queue ends the stream even with events still in it: one that closed because it was
    // full has already lost an event, so the rest would leave a gap.
    while (!stopping_ && !events->closed()) {
      std::string text;
      if (auto event = events->pop(kStopCheckInterval)) {
        text = event_line(*event);
      } else if (std::chrono::steady_clock::now() - last_write >= kKeepAliveInterval) {
        text = ": keep-alive\n\n";
      } else {
        continue;
      }
      if (!socket.send_all(text)) break;
      last_write = std::chrono::steady_clock::now();
    }
    // Makes the next push fail, which tells the host that this subscriber is gone.
    events->close();
  }

  BridgeHost& host_;
  Listener listener_;
  fs::path path_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> aborting_{false};
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::condition_variable connections_done_;
  std::set<Socket*> connections_;
};

}  // namespace

Result<std::unique_ptr<Bridge>> Bridge::start(BridgeHost& host, const fs::path& socket_path) {
  auto listener = Listener::bind_unix(socket_path, fs::perms::owner_read | fs::perms::owner_write);
  if (!listener) return fail(socket_path.string() + ": " + listener.error());
  return std::unique_ptr<Bridge>(
      std::make_unique<UnixBridge>(host, std::move(*listener), socket_path));
}

}  // namespace ombrelin::platform
