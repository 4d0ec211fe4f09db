// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "lab/bridge_client.h"
#include "lab/lab_network.h"
#include "os/process.h"

namespace ombrelin::lab {

// The port every instance's peer service listens on.
inline constexpr std::uint16_t kPeerPort = 38888;

// The program running headless on one lab host, with a home folder of its own.
class Instance {
 public:
  Instance(LabHost host, std::filesystem::path home);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Writes into the program's database before it first starts (the schema is made first), as a
  // device that already has an id, settings and bound devices.
  Status seed(const std::function<Status(db::Connection&)>& write);

  // From now on the program starts with windows on this X display (not headless), with the
  // further environment given.
  void use_display(std::string display,
                   std::vector<std::pair<std::string, std::string>> environment = {});

  // Starts the program with `args` (after "--headless" unless it has a display) and waits until
  // its bridge answers.
  Status start(const std::vector<std::string>& args = {}, std::chrono::milliseconds timeout = 60s);
  // Waits until the running program's bridge answers, as after a restart in place.
  Status wait_until_serving(std::chrono::milliseconds timeout = 60s);
  // Waits until the program's peer service answers a heartbeat on its host's address: the
  // service starts listening a moment after the bridge answers.
  Status wait_until_peer_service_answers(std::chrono::milliseconds timeout = 20s);
  // Launches the program again on the same host and home, from `cwd`, while this one runs, and
  // waits for that launch to end; its exit code.
  Result<int> launch_again(const std::vector<std::string>& args, const std::filesystem::path& cwd);
  // Runs the program once with exactly `args` (nothing added) and waits up to `timeout` for it to
  // end: its exit code, standard output (standard error goes to output()) and how long it ran; a
  // program still running then is killed and fails. It is started straight into the host's
  // namespace, so that the time is the program's own.
  struct Ended {
    int code = -1;
    std::string out;
    std::chrono::milliseconds processor_time{};  // user and system
  };
  Result<Ended> run_to_end(const std::vector<std::string>& args, std::chrono::milliseconds timeout);
  // The exit code once the program has ended within `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 10s);
  // Ends the program with the signal (SIGKILL when it lingers); its exit code.
  int stop(os::StopSignal signal = os::StopSignal::terminate);
  bool running();
  // The running program's process id, -1 when it is not running.
  int pid() const { return process_ ? process_->pid() : -1; }

  BridgeClient& bridge() { return bridge_; }
  const LabHost& host() const { return host_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const;
  std::filesystem::path database() const { return data_dir() / "ombrelin.db"; }
  // The page server's full address once the program has written it (it may come just after the
  // bridge answers); "" when it did not within five seconds.
  std::string page_server_url() const;
  // The first column of the first row `sql` selects from the program's database, which is in WAL
  // mode, so this may look in while it runs: "<none>" when there is no row, "<error: ...>" when
  // the query fails.
  std::string stored(std::string_view sql) const;
  // Everything the program wrote to its standard output and error.
  std::string output() const;

 private:
  std::vector<std::string> command(const std::vector<std::string>& args) const;
  os::SpawnOptions spawn_options() const;

  LabHost host_;
  std::filesystem::path home_;
  BridgeClient bridge_;
  std::optional<os::ChildProcess> process_;
  std::optional<std::string> display_;
  std::vector<std::pair<std::string, std::string>> extra_environment_;
};

}  // namespace ombrelin::lab
