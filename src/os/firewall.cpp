// SPDX-License-Identifier: MIT
#include "os/firewall.h"

#include <fstream>
#include <sstream>

namespace ombrelin::os {
namespace {

bool succeeded(const Result<ProcessOutcome>& outcome) {
  return outcome && outcome->exit_code == 0;
}

std::string port_rule(int port) {
  return std::to_string(port) + "/tcp";
}

// A line of `ufw status` such as "38888/tcp   ALLOW   Anywhere" (incoming; "ALLOW OUT" is not).
bool ufw_lists_allowed(const std::string& status, int port) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    std::string action;
    std::string direction;
    if (!(words >> first >> action) || action != "ALLOW") continue;
    if (words >> direction && direction == "OUT") continue;
    if (first == port_rule(port) || first == std::to_string(port)) return true;
  }
  return false;
}

// "ENABLED=yes" in ufw's settings file, as `ufw enable` writes it.
bool ufw_enabled_in(const std::filesystem::path& conf) {
  std::ifstream in(conf);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("ENABLED=")) {
      std::string value = line.substr(8);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
      }
      return value == "yes";
    }
  }
  return false;
}

// A unit that systemd reports stopped has its rules flushed; a machine without systemd (or a
// systemctl that cannot answer) leaves the settings file to decide.
bool ufw_unit_stopped(const CommandRunner& run) {
  const auto state = run({"systemctl", "is-active", "ufw.service"});
  if (!state) return false;
  return state->output.starts_with("inactive") || state->output.starts_with("failed");
}

}  // namespace

CommandRunner system_command_runner() {
  return [](const std::vector<std::string>& argv) { return run_process(argv); };
}

FirewallKind detect_firewall(const FirewallSystem& system) {
  if (succeeded(system.run({"firewall-cmd", "--state"}))) return FirewallKind::firewalld;
  if (ufw_enabled_in(system.ufw_conf) && !ufw_unit_stopped(system.run)) return FirewallKind::ufw;
  return FirewallKind::none;
}

bool firewall_allows_port(const FirewallSystem& system, FirewallKind kind, int port) {
  switch (kind) {
    case FirewallKind::none:
      return true;
    case FirewallKind::firewalld:
      return succeeded(system.run({"firewall-cmd", "--query-port=" + port_rule(port)}));
    case FirewallKind::ufw: {
      // Only root reads ufw's rules; for anyone else the status fails and the rule is unknown.
      const auto status = system.run({"ufw", "status"});
      return succeeded(status) && ufw_lists_allowed(status->output, port);
    }
  }
  return false;
}

bool request_firewall_port(const FirewallSystem& system, FirewallKind kind, int port) {
  switch (kind) {
    case FirewallKind::none:
      return true;
    case FirewallKind::firewalld:
      // The permanent rule survives a reload; the runtime one takes effect now.
      return succeeded(system.run(
                 {"pkexec", "firewall-cmd", "--permanent", "--add-port=" + port_rule(port)})) &&
             succeeded(system.run({"pkexec", "firewall-cmd", "--add-port=" + port_rule(port)}));
    case FirewallKind::ufw:
      return succeeded(system.run({"pkexec", "ufw", "allow", port_rule(port)}));
  }
  return false;
}

}  // namespace ombrelin::os
