// SPDX-License-Identifier: MIT
#include "discovery/reconcile.h"

#include <algorithm>
#include <set>
#include <thread>

#include "db/device_store.h"
#include "db/settings.h"
#include "discovery/identity_proof.h"
#include "state/log.h"

namespace ombrelin::discovery {
namespace {

// Scans the LAN at intervals and moves bound devices to the address where they now answer. A pass
// announces its scan through events, then compares the devices found with a copy of the bound
// list, matching by id, then address, then name. A match whose address differs must mostly prove
// its identity before it is moved; a move touches the database row, the live list and the windows.
// The loop reads its settings from the database in each round, and a failed scan leaves the bound
// devices as they are.
constexpr std::string_view kUnknownDevice = "Unknown Device";
// Interval bounds in seconds: a stored 0 becomes 5, so the loop cannot spin, and anything above
// 86400 becomes one day.
constexpr std::uint64_t kShortestInterval = 5;
constexpr std::uint64_t kLongestInterval = 24 * 60 * 60;
constexpr std::uint64_t kDefaultInterval = 30;

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The device has proved itself at the new address (or only its port changed), so the live list,
// which the address gate reads, and the windows follow it even when the row cannot be written:
// otherwise the device would be refused at the address it now answers from. The row keeps the
// old address until a later reconcile writes it (after a restart, the device is moved again).
void move_device(AppState& state, const DeviceFields& bound, const DeviceFields& found,
                 const EmitEvent& emit) {
  log_out("[BGScan] " + in_quotes(bound.name) + " IP updated: " + bound.ip + ":" +
          std::to_string(bound.port) + " -> " + found.ip + ":" + std::to_string(found.port));
  const Status stored = state.db.with([&](db::Connection& db) {
    return db::update_device_address(db, bound.id, found.ip, found.port);
  });
  if (!stored) {
    log_err("[BGScan] " + in_quotes(bound.name) + " new address not stored: " + stored.error());
  }
  (void)state.bound_devices.with([&](std::vector<Json>& devices) {
    // Looked up by id in the live list, not by the snapshot's index: the list may have changed
    // while identity checks ran. A device that has gone from it is not added back.
    const auto device = std::ranges::find_if(
        devices, [&](const Json& d) { return json_text(d, "id") == bound.id; });
    if (device != devices.end() && device->is_object()) {
      (*device)["ip"] = found.ip;
      (*device)["port"] = found.port;
    }
  });
  // Sent after the live list has been updated, so a listener that reads the list in response finds
  // the new address.
  emit("device-ip-update", Json{{"deviceId", bound.id}, {"ip", found.ip}, {"port", found.port}});
}

enum class Pass { by_id, by_address_or_name };

void reconcile_one(AppState& state, const std::vector<Json>& snapshot, const Json& item,
                   const IdentityCheck& proves, const EmitEvent& emit, Pass pass,
                   std::set<std::string>& challenged) {
  if (!item.is_object()) return;
  const DeviceFields found = device_fields(item);
  if (found.id.empty() || found.ip.empty()) return;
  const auto match = match_bound_device(snapshot, found);
  // Each found item is seen in both passes, and this test lets it through in just one: id matches
  // in the first, address and name matches in the second.
  if (!match || (match->rule == MatchRule::id) != (pass == Pass::by_id)) return;
  const DeviceFields bound = device_fields(snapshot[match->index]);
  switch (address_change(bound, found, match->rule)) {
    case AddressChange::none:
      return;
    case AddressChange::after_proof:
      // Anyone can answer a scan in a bound device's name, from as many made-up addresses as it
      // likes; each challenge may take seconds. One challenge per bound device and reconcile.
      if (!challenged.insert(bound.id).second) return;
      // The device's id is already in `challenged` here, so a failed check uses up its one
      // challenge too, and later claims in this reconcile are dropped without a network call.
      if (!proves(bound.id, found.ip, found.port)) {
        log_out("[BGScan] " + in_quotes(bound.name) + " keeps IP " + bound.ip + " (rejected " +
                found.ip + ")");
        return;
      }
      break;
    case AddressChange::without_proof:
      break;
  }
  move_device(state, bound, found, emit);
}

}  // namespace

// The returned function refers to `state`, which must therefore outlive it.
IdentityCheck network_identity_check(AppState& state) {
  return [&state](std::string_view id, std::string_view ip, std::uint16_t port) {
    return check_peer_before_ip_change(state, id, ip, port, network_peer_call());
  };
}

// Each rule goes through the whole list before the next is tried, so an id match at the end wins
// over an address match at the front. Within one rule the first device in the list is taken.
std::optional<BoundMatch> match_bound_device(const std::vector<Json>& bound,
                                             const DeviceFields& found) {
  const auto first = [&](auto&& test) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < bound.size(); ++i) {
      if (test(device_fields(bound[i]))) return i;
    }
    return std::nullopt;
  };
  if (auto i = first([&](const DeviceFields& b) { return b.id == found.id; })) {
    return BoundMatch{*i, MatchRule::id};
  }
  if (auto i = first([&](const DeviceFields& b) { return !b.ip.empty() && b.ip == found.ip; })) {
    return BoundMatch{*i, MatchRule::address};
  }
  // Empty names and the placeholder are left out, since unrelated devices may share them and would
  // be taken for one another.
  if (auto i = first([&](const DeviceFields& b) {
        return !b.name.empty() && b.name != kUnknownDevice && b.name == found.name;
      })) {
    return BoundMatch{*i, MatchRule::name};
  }
  return std::nullopt;
}

AddressChange address_change(const DeviceFields& bound, const DeviceFields& found, MatchRule rule) {
  if (bound.ip == found.ip && bound.port == found.port) return AddressChange::none;
  if (bound.ip == found.ip && rule == MatchRule::id) return AddressChange::without_proof;
  return AddressChange::after_proof;
}

void reconcile_bound_devices(AppState& state, std::string_view label,
                             const std::vector<Json>& discovered, const IdentityCheck& proves,
                             const EmitEvent& emit) {
  const std::string tag = "[" + std::string(label) + "]";
  // A setting that cannot be read counts as switched on.
  const bool auto_update =
      state.db.with([](db::Connection& db) { return db::auto_update_device_ip_enabled(db); })
          .value_or(true);
  // Works on a copy so that the list is not locked during identity checks, which may take seconds.
  // `move_device` locks the list itself. Moves made in this reconcile do not show in the copy, so
  // later items are still compared with the old addresses.
  auto snapshot = state.bound_devices.with([](const std::vector<Json>& d) { return d; });
  if (!snapshot) {
    log_err(tag + " reconcile skipped: bound_devices mutex poisoned");
    return;
  }
  log_out(tag + " reconcile: discovered=" + std::to_string(discovered.size()) + ", bound=" +
          std::to_string(snapshot->size()) + ", autoUpdateIp=" + (auto_update ? "true" : "false"));
  if (!auto_update || snapshot->empty()) return;
  // Devices that answer with a bound id go first, so claims by address or name cannot use up a
  // bound device's one challenge before the device itself is heard.
  std::set<std::string> challenged;
  for (const Pass pass : {Pass::by_id, Pass::by_address_or_name}) {
    for (const Json& item : discovered) {
      reconcile_one(state, *snapshot, item, proves, emit, pass, challenged);
    }
  }
}

std::chrono::seconds clamp_discovery_interval(std::uint64_t seconds) {
  return std::chrono::seconds(std::clamp(seconds, kShortestInterval, kLongestInterval));
}

Result<std::vector<Json>> announced_scan(AppState& state, const EmitEvent& emit,
                                         const ScanOptions& options) {
  emit("scan-start", nullptr);
  auto found = scan_lan(
      state,
      [&](std::uint32_t probed, std::uint32_t total) {
        emit("scan-progress", Json{{"probed", probed}, {"total", total}});
      },
      options);
  // Sent after a failed scan as well, with an empty device list, so every "scan-start" is followed
  // by its end when the scan returns. The failure itself goes to the caller.
  emit("scan-end", Json{{"devices", found ? Json(*found) : Json::array()}});
  return found;
}

void background_scan_pass(AppState& state, const IdentityCheck& proves, const EmitEvent& emit,
                          const ScanOptions& options) {
  auto found = announced_scan(state, emit, options);
  if (!found) {
    log_err("[BGScan] scan_lan failed: " + found.error());
    return;
  }
  reconcile_bound_devices(state, "BGScan", *found, proves, emit);
}

void background_scan_loop(AppState& state, IdentityCheck proves, EmitEvent emit,
                          BackgroundScanOptions options) {
  std::this_thread::sleep_for(options.first_wait);
  while (true) {
    const bool enabled =
        state.db.with([](db::Connection& db) { return db::auto_discovery_enabled(db); })
            .value_or(true);
    // Read even when discovery is off, because the loop still sleeps for this interval before it
    // looks at the switch again.
    const std::uint64_t seconds =
        state.db.with([](db::Connection& db) { return db::discovery_interval_seconds(db); })
            .value_or(kDefaultInterval);
    if (enabled) background_scan_pass(state, proves, emit, options.scan);
    // The sleep starts after the pass has ended, so with an interval of 30 and a scan of 10
    // seconds, passes begin about 40 seconds apart. A changed setting takes effect once the
    // current sleep is over.
    std::this_thread::sleep_for(clamp_discovery_interval(seconds));
  }
}

}  // namespace ombrelin::discovery
