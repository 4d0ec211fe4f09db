// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/lan_scan.h"
#include "discovery/service_hooks.h"
#include "state/app_state.h"
#include "state/json.h"

namespace ombrelin::discovery {

// Whether whoever answers at address:port proved to hold the session key of the bound device
// with that id.
using IdentityCheck =
    std::function<bool(std::string_view device_id, std::string_view ip, std::uint16_t port)>;

// The identity proof over the network, as the reconcile asks it of a device at a new address.
IdentityCheck network_identity_check(AppState& state);

enum class MatchRule { id, address, name };

struct BoundMatch {
  std::size_t index = 0;  // in the bound list
  MatchRule rule = MatchRule::id;
};

// The bound device a discovered one stands for: by id, else by a non-empty address, else by a
// real name ("Unknown Device" never matches).
std::optional<BoundMatch> match_bound_device(const std::vector<Json>& bound,
                                             const DeviceFields& found);

// What the reconcile does with one discovered device against its bound match.
enum class AddressChange { none, without_proof, after_proof };
// The same address and port: nothing. Only the port changed, for a device matched by its id: no
// proof needed. Anything else moves the device only after it proved itself there.
AddressChange address_change(const DeviceFields& bound, const DeviceFields& found, MatchRule rule);

// Moves bound devices found at new addresses, after the proof: the stored row, the live list and
// the windows ("device-ip-update"); a row that cannot be written does not hold the other two
// back. Each bound device is challenged at most once per call, so answers in its name cannot
// stretch a reconcile.
void reconcile_bound_devices(AppState& state, std::string_view label,
                             const std::vector<Json>& discovered, const IdentityCheck& proves,
                             const EmitEvent& emit);

// Seconds between background scans: the setting, kept within 5 s and one day.
std::chrono::seconds clamp_discovery_interval(std::uint64_t seconds);

struct BackgroundScanOptions {
  std::chrono::milliseconds first_wait{5000};
  ScanOptions scan;
};

// A scan the windows hear of: "scan-start", "scan-progress" as hosts are probed, and "scan-end"
// with the devices found (none when the scan failed).
Result<std::vector<Json>> announced_scan(AppState& state, const EmitEvent& emit,
                                         const ScanOptions& options);

// One pass of the background scan: an announced scan, then the reconcile of what it found.
void background_scan_pass(AppState& state, const IdentityCheck& proves, const EmitEvent& emit,
                          const ScanOptions& options);

// The background-scan service thread's body; never returns.
[[noreturn]] void background_scan_loop(AppState& state, IdentityCheck proves, EmitEvent emit,
                                       BackgroundScanOptions options);

}  // namespace ombrelin::discovery
