// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "shell/headless/event_queue.h"
#include "shell/shell.h"
#include "state/result.h"

namespace ombrelin::shell {

// What the bridge needs of the shell behind it.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Hands a command to the program; the reply comes once, from any thread.
  virtual void call_command(CommandCall call, CommandReply reply) = 0;
  // Every event emitted from now on, until the queue is closed or dropped.
  virtual std::shared_ptr<EventQueue> subscribe_events() = 0;
  virtual std::vector<WindowSnapshot> window_list() = 0;
  // Raises an exit request as the platform does when something asks the application to end.
  virtual Status raise_exit_request() = 0;
  // Queues answers for the next dialogs a page opens, one each, in order.
  virtual Status queue_dialog_answers(const Json& answers) {
    (void)answers;
    return fail("no dialogs are answered here");
  }
  // The shell's own clipboard, for tests: {"text": T}, {"files": [PATH...]}, {"image": a PNG data
  // URL} or {} when empty; putting one of these replaces what it holds.
  virtual Result<Json> clipboard_content() { return fail("the clipboard is the desktop's here"); }
  virtual Status put_on_clipboard(const Json& content) {
    (void)content;
    return fail("the clipboard is the desktop's here");
  }
};

// The local bridge of the headless shell: HTTP/1.1 on a Unix-domain socket private to the user,
// one request per connection.
//   POST /invoke, POST /send   {"channel": NAME, "args": [...]}  ->  {"ok": REPLY} | {"error":
//   TEXT} GET  /events               Server-Sent Events, one `data: {"event":..,"payload":..}` each
//   GET  /windows              the window records
//   POST /shell/exit-request   an exit request from the platform
//   POST /shell/dialog-answers [ANSWER, ...]: what the next dialogs answer, in order
//   GET  /shell/clipboard      the shell's own clipboard, POST /shell/clipboard CONTENT puts it
// The header X-Window-Label names the calling window ("main" when absent).
class Bridge {
 public:
  static Result<std::unique_ptr<Bridge>> start(BridgeHost& host,
                                               const std::filesystem::path& socket_path);
  virtual ~Bridge() = default;
  // Stops accepting, ends open connections and removes the socket file.
  virtual void stop() = 0;
};

// What every shell does before its event loop: opens the configured windows (one that cannot open
// is logged and skipped), runs the program's setup, then starts the bridge when a socket is
// configured. A failure of the setup or the bridge ends start-up with that reason.
Result<std::unique_ptr<Bridge>> start_shell(
    Shell& shell, BridgeHost& host, const std::vector<WindowOptions>& windows,
    const ShellHandlers& handlers, const std::optional<std::filesystem::path>& bridge_socket);

}  // namespace ombrelin::shell
