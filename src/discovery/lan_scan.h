// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/service_hooks.h"
#include "discovery/udp_discovery.h"
#include "os/network_interfaces.h"
#include "os/tcp_prober.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::discovery {

using Interfaces = std::vector<os::NetworkInterface>;

// What one scan uses; tests shorten the windows and point it at loopback ports.
struct ScanOptions {
  std::function<Result<Interfaces>()> interfaces = os::list_network_interfaces;
  std::uint16_t service_port = 38888;
  std::uint16_t discovery_port = kDiscoveryPort;
  std::chrono::milliseconds udp_window{2000};
  std::chrono::milliseconds second_burst_after{400};
  std::chrono::milliseconds udp_receive_timeout{100};
  os::ProbeLimits probe_limits;
};

// Hosts probed so far (any outcome) and how many there are, after each host.
using ScanProgress = std::function<void(std::uint32_t probed, std::uint32_t total)>;

// The broadcast addresses of the usable interfaces, each once, and always 255.255.255.255.
std::vector<std::string> udp_targets(const Interfaces& interfaces);

// Every host of the private (RFC 1918) networks of the usable interfaces, each once: within the
// interface's own subnet and never more than its /24, without the network, broadcast and own
// addresses. Public and oversized networks are not swept.
std::vector<std::string> probe_hosts(const Interfaces& interfaces);

// The device of a discovery reply as a scan item; nothing for a reply that is not one, or that
// carries the own id.
std::optional<Json> item_from_udp_reply(std::string_view bytes, std::string_view source_ip,
                                        std::string_view own_id);
// The device of an information answer as a scan item; nothing unless it is a named device of this
// program other than the own one.
std::optional<Json> item_from_probe_answer(const Json& answer, std::string_view host,
                                           std::string_view own_id);

// The devices that answered a scan's datagrams: the first reply of each id wins, with its source
// address. A hostile host could answer with endless made-up ids, where a real one has one id per
// address: at most a few items per source address and a bounded number in all are kept.
class UdpReplies {
 public:
  static constexpr std::size_t kPerSource = 4;
  static constexpr std::size_t kInAll = 1024;

  void take(std::string_view bytes, std::string_view source_ip, std::string_view own_id);
  std::vector<Json> items() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Json> items_;
  std::map<std::string, std::size_t, std::less<>> per_source_;
};

// The body of a raw HTTP response as JSON, whatever its status; an error text when it is not.
Result<Json> response_body_json(std::string_view raw);

// One list, one item per device: the UDP items first, then the probe items that match none.
std::vector<Json> merge_scan_results(std::vector<Json> udp_items,
                                     const std::vector<Json>& probe_items, std::string_view own_id);

// Finds the devices of this program on the local networks, by UDP discovery and by asking every
// host for its device information at once. Blocks for about the UDP window. Fails only when its
// UDP socket cannot be set up or a thread cannot be started.
Result<std::vector<Json>> scan_lan(AppState& state, const ScanProgress& progress,
                                   const ScanOptions& options = {});

}  // namespace ombrelin::discovery
