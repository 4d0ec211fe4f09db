// SPDX-License-Identifier: MIT
#include "lab/lab_network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/process.h"

namespace ombrelin::lab {
namespace {

// Builds and removes a private LAN by running the `ip` tool, and lets a caller's work run inside
// one of its hosts. Creation clears leftovers of dead runs, then makes the switch, then the hosts,
// because each host's port is placed in the switch's namespace and attached to its bridge. The
// first failing command stops the build, and its failure travels up as a Status. Namespaces are
// recorded as soon as they exist, so the destructor also removes a half-built lab.
constexpr std::string_view kNamePrefix = "ombrelin-lab-";
constexpr std::string_view kSubnet = "10.231.1.";
constexpr int kFirstHostOctet = 10;
constexpr std::string_view kGateway = "10.231.1.1";
constexpr int kCapNetAdmin = 12;

Status ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = os::run_process(argv);
  if (!ran) return ran.failure();
  if (ran->exit_code != 0) {
    std::string command;
    for (const auto& arg : argv)
      command += arg + " ";
    return fail("failed: " + command);
  }
  return {};
}

// Looks at the effective capability mask, not the user id, so root without this capability counts
// as unable.
bool has_net_admin() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("CapEff:")) continue;
    // The 7 skipped characters are "CapEff:"; the extraction itself skips the tab after it. A mask
    // of 1000 (hex) has bit 12 set, so the shift leaves 1.
    std::istringstream hex(line.substr(7));
    unsigned long long caps = 0;
    hex >> std::hex >> caps;
    return (caps >> kCapNetAdmin) & 1U;
  }
  return false;
}

// Namespaces left by a lab run whose process has gone (it crashed before its teardown).
void remove_abandoned_namespaces() {
  auto listed = os::run_process({"ip", "netns", "list"});
  if (!listed) return;
  std::istringstream lines(listed->output);
  std::string line;
  while (std::getline(lines, line)) {
    // A line may read "name (id: 0)"; only the part before the space is the name.
    const std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kNamePrefix)) continue;
    // "ombrelin-lab-4321-0-h1" leaves "4321-0-h1", hence pid "4321". Namespaces of a running
    // process stay, including those of another lab in this one.
    const std::string rest = name.substr(kNamePrefix.size());
    const std::string pid = rest.substr(0, rest.find('-'));
    if (pid.empty() || std::filesystem::exists("/proc/" + pid)) continue;
    (void)ip({"netns", "del", name});
  }
}

std::string next_prefix() {
  // The pid separates processes and the counter separates labs within one: process 4321 gets
  // "ombrelin-lab-4321-0-", then "ombrelin-lab-4321-1-".
  static std::atomic<int> counter{0};
  return std::string(kNamePrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
         "-";
}

}  // namespace

Status run_on(const LabHost& host, const std::function<void()>& work) {
  Status entered;
  // setns moves only the calling thread, so the caller keeps its own network. An exception leaving
  // `work` would end the process, since nothing catches it on this thread.
  std::thread thread([&] {
    const std::string path = "/run/netns/" + host.netns;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      entered = fail("cannot enter " + path);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    work();
  });
  // The join makes it sound to read `entered` without a lock and to capture by reference.
  thread.join();
  return entered;
}

std::optional<std::string> LabNetwork::unavailable_reason() {
  if (!has_net_admin()) return "lab tests need root (CAP_NET_ADMIN) to create network namespaces";
  auto version = os::run_process({"ip", "-V"});
  if (!version || version->exit_code != 0) return "lab tests need the `ip` tool (iproute2)";
  return std::nullopt;
}

Result<std::unique_ptr<LabNetwork>> LabNetwork::create(std::size_t hosts) {
  remove_abandoned_namespaces();
  // The constructor is private, out of reach of make_unique. From here on, an early return
  // destroys `network` and so deletes what was made.
  std::unique_ptr<LabNetwork> network(new LabNetwork(next_prefix()));
  if (auto made = network->add_switch(); !made) return made.failure();
  for (std::size_t i = 0; i < hosts; ++i) {
    if (auto made = network->add_host(i); !made) return made.failure();
  }
  return network;
}

LabNetwork::~LabNetwork() {
  // Newest first, so the hosts go before the switch. Failures are dropped because a destructor
  // cannot return them.
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
    (void)ip({"netns", "del", *it});
  }
}

Status LabNetwork::add_namespace(const std::string& name) {
  if (auto added = ip({"netns", "add", name}); !added) return added;
  // Recorded before the loopback step, so that a failure there still leaves the name for the
  // teardown.
  namespaces_.push_back(name);
  return ip({"-n", name, "link", "set", "lo", "up"});
}

Status LabNetwork::add_switch() {
  switch_netns_ = prefix_ + "switch";
  if (auto made = add_namespace(switch_netns_); !made) return made;
  if (auto made = ip({"-n", switch_netns_, "link", "add", "br0", "type", "bridge"}); !made) {
    return made;
  }
  return ip({"-n", switch_netns_, "link", "set", "br0", "up"});
}

Status LabNetwork::add_host(std::size_t index) {
  const std::string netns = prefix_ + "h" + std::to_string(index);
  const std::string port = "port" + std::to_string(index);
  const std::string address =
      std::string(kSubnet) + std::to_string(kFirstHostOctet + static_cast<int>(index));
  if (auto made = add_namespace(netns); !made) return made;
  // The order matters: the pair must exist before its ends are configured, and the route needs
  // eth0 up with an address that reaches the gateway. "brd +" derives the broadcast address,
  // 10.231.1.255.
  const std::vector<std::vector<std::string>> steps = {
      {"-n", netns, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns",
       switch_netns_},
      {"-n", switch_netns_, "link", "set", port, "master", "br0"},
      {"-n", switch_netns_, "link", "set", port, "up"},
      {"-n", netns, "addr", "add", address + "/24", "brd", "+", "dev", "eth0"},
      {"-n", netns, "link", "set", "eth0", "up"},
      {"-n", netns, "route", "add", "default", "via", std::string(kGateway)},
  };
  for (const auto& step : steps) {
    if (auto done = ip(step); !done) return done;
  }
  // Added only once fully set up; create goes through the indexes in order, so position and index
  // agree.
  hosts_.push_back(LabHost{netns, address});
  return {};
}

// "replace" lets a second call change the rate; an index beyond the hosts throws from at().
Status LabNetwork::limit_rate(std::size_t index, const std::string& rate) {
  // A token bucket on eth0's way out: a small burst, and a queue of 100 ms at that rate.
  auto ran = os::run_process({"tc", "-n", hosts_.at(index).netns, "qdisc", "replace", "dev", "eth0",
                              "root", "tbf", "rate", rate, "burst", "64kb", "latency", "100ms"});
  if (!ran) return ran.failure();
  if (ran->exit_code != 0) return fail("tc could not limit eth0: " + ran->output);
  return {};
}

Status LabNetwork::move_host(std::size_t index, int last_octet) {
  LabHost& host = hosts_.at(index);
  const std::string address = std::string(kSubnet) + std::to_string(last_octet);
  // The old address goes first: removing a primary address would take its secondaries along.
  const std::vector<std::vector<std::string>> steps = {
      {"-n", host.netns, "addr", "del", host.ip + "/24", "dev", "eth0"},
      {"-n", host.netns, "addr", "add", address + "/24", "brd", "+", "dev", "eth0"},
      {"-n", host.netns, "route", "replace", "default", "via", std::string(kGateway)},
  };
  for (const auto& step : steps) {
    if (auto done = ip(step); !done) return done;
  }
  // Updated only after all steps succeed; references obtained from host() then show the new
  // address.
  host.ip = address;
  return {};
}

}  // namespace ombrelin::lab
