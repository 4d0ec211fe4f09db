// SPDX-License-Identifier: MIT
// A program that resets its database after its shell's loop has ended, so that the shell refuses
// the restart request and the process must start itself again. Run with a database path; prints
// "restarted" from the new run, or "returned: ..." when the reset came back instead.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "db/connection.h"
#include "db/schema.h"
#include "ipc/dispatch.h"
#include "shell/headless/headless_shell.h"
#include "state/app_state.h"

using namespace ombrelin;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == "--restarted") {
    std::cout << "restarted" << std::endl;
    return 0;
  }
  if (args.size() != 2) return 2;
  auto db = db::Connection::open(args[1]);
  if (!db || !db::init_schema(*db)) return 2;

  shell::WindowOptions main_window;
  main_window.label = "main";
  shell::HeadlessShellConfig config;
  config.windows = {main_window};
  shell::HeadlessShell shell(std::move(config), {});
  shell.manage(std::make_shared<AppState>("device-probe", std::move(*db), "Probe",
                                          std::vector<Json>{}, false));
  shell.manage(app::process_restart({args[0], "--restarted"}));
  (void)shell.request_exit(0);
  (void)shell.run();

  auto reply = ipc::ipc_invoke(shell, "main", *shell.state<AppState>(), "reset-all-data", {});
  std::cout << "returned: " << (reply ? reply->dump() : reply.error()) << std::endl;
  return 3;
}
