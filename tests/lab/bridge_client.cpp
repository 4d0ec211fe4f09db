// SPDX-License-Identifier: MIT
#include "lab/bridge_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>

namespace ombrelin::lab {
namespace {

// Applies to each receive, not to a whole exchange: a peer that keeps sending can take longer in
// total.
constexpr auto kReceiveTimeout = 30s;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

Result<os::Socket> connect(const std::filesystem::path& path) {
  auto socket = os::connect_unix(path);
  if (!socket) return fail(path.string() + ": " + socket.error());
  if (auto timeout = socket->set_receive_timeout(kReceiveTimeout); !timeout) {
    return timeout.failure();
  }
  return socket;
}

// Only a POST declares a Content-Length, so the other methods must be called with an empty body.
// An empty `window` leaves the label header out.
std::string request_text(std::string_view method, std::string_view path, std::string_view body,
                         std::string_view window) {
  std::string text =
      std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: bridge\r\n";
  if (!window.empty()) text += "X-Window-Label: " + std::string(window) + "\r\n";
  if (method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // Asking for the close matters: http_exchange takes the end of the connection as the end of the
  // body.
  text += "Connection: close\r\n\r\n";
  text += body;
  return text;
}

// Receives until the head is complete; the head and whatever came after it.
Result<std::pair<std::string, std::string>> receive_head(os::Socket& socket,
                                                         std::string received = {}) {
  char buffer[4096];
  // The search covers all the bytes so far, so an end mark split between two receives is still
  // found. If `received` already holds a whole head, nothing is read from the socket.
  while (received.find(kHeadEnd) == std::string::npos) {
    auto got = socket.receive(buffer);
    if (!got) return got.failure();
    if (*got == 0) return fail("connection closed before the response head");
    received.append(buffer, *got);
  }
  // For "HTTP/1.1 200 OK\r\n\r\n{}" the mark is at 15 and `end` is 19: the head keeps its blank
  // line and "{}" is returned as the start of the body.
  const std::size_t end = received.find(kHeadEnd) + kHeadEnd.size();
  return std::pair{received.substr(0, end), received.substr(end)};
}

// Gives 0 when there is no space or no number after it, which no caller takes for success.
int status_of(std::string_view head) {
  // "HTTP/1.1 200 OK"
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  // Parsing stops at the first character that is not a digit, so the reason phrase does no harm;
  // without digits `status` keeps its 0.
  std::from_chars(head.data() + space + 1, head.data() + head.size(), status);
  return status;
}

// Turns the bridge's envelope into a Result: the value under "ok" counts only with status 200,
// otherwise the text under "error" becomes the failure. Any other reply fails with its body in the
// message, so a failed test shows what came back.
Result<Json> unwrap_reply(const Result<HttpResponse>& response) {
  if (!response) return response.failure();
  const auto body = parse_json(response->body);
  if (!body || !body->is_object()) return fail("not a JSON reply: " + response->body);
  if (response->status == 200 && body->contains("ok")) return body->at("ok");
  if (auto error = json_text(*body, "error")) return fail(*error);
  return fail("unexpected reply: " + response->body);
}

}  // namespace

// Reads until the peer closes and does not look at Content-Length, so the request must ask for the
// connection to be closed. A body sent in chunks keeps its chunk framing. A receive that fails
// midway fails the exchange, and the part already read is dropped.
Result<HttpResponse> http_exchange(os::Socket& socket, std::string_view request) {
  if (auto sent = socket.send_all(request); !sent) return sent.failure();
  auto head = receive_head(socket);
  if (!head) return head.failure();
  HttpResponse response{status_of(head->first), head->first, head->second};
  char buffer[4096];
  while (true) {
    auto got = socket.receive(buffer);
    if (!got) return got.failure();
    if (*got == 0) return response;
    response.body.append(buffer, *got);
  }
}

namespace {

Result<HttpResponse> peer_exchange(std::string_view ip, std::uint16_t port,
                                   std::string_view request) {
  // Each exchange opens its own connection, with 5 seconds to establish it and the receive timeout
  // for every read after that.
  auto socket = os::connect_tcp(ip, port, 5s);
  if (!socket) return socket.failure();
  if (auto timeout = socket->set_receive_timeout(kReceiveTimeout); !timeout) {
    return timeout.failure();
  }
  return http_exchange(*socket, request);
}

}  // namespace

Result<HttpResponse> peer_get(std::string_view ip, std::uint16_t port, std::string_view path) {
  return peer_exchange(ip, port,
                       "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(ip) +
                           "\r\nConnection: close\r\n\r\n");
}

// Lets a test appear to a peer under a chosen local address, for instance to act as several hosts.
// `source` must be an address this machine owns, or the bind fails.
Result<os::Socket> connect_from(const std::string& source, const std::string& ip,
                                std::uint16_t port) {
  const auto address_of = [](const std::string& text, std::uint16_t at) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(at);
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
  };
  // Port 0 leaves the choice of a free local port to the kernel.
  const sockaddr_in local = address_of(source, 0);
  const sockaddr_in remote = address_of(ip, port);
  os::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail("no socket");
  // The bind has to come before the connect, which would otherwise pick the source address itself.
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return fail("cannot bind " + source);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
    return fail("cannot connect from " + source);
  return socket;
}

Result<HttpResponse> peer_post(std::string_view ip, std::uint16_t port, std::string_view path,
                               std::string_view body) {
  return peer_exchange(ip, port,
                       "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(ip) +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
}

Result<HttpResponse> BridgeClient::request(std::string_view method, std::string_view path,
                                           std::string_view body, std::string_view window) {
  // A new connection for every request, since each one asks the bridge to close after the reply.
  auto socket = connect(socket_path_);
  if (!socket) return socket.failure();
  return http_exchange(*socket, request_text(method, path, body, window));
}

Result<Json> BridgeClient::command(std::string_view route, std::string_view channel, Json args,
                                   std::string_view window) {
  // `invoke` and `send` share this body and differ only in the route it is posted to.
  const std::string body = to_json_text(Json{{"args", std::move(args)}, {"channel", channel}});
  return unwrap_reply(request("POST", route, body, window));
}

Result<Json> BridgeClient::invoke(std::string_view channel, Json args, std::string_view window) {
  return command("/invoke", channel, std::move(args), window);
}

Result<Json> BridgeClient::send(std::string_view channel, Json args, std::string_view window) {
  return command("/send", channel, std::move(args), window);
}

Result<Json> BridgeClient::windows() {
  auto response = request("GET", "/windows");
  if (!response) return response.failure();
  auto parsed = parse_json(response->body);
  // This route answers with the bare JSON, not the "ok"/"error" envelope, so unwrap_reply would
  // reject it.
  if (response->status != 200 || !parsed) return fail("bad /windows reply: " + response->body);
  return *parsed;
}

// Nothing comes back both when no window has the label and when the list could not be fetched;
// call windows() to tell the two apart.
std::optional<Json> BridgeClient::window(std::string_view label) {
  auto all = windows();
  if (!all) return std::nullopt;
  for (const Json& record : *all) {
    // A record without a label gives an empty optional, which equals no string, not even an empty
    // `label`.
    if (json_text(record, "label") == std::string(label)) return record;
  }
  return std::nullopt;
}

Status BridgeClient::exit_request() {
  auto reply = unwrap_reply(request("POST", "/shell/exit-request"));
  if (!reply) return reply.failure();
  return {};
}

Result<std::unique_ptr<EventCollector>> BridgeClient::events() {
  auto socket = connect(socket_path_);
  if (!socket) return socket.failure();
  if (auto sent = socket->send_all(request_text("GET", "/events", {}, {})); !sent) {
    return sent.failure();
  }
  auto head = receive_head(*socket);
  if (!head) return head.failure();
  if (status_of(head->first) != 200) return fail("event stream refused: " + head->first);
  // The first events may have arrived in the same receive as the head. They are handed on with the
  // socket, or the collector would miss them.
  return std::make_unique<EventCollector>(std::move(*socket), std::move(head->second));
}

EventCollector::EventCollector(os::Socket socket, std::string already_read)
    : socket_(std::move(socket)) {
  (void)socket_.set_receive_timeout(std::chrono::milliseconds(0));
  // Started last, once the socket is in place, because the thread uses it at once. The lambda is
  // mutable so that it can move the pending bytes on into read_loop.
  reader_ = std::thread(
      [this, pending = std::move(already_read)]() mutable { read_loop(std::move(pending)); });
}

EventCollector::~EventCollector() {
  // The shutdown ends a receive the reader is blocked in; without it the join could wait for as
  // long as the stream stays quiet. The join keeps the thread from outliving the members it uses.
  socket_.shutdown_both();
  if (reader_.joinable()) reader_.join();
}

// Runs on the reader thread until the stream ends or fails. It handles complete lines before it
// receives, so events among the bytes already read are delivered without waiting for more.
void EventCollector::read_loop(std::string pending) {
  char buffer[4096];
  while (true) {
    std::size_t line_end = 0;
    while ((line_end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, line_end);
      // A line cut by the end of a receive stays in `pending` and is completed by the next one.
      pending.erase(0, line_end + 1);
      // Other lines, such as the blank ones between events, are skipped, as is data that does not
      // parse.
      if (!line.starts_with("data: ")) continue;
      const auto data = parse_json(std::string_view(line).substr(6));
      if (!data) continue;
      // Held only while one event is stored, never during a receive, so waiting callers can get
      // in.
      std::lock_guard lock(mutex_);
      events_.push_back({json_text(*data, "event").value_or(""), data->value("payload", Json())});
      changed_.notify_all();
    }
    auto got = socket_.receive(buffer);
    if (!got || *got == 0) break;
    pending.append(buffer, *got);
  }
  std::lock_guard lock(mutex_);
  // Set after the last event is stored: a waiter that sees the stream closed knows no more will
  // come.
  open_ = false;
  changed_.notify_all();
}

// The caller must hold `mutex_`. Removes the oldest event of that name, so each is handed out
// once, and leaves the others in order.
std::optional<Json> EventCollector::take(std::string_view name) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->name == name) {
      Json payload = std::move(it->payload);
      events_.erase(it);
      return payload;
    }
  }
  return std::nullopt;
}

std::optional<Json> EventCollector::wait_for_event(std::string_view name,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  // The predicate itself takes the event. It is tested before the first wait, so an event that
  // came earlier is returned at once, and a closed stream ends the wait before the timeout.
  changed_.wait_for(lock, timeout, [&] {
    found = take(name);
    return found.has_value() || !open_;
  });
  if (!found) found = take(name);
  return found;
}

bool EventCollector::stays_silent(std::string_view name, std::chrono::milliseconds period) {
  // An event that breaks the silence is consumed. A stream that closes also counts as silent, and
  // early, so check open() where that matters.
  return !wait_for_event(name, period).has_value();
}

bool EventCollector::open() {
  std::lock_guard lock(mutex_);
  return open_;
}

bool EventCollector::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True as soon as the stream has ended, false on timeout. Events collected before the end can
  // still be taken with wait_for_event.
  return changed_.wait_for(lock, timeout, [&] { return !open_; });
}

}  // namespace ombrelin::lab
