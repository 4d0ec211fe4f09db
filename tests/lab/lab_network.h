// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/result.h"

namespace ombrelin::lab {

// One machine of the lab: a network namespace whose eth0 sits on the lab's switch.
struct LabHost {
  std::string netns;
  std::string ip;
};

// Runs `work` on a thread that has entered the host's network namespace, and waits for it: what
// `work` opens there (sockets) lives on that host.
Status run_on(const LabHost& host, const std::function<void()>& work);

// A private LAN for one test: a network namespace holding a Linux bridge (the switch) and one
// namespace per host, joined to it by a veth pair whose inner end is eth0. Hosts get addresses in
// 10.231.1.0/24 with a broadcast address and a default route inside that /24, so broadcasts stay
// on the lab. Nothing touches the machine's own network namespace. Removed on destruction.
class LabNetwork {
 public:
  // Why lab tests cannot run here (not root or no CAP_NET_ADMIN, no `ip`); nothing when they can.
  static std::optional<std::string> unavailable_reason();

  static Result<std::unique_ptr<LabNetwork>> create(std::size_t hosts);
  ~LabNetwork();
  LabNetwork(const LabNetwork&) = delete;
  LabNetwork& operator=(const LabNetwork&) = delete;

  const LabHost& host(std::size_t index) const { return hosts_.at(index); }
  // Gives the host another address on the lab's /24 (its last octet), as a new lease would.
  Status move_host(std::size_t index, int last_octet);
  std::size_t size() const { return hosts_.size(); }
  // Limits what the host sends to `rate` (tc's notation, "100mbit"), so that a transfer from it
  // takes seconds whatever the machine: what a test must see happen during a transfer then shows.
  Status limit_rate(std::size_t index, const std::string& rate);

 private:
  explicit LabNetwork(std::string prefix) : prefix_(std::move(prefix)) {}
  Status add_switch();
  Status add_host(std::size_t index);
  Status add_namespace(const std::string& name);

  std::string prefix_;
  std::string switch_netns_;
  std::vector<std::string> namespaces_;  // every namespace made, for the teardown
  std::vector<LabHost> hosts_;
};

}  // namespace ombrelin::lab
