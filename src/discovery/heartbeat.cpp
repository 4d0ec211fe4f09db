// SPDX-License-Identifier: MIT
#include "discovery/heartbeat.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "db/device_store.h"
#include "discovery/peer_client.h"

namespace ombrelin::discovery {
namespace {

// Asks the bound devices one after another whether they are there, and keeps track of who is
// online. A pass works on a copy of the device list, updates each device's presence, stores a
// changed status or name, and sends one event with the statuses of the devices it asked. The miss
// counts and the last stored values live in the Heartbeat object between passes, keyed by device
// id, so the same object must serve all passes.
constexpr std::string_view kHeartbeatPath = "/api/v1/heartbeat";
// The largest value the 8-bit miss count can hold; without the cap, one more miss would wrap it to
// 0.
constexpr std::uint8_t kMissedCap = 255;

std::string_view status_text(const Presence& presence) {
  return presence.online ? "online" : "offline";
}

// The live address of the bound device with this id; nothing when it is gone or unreadable.
std::optional<std::string> live_address(AppState& state, std::string_view id) {
  auto found = state.bound_devices.with([&](const std::vector<Json>& devices) {
    const auto device =
        std::ranges::find_if(devices, [&](const Json& d) { return json_text(d, "id") == id; });
    return device == devices.end() ? std::nullopt : json_text(*device, "ip");
  });
  return found ? *found : std::nullopt;
}

}  // namespace

// One miss is forgiven: from {0, online} a miss gives {1, online}, the next {2, offline}, and
// further misses only raise the count. A single answer restores {0, online}.
Presence next_presence(Presence current, bool answered) {
  if (answered) return {0, true};
  if (current.online && current.missed == 0) return {1, true};
  return {static_cast<std::uint8_t>(std::min<int>(current.missed + 1, kMissedCap)), false};
}

// The answer must carry the id that was asked for, so a different device that now has the address
// does not keep this one online.
bool answered_by(const Json& answer, std::string_view device_id) {
  if (!answer.is_object()) return false;
  const auto data = answer.find("data");
  return data != answer.end() && json_text(*data, "deviceId") == device_id;
}

std::optional<std::string> reported_name(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  // The key's presence decides, not its value: a "deviceName" that is not a text gives no name,
  // and "device_name" is not tried.
  if (data->contains("deviceName")) return json_text(*data, "deviceName");
  return json_text(*data, "device_name");
}

// `name` is set only when the right device answered; otherwise it stays as the caller passed it.
bool Heartbeat::ask(const std::string& id, const std::string& ip, std::uint16_t port,
                    std::optional<std::string>& name) {
  auto answer =
      options_.call(ip, port, options_.timeout, peer_get_request(kHeartbeatPath, ip, port));
  if (!answer || !answered_by(*answer, id)) return false;
  name = reported_name(*answer);
  return true;
}

void Heartbeat::write_status(const std::string& id, const std::string& ip,
                             std::string_view status) {
  const auto pair = std::make_pair(std::string(status), ip);
  if (const auto it = last_written_.find(id); it != last_written_.end() && it->second == pair) {
    return;
  }
  // A reconcile may have moved the device since this pass copied the list; writing the copy's
  // address would put the old one back. The next pass writes the new one.
  if (live_address(state_, id) != ip) return;
  auto written = state_.db.with(
      [&](db::Connection& db) { return db::update_device_status(db, id, status, ip); });
  // Remembered only after the write succeeded, so a failed one is tried again in the next pass.
  if (written) last_written_[id] = pair;
}

// Updates the list in memory, then the database, then tells the listeners. The results of both
// stores are dropped, so the event goes out either way.
void Heartbeat::take_name(const std::string& id, const std::string& name) {
  (void)state_.bound_devices.with([&](std::vector<Json>& devices) {
    const auto device =
        std::ranges::find_if(devices, [&](const Json& d) { return json_text(d, "id") == id; });
    if (device != devices.end() && device->is_object()) (*device)["name"] = name;
  });
  (void)state_.db.with([&](db::Connection& db) { return db::update_device_name(db, id, name); });
  emit_("device-name-update", Json{{"deviceId", id}, {"name", name}});
}

void Heartbeat::run_pass() {
  // Asking a device can take up to the timeout, so the list is copied and not held during the
  // calls.
  auto copy = state_.bound_devices.with([](const std::vector<Json>& devices) { return devices; });
  if (!copy) return;
  Json statuses = Json::array();
  for (const Json& device : *copy) {
    if (!device.is_object()) continue;
    const std::string id = json_text(device, "id").value_or("");
    const std::string ip = json_text(device, "ip").value_or("");
    if (id.empty() || ip.empty()) continue;

    std::optional<std::string> name;
    const bool answered = ask(id, ip, device_port(device), name);
    // The first sight of an id creates its entry with the default presence.
    Presence& presence = presence_[id];
    presence = next_presence(presence, answered);
    write_status(id, ip, status_text(presence));
    // The comparison is with the copy's name. take_name changes the shared list, so the next pass
    // sees the new name and sends no second event.
    if (answered && name && !name->empty() && *name != json_text(device, "name").value_or("")) {
      take_name(id, *name);
    }
    statuses.push_back(Json{{"deviceId", id}, {"ip", ip}, {"online", presence.online}});
  }
  if (!statuses.empty()) emit_("heartbeat-status-update", statuses);
}

void heartbeat_loop(AppState& state, EmitEvent emit, HeartbeatOptions options,
                    std::chrono::milliseconds interval) {
  Heartbeat heartbeat(state, std::move(emit), std::move(options));
  while (true) {
    // The wait comes first, so the first pass runs one interval after the start. The time of a
    // pass adds to the interval: 10 s and a pass of 3 s make a pass start every 13 s.
    std::this_thread::sleep_for(interval);
    heartbeat.run_pass();
  }
}

}  // namespace ombrelin::discovery
