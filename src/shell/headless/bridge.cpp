// SPDX-License-Identifier: MIT
#include "shell/headless/bridge.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "os/socket.h"
#include "os/termination.h"
#include "shell/headless/event_stream.h"
#include "state/log.h"
#include "transport/server.h"

namespace ombrelin::shell {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Serves the shell's commands, windows, dialogs, clipboard and events as HTTP over a Unix-domain
// socket. The server's serve handler turns GET /events into a long-lived stream and passes other
// requests to answer(), which routes them by path and method to the BridgeHost. A command reply
// may come from another thread, so call_command() blocks on a future until it arrives. Stopping
// works through shared state: stopping_ ends the streams, calls_ counts the replies still being
// made or written, and aborting_ releases calls that outlast the grace period. start_shell() ties
// this to start-up, with the bridge coming last.
constexpr std::string_view kTag = "[Bridge]";
constexpr std::string_view kDefaultWindow = "main";
constexpr auto kSendTimeout = 10s;
constexpr std::size_t kMaxConnections = 256;
// Reading one request ends after this long, however it progresses.
constexpr auto kRequestDeadline = 60s;
// How often a waiting call looks whether the bridge is stopping.
constexpr auto kStopCheckInterval = 200ms;
// stop() waits this long for calls_ to reach zero before it sets aborting_.
constexpr auto kStopGrace = 1s;

// A status without a case here gets the phrase of 500, so a new status used with json_reply needs
// its own case: 409 would otherwise go out as "409 Internal Server Error".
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

// A reply's head and its body apart, so that a large body is written once and sent as it is.
struct Response {
  std::string head;
  std::string body;
};

// The body is turned into text first because Content-Length needs its size in bytes before the
// head can be written.
Response json_reply(int status, const Json& body) {
  std::string text = to_json_text(body);
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
      "\r\nConnection: close\r\n\r\n";
  return Response{std::move(head), std::move(text)};
}

// The channel's reply is moved into its envelope, never copied.
Response outcome_reply(Result<Json> outcome) {
  // A failed command is still HTTP 200: the exchange itself worked, and the caller tells the
  // outcome by the key, "ok" or "error". Other statuses are kept for requests the bridge could not
  // route, read or finish.
  if (!outcome) return json_reply(200, Json{{"error", outcome.error()}});
  Json envelope = Json::object();
  envelope["ok"] = std::move(*outcome);
  return json_reply(200, envelope);
}

Response error_reply(int status, std::string_view text) {
  return json_reply(status, Json{{"error", text}});
}

class UnixBridge final : public Bridge {
 public:
  UnixBridge(BridgeHost& host, fs::path path) : host_(host), path_(std::move(path)) {}
  // The handlers given to the server capture `this`, so the server is stopped before the members
  // go. After an explicit stop() this second call returns at once.
  ~UnixBridge() override { stop(); }
  UnixBridge(const UnixBridge&) = delete;
  UnixBridge& operator=(const UnixBridge&) = delete;

  // On failure server_ stays null, which makes a later stop() skip the socket file and the server.
  Status start() {
    transport::ServerOptions options;
    options.endpoint = transport::UnixEndpoint{path_};
    options.loop_threads = 1;
    // Both limits are equal, so the limit per address is never stricter than the total.
    options.slots = {.total = kMaxConnections, .per_address = kMaxConnections};
    options.request_deadline = kRequestDeadline;
    options.send_timeout = kSendTimeout;
    options.on_accept_error = [](std::string_view error) {
      std::string line(kTag);
      line.append(" accept failed: ").append(error);
      log_err(line);
    };
    transport::Handlers handlers;
    handlers.serve = [this](http::HttpRequest& request,
                            os::Socket& socket) -> std::optional<std::string> {
      // A stream is served before the CallCount is made. It is therefore not counted, and an open
      // stream does not use up the grace period in stop(); it ends by watching stopping_.
      if (request.method == "GET" && request.path == "/events") {
        stream_events(socket);
        return std::nullopt;
      }
      // Stopping waits for the reply to be written, not only made: the reply to the call that
      // confirmed the quit must still reach its caller.
      const CallCount counted(*this);
      const Response response = answer(request);
      // The body is sent only when the head went out whole. A failed send is ignored because
      // nothing more would be written on this connection.
      if (socket.send_all(response.head)) (void)socket.send_all(response.body);
      return std::nullopt;
    };
    auto server = transport::Server::start(std::move(options), std::move(handlers));
    if (!server) return server.failure();
    server_ = std::move(*server);
    os::remove_at_termination(path_);
    return {};
  }

  // Event streams end at once; a call whose reply is on its way (such as the one that confirmed
  // the quit) gets a short while to deliver it before every connection is cut.
  void stop() override {
    // The exchange lets one caller through and turns later ones away. It also sets the flag that
    // the event streams watch, before the wait below begins.
    if (stopping_.exchange(true) || !server_) return;
    {
      std::unique_lock lock(calls_mutex_);
      // wait_for gives false when calls are still counted after the grace period. Setting
      // aborting_ then makes each waiting call_command() answer 500 at its next check, at most 200
      // ms later.
      if (!calls_done_.wait_for(lock, kStopGrace, [&] { return calls_ == 0; })) aborting_ = true;
    }
    server_->stop();
    ::unlink(path_.c_str());
    os::keep_at_termination(path_);
  }

 private:
  // The path is matched before the method, so a known path with the wrong method gives 405 and an
  // unknown path gives 404.
  Response answer(const http::HttpRequest& request) {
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
      // A Status has no value to report, so success becomes {"ok": null}.
      return outcome_reply(raised ? Result<Json>(Json(nullptr)) : Result<Json>(raised.failure()));
    }
    if (path == "/shell/dialog-answers") {
      if (request.method != "POST") return error_reply(405, "use POST");
      const auto answers = parse_json(request.body);
      // A body of the wrong shape is a 400, while a refusal by the host itself comes back as a 200
      // with "error".
      if (!answers || !answers->is_array()) return error_reply(400, "the body is not a JSON array");
      const Status queued = host_.queue_dialog_answers(*answers);
      return outcome_reply(queued ? Result<Json>(Json(nullptr)) : Result<Json>(queued.failure()));
    }
    if (path == "/shell/clipboard") return clipboard(request);
    // GET /events was already taken by the serve handler, so what arrives here used another
    // method.
    if (path == "/events") return error_reply(405, "use GET");
    return error_reply(404, "no such route: " + path);
  }

  Response clipboard(const http::HttpRequest& request) {
    if (request.method == "GET") return outcome_reply(host_.clipboard_content());
    if (request.method != "POST") return error_reply(405, "use GET or POST");
    const auto content = parse_json(request.body);
    if (!content) return error_reply(400, "the body is not JSON");
    const Status put = host_.put_on_clipboard(*content);
    return outcome_reply(put ? Result<Json>(Json(nullptr)) : Result<Json>(put.failure()));
  }

  // Turns the host's callback into a blocking call. The reply must come once, as a second
  // set_value on the same promise throws.
  Response call_command(std::string command, const http::HttpRequest& request) {
    auto arguments = parse_json(request.body);
    if (!arguments) return error_reply(400, "the body is not JSON");
    const std::string window =
        http::header_value(request, "x-window-label").value_or(std::string(kDefaultWindow));
    // The callback shares ownership of the promise, so a reply that arrives after this function
    // gave up with 500 still has a promise to fill.
    auto promised = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> outcome = promised->get_future();
    host_.call_command(CommandCall{std::move(command), std::move(*arguments), window},
                       [promised](Result<Json> reply) { promised->set_value(std::move(reply)); });
    // The future cannot be woken by aborting_, so the wait is cut into slices. A reply after 350
    // ms is still returned at once, in the second slice; the interval only delays noticing the
    // abort.
    while (outcome.wait_for(kStopCheckInterval) != std::future_status::ready) {
      if (aborting_) return error_reply(500, "the bridge is stopping");
    }
    return outcome_reply(outcome.get());
  }

  // The subscription starts before the header goes out: a client that has read the header gets
  // every event emitted after that.
  void stream_events(os::Socket& socket) {
    const std::shared_ptr<EventQueue> events = host_.subscribe_events();
    shell::stream_events(socket, *events, stopping_);
  }

  // Counts a command call in flight, which stopping waits for.
  class CallCount {
   public:
    explicit CallCount(UnixBridge& bridge) : bridge_(bridge) {
      const std::lock_guard lock(bridge_.calls_mutex_);
      ++bridge_.calls_;
    }
    // Runs when the serve handler's scope ends, after the body was sent or the send failed, so
    // zero means that no reply is still being written.
    ~CallCount() {
      const std::lock_guard lock(bridge_.calls_mutex_);
      --bridge_.calls_;
      bridge_.calls_done_.notify_all();
    }
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;

   private:
    UnixBridge& bridge_;
  };

  BridgeHost& host_;
  fs::path path_;
  std::unique_ptr<transport::Server> server_;
  std::atomic<bool> stopping_{false};
  // Apart from stopping_, so that calls in flight may still finish during the grace period while
  // streams already end.
  std::atomic<bool> aborting_{false};
  // Guards calls_; calls_done_ is notified with it held.
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  std::size_t calls_ = 0;
};

}  // namespace

Result<std::unique_ptr<Bridge>> Bridge::start(BridgeHost& host, const fs::path& socket_path) {
  auto bridge = std::make_unique<UnixBridge>(host, socket_path);
  // The error is prefixed with the socket path, and the bridge that did not start is destroyed on
  // return.
  if (auto started = bridge->start(); !started) {
    return fail(socket_path.string() + ": " + started.error());
  }
  return std::unique_ptr<Bridge>(std::move(bridge));
}

Result<std::unique_ptr<Bridge>> start_shell(
    Shell& shell, BridgeHost& host, const std::vector<WindowOptions>& windows,
    const ShellHandlers& handlers, const std::optional<std::filesystem::path>& bridge_socket) {
  for (const WindowOptions& window : windows) {
    if (auto created = shell.create_window(window); !created) log_err(created.error());
  }
  if (handlers.setup) {
    if (auto done = handlers.setup(shell); !done) return done.failure();
  }
  // No socket configured is a success with a null bridge, so callers test the pointer before using
  // it.
  if (!bridge_socket) return std::unique_ptr<Bridge>();
  auto started = Bridge::start(host, *bridge_socket);
  if (!started) return fail("failed to start the bridge: " + started.error());
  return started;
}

}  // namespace ombrelin::shell
