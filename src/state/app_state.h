// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "state/guarded.h"
#include "state/json.h"

namespace ombrelin {

// A face-to-face grant: lets the device that obtained it send here for a while without binding.
struct F2fGrant {
  std::string token;
  std::string device_id;
  std::string ip;
  std::int64_t expires_at = 0;
};

// A browser's download request of a share that needs the owner's approval.
struct ShareApproval {
  std::string request_id;
  std::string share_id;
  std::string file_name;
  std::string requester_ip;
  std::string user_agent;
  std::string status;  // "pending", "approved" or "rejected"
  std::optional<std::string> download_token;
  std::uint64_t file_size = 0;
  std::uint64_t expires_at = 0;
};

// The run-time state shared by the commands, the service threads and the peer service. Built once
// at start-up; every mutable field has its own lock, and where two are held together `db` is
// taken first.
struct AppState {
  AppState(std::string own_device_id, db::Connection connection, std::string own_device_name,
           std::vector<Json> devices, bool insecure_data_allowed);

  const std::string device_id;
  Guarded<db::Connection> db;
  SharedGuarded<std::string> device_name;
  Guarded<std::vector<Json>> bound_devices;
  Guarded<std::set<std::string>> bound_device_ids;
  Guarded<std::vector<ShareApproval>> share_approvals;
  Guarded<std::map<std::string, F2fGrant>> f2f_grants;
  Guarded<bool> allow_insecure_data;
  std::atomic<bool> f2f_active{false};
  // The stealth switch as stored, kept in step by every writer of its settings
  // (db::note_setting_written), so that the device information never reads the database:
  // 1 on, 0 off, -1 not read yet.
  std::atomic<int> stealth_mode{-1};
};

// The "id" texts of the device objects that have one.
std::set<std::string> device_ids_of(const std::vector<Json>& devices);

// Replaces the bound devices and rebuilds their ids, taking the two locks one after the other;
// then ends the face-to-face grants of every bound id.
Status replace_bound_devices(AppState& state, std::vector<Json> devices);

// Ends every face-to-face grant issued under one of these device ids: once a device is bound, a
// grant under its id would let the grant's holder pass for it.
void end_f2f_grants_of(AppState& state, const std::set<std::string>& device_ids);

// Process-wide values that live beside AppState.
// Command-line files kept until the web UI reports that it is ready.
inline Guarded<std::vector<std::string>> PENDING_EXTERNAL_FILES;
// Set once a real quit was asked for; the next exit request is then let through.
inline std::atomic<bool> QUITTING{false};

}  // namespace ombrelin
