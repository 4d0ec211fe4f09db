// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/process.h"
#include "state/result.h"

namespace ombrelin::os {

// Runs one program to its end with an argument vector (never a shell string). Injected so that
// tests see the vectors and never touch the machine's firewall.
using CommandRunner = std::function<Result<ProcessOutcome>(const std::vector<std::string>&)>;

// run_process itself.
CommandRunner system_command_runner();

// The program's view of the machine's firewall: the runner of its programs and ufw's settings
// file, which every user may read.
struct FirewallSystem {
  CommandRunner run;
  std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf";
};

enum class FirewallKind { none, ufw, firewalld };

// Found as a normal user sees it, without root: firewalld when `firewall-cmd --state` says it
// runs; else ufw when its settings file enables it and its unit is not stopped; else none.
FirewallKind detect_firewall(const FirewallSystem& system);

// Whether the active firewall lets TCP `port` in; true when no firewall is active. A firewall
// whose rules cannot be read (ufw's need root) counts as not letting it in.
bool firewall_allows_port(const FirewallSystem& system, FirewallKind kind, int port);

// Asks the firewall to let TCP `port` in, through pkexec so that the desktop asks the user for
// the right; true when every step ended with success (also with no firewall to ask).
bool request_firewall_port(const FirewallSystem& system, FirewallKind kind, int port);

}  // namespace ombrelin::os
