// SPDX-License-Identifier: MIT
#include "app/callbacks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "ipc/one_way_channels.h"
#include "state/app_state.h"
#include "state/log.h"
#include "state/task.h"

namespace ombrelin::app {
namespace fs = std::filesystem;
namespace {

// Turns later launches, menu choices, window closes and exit requests into actions on the shell.
// Quitting with a "main" window takes a round trip: the handler brings the window forward, and a
// separate thread then emits "confirm-quit-request" to the pages. on_run_event holds back every
// exit request until QUITTING is set, so the answer to that question has to set it. Without a
// "main" window nobody can be asked, and the handlers request the exit directly.
constexpr std::string_view kMainWindow = "main";
constexpr auto kQuitConfirmationDelay = std::chrono::milliseconds(150);

void show_and_focus_main(shell::Shell& shell) {
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

// request_quit_confirmation sleeps before it emits, so it gets a thread of its own and the calling
// handler returns at once. The thread keeps a reference to the shell, which must outlive it. If
// the thread cannot start, the process ends here with code 101, running no destructors or exit
// handlers.
void start_quit_confirmation(shell::Shell& shell) {
  const Status started = spawn_detached("[App]", [&shell] { request_quit_confirmation(shell); });
  if (!started) {
    log_err("failed to spawn thread: " + started.error());
    std::_Exit(101);
  }
}

bool is_flag_or_empty(std::string_view arg) {
  return arg.empty() || arg.starts_with('-');
}

// The shorter, normal form of a path when it names the same file.
fs::path tidy(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  std::error_code error;
  // Removing ".." by text alone can change the file meant: if /a/link points to /b/c, then
  // /a/link/../x is /b/x, but its normal form is /a/x. The short form is used only when the file
  // system confirms that both are the same file.
  if (normal != path && fs::equivalent(normal, path, error) && !error) return normal;
  return path;
}

void escape_into(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char code[16];
          std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(c));
          out += code;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string list_notation(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    escape_into(out, args[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::vector<std::string> second_instance_files(const std::vector<std::string>& args,
                                               const fs::path& cwd) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_flag_or_empty(args[i])) continue;
    fs::path path(args[i]);
    if (path.is_relative()) {
      // Without an absolute working directory the path would be looked up from this process's own
      // directory and could name a different file, so it is dropped.
      if (!cwd.is_absolute()) continue;
      path = cwd / path;
    }
    std::error_code error;
    if (fs::exists(path, error) && !error) files.push_back(tidy(path).string());
  }
  return files;
}

void on_second_instance(shell::Shell& shell, const std::vector<std::string>& args,
                        const std::string& cwd) {
  log_out("New instance launched with args: " + list_notation(args) + ", cwd: " + cwd);
  const std::vector<std::string> files = second_instance_files(args, cwd);
  if (!shell.has_window(kMainWindow)) return;
  show_and_focus_main(shell);
  if (!files.empty()) (void)ipc::emit_external_file_share(shell, files);
}

void on_menu_event(shell::Shell& shell, std::string_view menu_id) {
  if (menu_id != "custom_quit") return;
  if (shell.has_window(kMainWindow)) {
    show_and_focus_main(shell);
    start_quit_confirmation(shell);
  } else {
    (void)shell.request_exit(0);
  }
}

void on_window_event(shell::Shell& shell, std::string_view window,
                     shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  if (window != kMainWindow && window != "about") return;
  event.prevent_close();
  (void)shell.hide_window(window);
}

void on_run_event(shell::Shell& shell, shell::ExitRequest& request) {
  if (QUITTING) return;
  request.prevent_exit();
  if (shell.has_window(kMainWindow)) {
    show_and_focus_main(shell);
    start_quit_confirmation(shell);
  } else {
    // Set before the exit is requested, so that if the request comes back to this handler it
    // passes the check at the top instead of being held back again.
    QUITTING = true;
    (void)shell.request_exit(0);
  }
}

void request_quit_confirmation(shell::Shell& shell) {
  std::this_thread::sleep_for(kQuitConfirmationDelay);
  (void)shell.emit("confirm-quit-request", nullptr);
}

}  // namespace ombrelin::app
