// SPDX-License-Identifier: MIT
#include "state/app_state.h"

namespace ombrelin {

// Fills the shared state at start-up and later swaps in a new list of bound devices, each time
// deriving the id set from that same list through device_ids_of, so that devices and ids match.
AppState::AppState(std::string own_device_id, db::Connection connection,
                   std::string own_device_name, std::vector<Json> devices,
                   bool insecure_data_allowed)
    : device_id(std::move(own_device_id)),
      db(std::move(connection)),
      device_name(std::move(own_device_name)),
      bound_devices(devices),
      bound_device_ids(device_ids_of(devices)),
      allow_insecure_data(insecure_data_allowed) {}

std::set<std::string> device_ids_of(const std::vector<Json>& devices) {
  std::set<std::string> ids;
  for (const Json& device : devices) {
    if (auto id = json_text(device, "id")) ids.insert(std::move(*id));
  }
  return ids;
}

Status replace_bound_devices(AppState& state, std::vector<Json> devices) {
  // Taken before the list is moved away; if the list's lock is poisoned, ids and grants stay as
  // they were.
  std::set<std::string> ids = device_ids_of(devices);
  if (auto replaced = state.bound_devices.with([&](auto& list) { list = std::move(devices); });
      !replaced) {
    return replaced;
  }
  end_f2f_grants_of(state, ids);
  return state.bound_device_ids.with([&](auto& set) { set = std::move(ids); });
}

void end_f2f_grants_of(AppState& state, const std::set<std::string>& device_ids) {
  (void)state.f2f_grants.with([&](std::map<std::string, F2fGrant>& grants) {
    // Matches on the grant's device id, not on the map key, so several grants of one device all
    // go.
    std::erase_if(grants, [&](const auto& entry) {
      return device_ids.contains(entry.second.device_id);
    });
  });
}

}  // namespace ombrelin
