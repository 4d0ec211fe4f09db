// SPDX-License-Identifier: MIT
#include "shell/headless/event_stream.h"

#include <chrono>
#include <string>

#include "state/json.h"

namespace ombrelin::shell {
namespace {

using namespace std::chrono_literals;

// How often a waiting stream looks whether it should stop.
constexpr auto kStopCheckInterval = 200ms;
constexpr auto kKeepAliveInterval = 15s;

// The blank line at the end is what completes an event for the client.
std::string event_line(const ShellEvent& event) {
  return "data: " + to_json_text(Json{{"event", event.name}, {"payload", event.payload}}) + "\n\n";
}

// An empty side matches everything: an event for "main" reaches the stream of "main" and a stream
// without a window, but not that of another window.
bool meant_for(const ShellEvent& event, std::string_view window) {
  return window.empty() || event.target.empty() || event.target == window;
}

}  // namespace

void stream_events(os::Socket& socket, EventQueue& events, const std::atomic<bool>& stopping,
                   std::string_view window, std::span<const ShellEvent> first) {
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n";
  bool open = socket.send_all(kHead).has_value();
  for (const ShellEvent& event : first) {
    if (open && meant_for(event, window)) open = socket.send_all(event_line(event)).has_value();
  }
  if (open) {
    auto last_write = std::chrono::steady_clock::now();
    // A closed queue ends the stream even when events are still waiting in it.
    while (!stopping && !events.closed()) {
      std::string text;
      if (auto event = events.pop(kStopCheckInterval)) {
        // Nothing was sent, so last_write stays as it is and the silence keeps counting.
        if (!meant_for(*event, window)) continue;
        text = event_line(*event);
      } else if (std::chrono::steady_clock::now() - last_write >= kKeepAliveInterval) {
        text = ": keep-alive\n\n";
      } else {
        continue;
      }
      if (!socket.send_all(text)) break;
      last_write = std::chrono::steady_clock::now();
    }
  }
  // Makes the next push fail, by which the sender learns that this client is gone.
  events.close();
}

}  // namespace ombrelin::shell
