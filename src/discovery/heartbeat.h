// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "discovery/service_hooks.h"
#include "state/app_state.h"
#include "state/json.h"

namespace ombrelin::discovery {

// A bound device's presence: online, online with one tolerated miss, or offline.
struct Presence {
  std::uint8_t missed = 0;  // stops at 255
  bool online = false;
  bool operator==(const Presence&) const = default;
};

// The presence after one heartbeat: an answer makes the device online; one miss from online is
// tolerated; any other miss makes it offline.
Presence next_presence(Presence current, bool answered);

// Whether an answer comes from the device that was asked: its "data"."deviceId" is that id. Any
// other host at the stored address (a new holder of the lease) does not keep the device online.
bool answered_by(const Json& answer, std::string_view device_id);

// The name the answer reports ("data"."deviceName", else "data"."device_name"), when a text.
std::optional<std::string> reported_name(const Json& answer);

struct HeartbeatOptions {
  PeerCall call;
  std::chrono::milliseconds timeout{1200};
};

// One heartbeat thread's memory: presence and what was last written, per device id.
class Heartbeat {
 public:
  Heartbeat(AppState& state, EmitEvent emit, HeartbeatOptions options)
      : state_(state), emit_(std::move(emit)), options_(std::move(options)) {}

  // Asks every bound device once, writes changes, tells the windows.
  void run_pass();

 private:
  bool ask(const std::string& id, const std::string& ip, std::uint16_t port,
           std::optional<std::string>& name);
  void write_status(const std::string& id, const std::string& ip, std::string_view status);
  void take_name(const std::string& id, const std::string& name);

  AppState& state_;
  EmitEvent emit_;
  HeartbeatOptions options_;
  std::map<std::string, Presence> presence_;
  std::map<std::string, std::pair<std::string, std::string>> last_written_;
};

// The heartbeat service thread's body: a pass every `interval`, for the life of the process.
[[noreturn]] void heartbeat_loop(AppState& state, EmitEvent emit, HeartbeatOptions options,
                                 std::chrono::milliseconds interval);

}  // namespace ombrelin::discovery
