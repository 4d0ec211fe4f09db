// SPDX-License-Identifier: MIT
#include "app/discovery_services.h"

#include "app/timing_option.h"
#include "discovery/heartbeat.h"
#include "discovery/network_monitor.h"
#include "discovery/reconcile.h"
#include "discovery/udp_discovery.h"
#include "state/task.h"

namespace ombrelin::app {

// Reads the discovery timings from the arguments and starts the four discovery threads with them.
// A timing that is not given keeps its default: "--heartbeat-ms=500" alone leaves the first scan
// at 5000 ms. The threads start one after another, and the first that cannot start ends the
// sequence with its failure, while those already started are detached and are not stopped. All but
// the responder report through the shell, and all but the network monitor work on the shared
// state.
DiscoveryTimings discovery_timings_option(const std::vector<std::string>& args) {
  DiscoveryTimings timings;
  timings.heartbeat = millis_option(args, "--heartbeat-ms=").value_or(timings.heartbeat);
  timings.first_scan = millis_option(args, "--first-scan-ms=").value_or(timings.first_scan);
  timings.network_poll = millis_option(args, "--network-poll-ms=").value_or(timings.network_poll);
  return timings;
}

Status start_discovery_threads(shell::Shell& shell, AppState& state,
                               const DiscoveryTimings& timings,
                               std::function<void()> addresses_changed,
                               discovery::AddressFacts addresses) {
  // The shell and the state live as long as the process, as these threads do.
  const discovery::EmitEvent emit = [&shell](std::string_view event, const Json& payload) {
    (void)shell.emit(event, payload);
  };
  if (auto started = spawn_detached("[qelvo/responder]",
                                    [&state, addresses = std::move(addresses)] {
                                      discovery::discovery_responder(state, addresses);
                                    });
      !started) {
    return started;
  }
  discovery::BackgroundScanOptions scan;
  scan.first_wait = timings.first_scan;
  // `emit` and `scan` are captured by copy, as the locals are gone once this function returns,
  // which may be before the thread first uses them.
  if (auto started = spawn_detached("[BGScan]",
                                    [&state, emit, scan] {
                                      discovery::background_scan_loop(
                                          state, discovery::network_identity_check(state), emit,
                                          scan);
                                    });
      !started) {
    return started;
  }
  // The interval is copied out of `timings`, which is only a reference to the caller's object.
  if (auto started = spawn_detached("[Heartbeat]",
                                    [&state, emit, interval = timings.heartbeat] {
                                      discovery::heartbeat_loop(
                                          state, emit, {discovery::network_peer_call()}, interval);
                                    });
      !started) {
    return started;
  }
  discovery::NetworkMonitorOptions monitor;
  monitor.poll = timings.network_poll;
  monitor.addresses_changed = std::move(addresses_changed);
  // The last start gives the result of the whole function, so success means that all four threads
  // were started.
  return spawn_detached("[NetworkMonitor]",
                        [emit, monitor] { discovery::network_monitor_loop(emit, monitor); });
}

}  // namespace ombrelin::app
