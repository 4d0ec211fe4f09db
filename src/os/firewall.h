// SPDX-License-Identifier: MIT
#pragma once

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

enum class FirewallKind { none, ufw, firewalld };

// firewalld when it runs, else ufw when it is active, else none.
FirewallKind detect_firewall(const CommandRunner& run);

// Whether the active firewall lets TCP `port` in; true when no firewall is active.
bool firewall_allows_port(const CommandRunner& run, FirewallKind kind, int port);

// Asks the firewall to let TCP `port` in, through pkexec so that the desktop asks the user for
// the right; true when every step ended with success (also with no firewall to ask).
bool request_firewall_port(const CommandRunner& run, FirewallKind kind, int port);

}  // namespace ombrelin::os
