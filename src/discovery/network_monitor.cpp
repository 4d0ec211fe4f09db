// SPDX-License-Identifier: MIT
#include "discovery/network_monitor.h"

#include <optional>
#include <thread>

#include "os/address_watch.h"
#include "state/log.h"

namespace ombrelin::discovery {

bool AddressChangeTracker::observe(const std::string& current, const EmitEvent& emit) {
  if (current == last_) return false;
  log_out("[NetworkMonitor] IP changed from " + last_ + " to " + current);
  last_ = current;
  emit("network-changed", Json{{"ip", current}});
  return true;
}

void network_monitor_loop(EmitEvent emit, NetworkMonitorOptions options) {
  AddressChangeTracker tracker(local_lan_ip(options.facts));
  auto watch = os::AddressWatch::open();
  while (true) {
    if (watch) {
      // A renumbering comes as a burst (old address gone, new one added, routes back): look once
      // it has settled rather than report the empty moment in between.
      if (watch->wait_for_change(options.poll)) {
        while (watch->wait_for_change(options.settle)) {
        }
      }
    } else {
      std::this_thread::sleep_for(options.poll);
    }
    if (options.addresses_changed) options.addresses_changed();
    (void)tracker.observe(local_lan_ip(options.facts), emit);
  }
}

}  // namespace ombrelin::discovery
