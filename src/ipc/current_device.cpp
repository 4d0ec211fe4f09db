// SPDX-License-Identifier: MIT
#include "ipc/current_device.h"

#include "config/build_config.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "state/clock.h"

namespace ombrelin::ipc {
namespace {

// The name as stored, unless it is empty or one of the pages' default names (compared as they
// stand, without trimming).
std::string announced_name(const std::optional<std::string>& stored,
                           const std::string& computer_name) {
  // The match is exact: "My Device" gives the computer name, while "My Device " with a trailing
  // blank is announced as stored.
  if (!stored || stored->empty() || *stored == "我的电脑" || *stored == "My Device") {
    return computer_name;
  }
  return *stored;
}

}  // namespace

// The database is held for the one setting only; the computer name and the addresses are gathered
// after it is free again. A failed read ends the call, but a setting that was never stored is no
// failure: the result then holds an empty optional and announced_name falls back.
Result<Json> current_device_info(AppState& state, const discovery::AddressFacts& facts) {
  auto stored = state.db.with([](db::Connection& db) { return db::get_setting(db, "deviceName"); });
  if (!stored) return stored.failure();
  const std::string computer_name = discovery::computer_name();
  const discovery::DeviceFacts& device = *discovery::DEVICE_FACTS;
  // "defaultName" stays the computer name even when the user has stored another, which appears
  // under "name" alone.
  return Json{
      {"defaultName", computer_name},
      {"id", state.device_id},
      {"ip", discovery::local_lan_ip(facts)},
      {"ips", discovery::ranked_lan_ips(facts)},
      {"lastSeen", now_millis()},
      {"model", device.model},
      {"name", announced_name(*stored, computer_name)},
      {"platform", device.os},
      {"port", discovery::kServicePort},
      {"status", "online"},
      {"type", device.device_type},
      {"version", build::kAppVersion},
  };
}

}  // namespace ombrelin::ipc
