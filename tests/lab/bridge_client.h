// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::lab {

// The reply of a channel that succeeded with nothing to answer.
inline const Json kSuccess = {{"success", true}};

using namespace std::chrono_literals;

struct HttpResponse {
  int status = 0;
  std::string head;
  std::string body;
};

struct ReceivedEvent {
  std::string name;
  Json payload;
};

// Sends one request on the socket and reads the whole response, until the peer closes it.
Result<HttpResponse> http_exchange(os::Socket& socket, std::string_view request);

// One GET of the peer service at ip:port, as another device on the LAN would send it.
Result<HttpResponse> peer_get(std::string_view ip, std::uint16_t port, std::string_view path);
// One JSON POST to the peer service, as another device would send it.
// A connection to ip:port from `source`, one of this host's addresses (a host that answers on
// several addresses plays several machines).
Result<os::Socket> connect_from(const std::string& source, const std::string& ip,
                                std::uint16_t port);

Result<HttpResponse> peer_post(std::string_view ip, std::uint16_t port, std::string_view path,
                               std::string_view body);

// Reads the program's event stream on a thread of its own and keeps what arrives.
class EventCollector {
 public:
  explicit EventCollector(os::Socket socket, std::string already_read);
  ~EventCollector();
  EventCollector(const EventCollector&) = delete;
  EventCollector& operator=(const EventCollector&) = delete;

  // The payload of the first event of that name not taken yet, waiting up to `timeout`.
  std::optional<Json> wait_for_event(std::string_view name,
                                     std::chrono::milliseconds timeout = 10s);
  // True when no event of that name arrives within `period`.
  bool stays_silent(std::string_view name, std::chrono::milliseconds period);
  // Whether the program still holds the stream open.
  bool open();
  // Waits up to `timeout` for the program to end the stream.
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  void read_loop(std::string pending);
  std::optional<Json> take(std::string_view name);

  os::Socket socket_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReceivedEvent> events_;
  bool open_ = true;
  std::thread reader_;
};

// A client of the program's bridge socket, speaking the bridge protocol.
class BridgeClient {
 public:
  explicit BridgeClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}

  const std::filesystem::path& socket_path() const { return socket_path_; }

  // One request on a fresh connection; the whole response once the program closes it.
  Result<HttpResponse> request(std::string_view method, std::string_view path,
                               std::string_view body = {}, std::string_view window = {});

  // The channel's reply ({"ok": REPLY}), or the command's failure ({"error": TEXT}).
  Result<Json> invoke(std::string_view channel, Json args = Json::array(),
                      std::string_view window = {});
  Result<Json> send(std::string_view channel, Json args = Json::array(),
                    std::string_view window = {});
  Result<Json> windows();
  // The record of one window; nothing when there is no such window.
  std::optional<Json> window(std::string_view label);
  Status exit_request();
  // Subscribes to the event stream: every event emitted after this returns is collected.
  Result<std::unique_ptr<EventCollector>> events();

 private:
  Result<Json> command(std::string_view route, std::string_view channel, Json args,
                       std::string_view window);

  std::filesystem::path socket_path_;
};

}  // namespace ombrelin::lab
