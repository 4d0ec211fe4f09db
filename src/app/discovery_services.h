// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "discovery/local_address.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "state/result.h"

namespace ombrelin::app {

// How often the discovery threads act. Lab tests shorten them with "--heartbeat-ms=N",
// "--first-scan-ms=N" and "--network-poll-ms=N" (1 to 600000 each).
struct DiscoveryTimings {
  std::chrono::milliseconds heartbeat{2000};
  std::chrono::milliseconds first_scan{5000};
  std::chrono::milliseconds network_poll{10000};
};
DiscoveryTimings discovery_timings_option(const std::vector<std::string>& args);

// The discovery responder, the background scan, the heartbeat and the network monitor, in that
// order. `addresses_changed` runs whenever the own addresses may have changed; the responder
// answers with `addresses` (the peer service's kept facts).
Status start_discovery_threads(shell::Shell& shell, AppState& state,
                               const DiscoveryTimings& timings,
                               std::function<void()> addresses_changed = {},
                               discovery::AddressFacts addresses =
                                   discovery::system_address_facts());

}  // namespace ombrelin::app
