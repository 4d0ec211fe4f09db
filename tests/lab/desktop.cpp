// SPDX-License-Identifier: MIT
#include "lab/desktop.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ombrelin::lab {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Both ends count, so there are 240 - 140 + 1 = 101 numbers to try.
constexpr int kFirstDisplay = 140;
constexpr int kLastDisplay = 240;
// The display server and window manager start slowly on a busy machine: patience, not a limit.
constexpr auto kStartPatience = 30s;
constexpr int kWindowManagerAttempts = 3;

// `command -v` is built into the shell, hence the `sh -c`; it exits with 0 only when it finds the
// program.
bool on_path(const std::string& program) {
  auto found = os::run_process({"sh", "-c", "command -v " + program});
  return found && found->exit_code == 0;
}

fs::path lock_file(int number) {
  return "/tmp/.X" + std::to_string(number) + "-lock";
}

// Either trace is enough to pass a number over. With the error code overload a failed look-up
// counts as free instead of throwing.
bool display_taken(int number) {
  std::error_code error;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(number), error) ||
         fs::exists(lock_file(number), error);
}

// Whether the display is served by that process: the server writes its pid into the lock file.
// Two tests that pick one number at once both see it answer, but only one owns it.
bool serves_display(int number, int pid) {
  // A lock file that is missing or holds no number yet fails the read and gives false, so the
  // caller's polling simply looks again.
  std::ifstream lock(lock_file(number));
  int owner = 0;
  return lock >> owner && owner == pid;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

std::optional<std::string> Desktop::unavailable_reason() {
  for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo", "import"}) {
    if (!on_path(program)) {
      return std::string(program) + " is missing: run scripts/install-deps.sh";
    }
  }
  return std::nullopt;
}

Result<std::unique_ptr<Desktop>> Desktop::start() {
  // The constructor is private, out of reach of std::make_unique. From here on the destructor ends
  // whatever has already started when a later step returns a failure.
  std::unique_ptr<Desktop> desktop(new Desktop());
  // Tests run side by side: each starts looking at a number of its own, and a server that finds
  // its number taken after all ends at once, so the next number is tried.
  const int span = kLastDisplay - kFirstDisplay + 1;
  // With pid 4321 the offset is 4321 % 101 = 79, so the search begins at 219, reaches 240, and
  // wraps to 140 at attempt 22.
  const int offset = static_cast<int>(::getpid()) % span;
  for (int attempt = 0; attempt < span && !desktop->server_; ++attempt) {
    const int number = kFirstDisplay + (offset + attempt) % span;
    if (display_taken(number)) continue;
    desktop->display_ = ":" + std::to_string(number);
    auto server = os::ChildProcess::spawn(
        {"Xvfb", desktop->display_, "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        {.environment = {}, .working_dir = {}, .capture_output = false, .log_file = "/dev/null"});
    if (!server) return server.failure();
    bool ended = false;
    // Three outcomes: the server answers and is kept; it ends by itself and the next number is
    // tried at once; or it does neither within the patience and is killed and reaped before moving
    // on.
    const bool up = eventually(
        [&] {
          ended = server->wait_for(0ms).has_value();
          // The pid comes first because xdpyinfo would succeed just as well against another test's
          // server on this number. xdpyinfo then shows that connections are accepted.
          return ended ||
                 (serves_display(number, server->pid()) && desktop->run({"xdpyinfo"}).has_value());
        },
        kStartPatience);
    if (up && !ended && !server->wait_for(0ms)) {
      desktop->server_.emplace(std::move(*server));
    } else if (!ended) {
      server->send(os::StopSignal::kill);
      (void)server->wait();
    }
  }
  if (!desktop->server_) return fail("no X display could be started");
  // The display without its colon keeps the logs of parallel tests apart: ":219" gives
  // /tmp/ombrelin-openbox219.log.
  const fs::path manager_log = "/tmp/ombrelin-openbox" + desktop->display_.substr(1) + ".log";
  // Under load openbox now and then gives up on a display that has just come up ("Failed to open
  // the display"): one that ends before it manages the screen is started again.
  bool managed = false;
  for (int attempt = 0; attempt < kWindowManagerAttempts && !managed; ++attempt) {
    auto window_manager =
        os::ChildProcess::spawn({"openbox"}, {.environment = {{"DISPLAY", desktop->display_}},
                                                    .working_dir = {},
                                                    .capture_output = false,
                                                    .log_file = manager_log});
    if (!window_manager) return window_manager.failure();
    // Stored before it is known to work: the check below polls it there, and the destructor ends
    // it if the start fails.
    desktop->window_manager_.emplace(std::move(*window_manager));
    bool ended = false;
    // The check also returns true when openbox has ended, to stop waiting early; `!ended` turns
    // that case back into a failure.
    managed = eventually(
        [&] {
          ended = desktop->window_manager_->wait_for(0ms).has_value();
          if (ended) return true;
          // A window manager that follows EWMH sets this property on the root window. xprop can
          // succeed without finding it, so the output is searched for a window id.
          auto check = desktop->run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
          return check && check->find("window id") != std::string::npos;
        },
        kStartPatience) &&
              !ended;
    // Only an openbox that ended is started again. One still running but silent after the full
    // wait ends the attempts, and the destructor stops it.
    if (ended) desktop->window_manager_.reset();
    else if (!managed) break;
  }
  if (!managed) {
    return fail("openbox did not come up on " + desktop->display_ + ":\n" + text_of(manager_log));
  }
  std::error_code ignored;
  fs::remove(manager_log, ignored);
  return desktop;
}

Result<std::string> Desktop::start_tray() {
  auto tray = os::ChildProcess::spawn(
      {"trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
       "--heighttype", "pixel", "--height", "32"},
      {.environment = {{"DISPLAY", display_}},
       .working_dir = {},
       .capture_output = false,
       .log_file = "/dev/null"});
  if (!tray) return tray.failure();
  tray_.emplace(std::move(*tray));
  std::vector<std::string> ids;
  eventually(
      [&] {
        // A search without a match counts as a failed run, which becomes an empty list here and
        // another poll.
        auto found = run({"xdotool", "search", "--onlyvisible", "--class", "^trayer$"});
        ids.clear();
        std::istringstream lines(found.value_or(""));
        for (std::string line; std::getline(lines, line);) {
          if (!line.empty()) ids.push_back(line);
        }
        // Stops early if trayer ends; whether an id was found decides the result, not what the
        // wait returns.
        return !ids.empty() || tray_->wait_for(0ms).has_value();
      },
      kStartPatience);
  if (ids.empty()) return fail("the system tray did not come up on " + display_);
  return ids.front();
}

Desktop::~Desktop() {
  // The reverse of the starting order, so that the X clients go before their server. Members never
  // started are empty and skipped.
  for (auto* process : {&tray_, &window_manager_, &server_}) {
    if (!*process) continue;
    (*process)->send(os::StopSignal::terminate);
    if (!(*process)->wait_for(5s)) (*process)->send(os::StopSignal::kill);
    (void)(*process)->wait();
  }
}

Result<std::string> Desktop::run(std::vector<std::string> argv) const {
  os::SpawnOptions options;
  options.environment = {{"DISPLAY", display_}};
  options.capture_output = true;
  auto outcome = os::run_process(argv, options);
  if (!outcome) return outcome.failure();
  if (outcome->exit_code != 0) {
    return fail(argv.front() + " ended with " + std::to_string(outcome->exit_code));
  }
  return outcome->output;
}

std::vector<std::string> Desktop::windows_named(const std::string& title, bool only_visible) const {
  std::vector<std::string> argv = {"xdotool", "search"};
  if (only_visible) argv.emplace_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", "^" + title + "$"});
  auto found = run(argv);
  std::vector<std::string> ids;
  if (!found) return ids;
  std::istringstream lines(*found);
  // xdotool matches without regard to case; GTK's hidden helper windows are named "ombrelin".
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto name = run({"xdotool", "getwindowname", line});
    // xdotool ends the name with a newline, so "ombrelin\n" is dropped when the title is
    // "Ombrelin".
    if (name && *name == title + "\n") ids.push_back(line);
  }
  return ids;
}

std::vector<std::string> Desktop::popup_menus_shown() const {
  std::vector<std::string> ids;
  // The pattern "." matches any class name that is not empty; the window type then picks out the
  // menus.
  auto found = run({"xdotool", "search", "--onlyvisible", "--classname", "."});
  if (!found) return ids;
  std::istringstream lines(*found);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto type = run({"xprop", "-id", line, "_NET_WM_WINDOW_TYPE"});
    if (type && type->find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos) {
      ids.push_back(line);
    }
  }
  return ids;
}

// `check` runs at least once, even with a zero timeout, and once more after the deadline. It may
// run many times and is not interrupted, so a slow check can outlast `timeout`.
bool Desktop::eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < give_up) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

}  // namespace ombrelin::lab
