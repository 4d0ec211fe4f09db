// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "discovery/local_address.h"
#include "discovery/service_hooks.h"

namespace ombrelin::discovery {

struct NetworkMonitorOptions {
  // The longest time between two looks at the own address; a change the system reports is looked
  // at sooner.
  std::chrono::milliseconds poll{10000};
  // How long the system must stay quiet after a change before the address is read.
  std::chrono::milliseconds settle{300};
  AddressFacts facts = system_address_facts();
  // Called whenever the own addresses may have changed, so caches of them can be refreshed.
  std::function<void()> addresses_changed;
};

// Remembers the last own LAN address and tells when another one shows.
class AddressChangeTracker {
 public:
  explicit AddressChangeTracker(std::string initial) : last_(std::move(initial)) {}
  // Logs and emits "network-changed" when `current` differs from the last address.
  bool observe(const std::string& current, const EmitEvent& emit);

 private:
  std::string last_;
};

// What the monitor waits on: true when the system reported a change within the timeout.
using WaitForChange = std::function<bool(std::chrono::milliseconds timeout)>;
using MonitorClock = std::function<std::chrono::steady_clock::time_point()>;

// Waits until the own address is due for a look: once a reported change has stayed quiet for
// `settle`, and `poll` after `last_look` at the latest, however often the link flaps.
void wait_for_next_look(const WaitForChange& wait, const MonitorClock& now,
                        std::chrono::steady_clock::time_point last_look,
                        const NetworkMonitorOptions& options);

// The network monitor's thread body; never returns.
[[noreturn]] void network_monitor_loop(EmitEvent emit, NetworkMonitorOptions options);

}  // namespace ombrelin::discovery
