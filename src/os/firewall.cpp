// SPDX-License-Identifier: MIT
#include "os/firewall.h"

#include <sstream>

namespace ombrelin::os {
namespace {

bool succeeded(const Result<ProcessOutcome>& outcome) {
  return outcome && outcome->exit_code == 0;
}

std::string port_rule(int port) {
  return std::to_string(port) + "/tcp";
}

// A line of `ufw status` such as "38888/tcp   ALLOW   Anywhere".
bool ufw_lists_allowed(const std::string& status, const std::string& rule) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    std::string action;
    if (words >> first >> action && first == rule && action == "ALLOW") return true;
  }
  return false;
}

}  // namespace

CommandRunner system_command_runner() {
  return [](const std::vector<std::string>& argv) { return run_process(argv); };
}

FirewallKind detect_firewall(const CommandRunner& run) {
  if (succeeded(run({"firewall-cmd", "--state"}))) return FirewallKind::firewalld;
  const auto ufw = run({"ufw", "status"});
  if (succeeded(ufw) && ufw->output.find("Status: active") != std::string::npos) {
    return FirewallKind::ufw;
  }
  return FirewallKind::none;
}

bool firewall_allows_port(const CommandRunner& run, FirewallKind kind, int port) {
  switch (kind) {
    case FirewallKind::none:
      return true;
    case FirewallKind::firewalld:
      return succeeded(run({"firewall-cmd", "--query-port=" + port_rule(port)}));
    case FirewallKind::ufw: {
      const auto status = run({"ufw", "status"});
      return succeeded(status) && ufw_lists_allowed(status->output, port_rule(port));
    }
  }
  return false;
}

bool request_firewall_port(const CommandRunner& run, FirewallKind kind, int port) {
  switch (kind) {
    case FirewallKind::none:
      return true;
    case FirewallKind::firewalld:
      // The permanent rule survives a reload; the runtime one takes effect now.
      return succeeded(run({"pkexec", "firewall-cmd", "--permanent", "--add-port=" + port_rule(port)})) &&
             succeeded(run({"pkexec", "firewall-cmd", "--add-port=" + port_rule(port)}));
    case FirewallKind::ufw:
      return succeeded(run({"pkexec", "ufw", "allow", port_rule(port)}));
  }
  return false;
}

}  // namespace ombrelin::os
