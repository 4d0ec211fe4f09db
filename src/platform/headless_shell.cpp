// SPDX-License-Identifier: MIT
#include "platform/headless_shell.h"

#include <algorithm>
#include <exception>

#include "platform/process.h"
#include "state/log.h"

namespace ombrelin::platform {
namespace {

// How far a bridge client may fall behind before it is cut off.
constexpr std::size_t kClientQueueCapacity = 10'000;

// A window that starts hidden does not start focused, and a position left open is recorded as 0,
// 0.
WindowSnapshot snapshot_of(const WindowOptions& options) {
  return WindowSnapshot{.label = options.label,
                        .visible = options.visible,
                        .focused = options.visible && options.focused,
                        .decorations = options.decorations,
                        .always_on_top = options.always_on_top,
                        .x = options.x.value_or(0),
                        .y = options.y.value_or(0),
                        .width = options.width,
                        .height = options.height,
                        .badge_count = std::nullopt};
}

Failure window_not_found(std::string_view label) {
  return fail("window not found: " + std::string(label));
}

}  // namespace

HeadlessShell::HeadlessShell(HeadlessShellConfig config, ShellHandlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)) {}

// The servers call into this object from their own threads, so they are stopped before its members
// go. This matters most when run() returned early, for example with the bridge up and the page
// server failing to start.
HeadlessShell::~HeadlessShell() {
  if (page_server_) page_server_->stop();
  if (bridge_) bridge_->stop();
  close_subscribers();
}

// The label check and the insertion share one lock, so of two calls with the same label one fails.
// A window created with focus takes it from the others, which keeps at most one focused.
Status HeadlessShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(windows_mutex_);
  const bool exists = std::ranges::any_of(
      windows_, [&](const WindowSnapshot& window) { return window.label == options.label; });
  if (exists) return fail("a window with the label `" + options.label + "` already exists");
  WindowSnapshot created = snapshot_of(options);
  if (created.focused) {
    for (WindowSnapshot& window : windows_)
      window.focused = false;
  }
  windows_.push_back(std::move(created));
  return {};
}

// The lock is held while `change` runs, because the found entry could otherwise move when another
// thread adds or removes a window.
Status HeadlessShell::change_window(std::string_view label,
                                    const std::function<void(WindowSnapshot&)>& change) {
  std::lock_guard lock(windows_mutex_);
  const auto it = std::ranges::find(windows_, label, &WindowSnapshot::label);
  if (it == windows_.end()) return window_not_found(label);
  change(*it);
  return {};
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  return std::ranges::find(windows_, label, &WindowSnapshot::label) != windows_.end();
}

Status HeadlessShell::show_window(std::string_view label) {
  return change_window(label, [](WindowSnapshot& window) { window.visible = true; });
}

Status HeadlessShell::hide_window(std::string_view label) {
  return change_window(label, [](WindowSnapshot& window) {
    window.visible = false;
    window.focused = false;
  });
}

// Goes over the whole list instead of using change_window, since the other windows lose the focus.
// The label is looked up first, so an unknown one leaves the focus where it was.
Status HeadlessShell::focus_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  const auto it = std::ranges::find(windows_, label, &WindowSnapshot::label);
  if (it == windows_.end()) return window_not_found(label);
  for (WindowSnapshot& window : windows_)
    window.focused = false;
  it->focused = true;
  return {};
}

Result<bool> HeadlessShell::is_window_visible(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  const auto it = std::ranges::find(windows_, label, &WindowSnapshot::label);
  if (it == windows_.end()) return window_not_found(label);
  return it->visible;
}

// Success means that the request is queued; the window stays until the loop handles it, and longer
// if the handler prevents the close.
Status HeadlessShell::close_window(std::string_view label) {
  if (!has_window(label)) return window_not_found(label);
  return dispatch([this, label = std::string(label)] { handle_close_request(label); });
}

// The handler is called without the windows lock, so it can use the shell's window methods. It
// hears of the destruction after the removal, when the window is no longer in the list.
void HeadlessShell::handle_close_request(const std::string& label) {
  WindowEvent request(WindowEventKind::close_requested);
  if (handlers_.window_event) handlers_.window_event(*this, label, request);
  if (request.close_prevented()) return;
  {
    std::lock_guard lock(windows_mutex_);
    std::erase_if(windows_, [&](const WindowSnapshot& window) { return window.label == label; });
  }
  WindowEvent destroyed(WindowEventKind::destroyed);
  if (handlers_.window_event) handlers_.window_event(*this, label, destroyed);
}

Status HeadlessShell::set_decorations(std::string_view label, bool decorated) {
  return change_window(label, [&](WindowSnapshot& window) { window.decorations = decorated; });
}

Status HeadlessShell::set_always_on_top(std::string_view label, bool on_top) {
  return change_window(label, [&](WindowSnapshot& window) { window.always_on_top = on_top; });
}

Status HeadlessShell::set_position(std::string_view label, int x, int y) {
  return change_window(label, [&](WindowSnapshot& window) {
    window.x = x;
    window.y = y;
  });
}

Status HeadlessShell::set_size(std::string_view label, int width, int height) {
  return change_window(label, [&](WindowSnapshot& window) {
    window.width = width;
    window.height = height;
  });
}

Status HeadlessShell::set_badge_count(std::string_view label, std::optional<std::int64_t> count) {
  return change_window(label, [&](WindowSnapshot& window) { window.badge_count = count; });
}

std::vector<WindowSnapshot> HeadlessShell::windows() {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

// Tasks run one at a time, in the order queued. loop_ended_ is read under the lock that run_loop()
// sets it under, so no task can slip into a queue that nothing empties any more. A task accepted
// before the end can still be dropped.
Status HeadlessShell::dispatch(std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  if (loop_ended_) return fail("the event loop has ended");
  tasks_.push_back(std::move(task));
  task_ready_.notify_one();
  return {};
}

Status HeadlessShell::request_exit(int code) {
  return dispatch([this, code] { handle_exit_request(code); });
}

Status HeadlessShell::raise_exit_request() {
  return dispatch([this] { handle_exit_request(std::nullopt); });
}

// Runs as a loop task, so run_loop() sees exit_code_ right after it. A prevented request leaves
// the code unset and the loop goes on, except for a restart, which goes ahead anyway.
// raise_exit_request() gives no code, which ends as 0.
void HeadlessShell::handle_exit_request(std::optional<int> code) {
  ExitRequest request(code);
  if (handlers_.exit_requested) handlers_.exit_requested(*this, request);
  if (request.prevented() && !request.is_restart()) return;
  exit_code_ = code.value_or(0);
}

// The servers start after the setup handler, so no client reaches a shell that is not set up;
// tasks queued during setup wait for run_loop(). A window that cannot be created is only logged,
// while a failed setup or server ends the run with 1.
int HeadlessShell::run() {
  for (const WindowOptions& window : config_.windows) {
    if (auto created = create_window(window); !created) log_err(created.error());
  }
  if (handlers_.setup) {
    if (auto done = handlers_.setup(*this); !done) {
      log_err(done.error());
      return 1;
    }
  }
  if (config_.bridge_socket) {
    auto started = Bridge::start(*this, *config_.bridge_socket);
    if (!started) {
      log_err("failed to start the bridge: " + started.error());
      return 1;
    }
    bridge_ = std::move(*started);
  }
  if (config_.page_server) {
    auto started = PageServer::start(*this, *config_.page_server);
    if (!started) {
      log_err("failed to start the page server: " + started.error());
      return 1;
    }
    page_server_ = std::move(*started);
  }
  const int code = run_loop();
  if (page_server_) page_server_->stop();
  if (bridge_) bridge_->stop();
  close_subscribers();
  // The restart waits until the servers have stopped. If restart_program() returns at all, that
  // counts as a failure; without restart_args the code simply goes back to the caller.
  if (code == kRestartExitCode && config_.restart_args) {
    const Status restarted = restart_program(*config_.restart_args);
    log_err("failed to restart: " + restarted.error());
    return 1;
  }
  return code;
}

int HeadlessShell::run_loop() {
  while (true) {
    // The task is taken out under the lock but run without it, so it can call dispatch() itself.
    std::function<void()> task;
    {
      std::unique_lock lock(tasks_mutex_);
      task_ready_.wait(lock, [&] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& error) {
      log_err(std::string("a main-thread task failed: ") + error.what());
    } catch (...) {
      log_err("a main-thread task failed");
    }
    // Looked at after each task, even one that threw. Marking the end and clearing the queue are
    // one locked step, so a later dispatch() gets an error.
    if (exit_code_) {
      std::lock_guard lock(tasks_mutex_);
      loop_ended_ = true;
      tasks_.clear();
      return *exit_code_;
    }
  }
}

// Runs the handler on the caller's thread, not on the loop; for the bridge that is the
// connection's own thread.
void HeadlessShell::call_command(CommandCall call, CommandReply reply) {
  if (!has_window(call.window)) {
    reply(window_not_found(call.window));
    return;
  }
  if (!handlers_.command) {
    reply(fail("command " + call.command + " not found"));
    return;
  }
  handlers_.command(*this, std::move(call), std::move(reply));
}

// The list keeps a weak reference and the client owns the queue: once the client lets go of it,
// the next push removes the entry.
std::shared_ptr<EventQueue> HeadlessShell::subscribe_events() {
  auto queue = std::make_shared<EventQueue>(kClientQueueCapacity);
  std::lock_guard lock(subscribers_mutex_);
  subscribers_.push_back(queue);
  return queue;
}

Status HeadlessShell::deliver_to_windows(std::string_view event, const Json& payload) {
  push_to_subscribers(ShellEvent{std::string(event), payload, {}});
  return {};
}

Status HeadlessShell::emit_event_to(std::string_view target, std::string_view event,
                                    const Json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  push_to_subscribers(ShellEvent{std::string(event), payload, std::string(target)});
  return {};
}

// The predicate does the delivery: it pushes to each live queue and removes those that are gone,
// closed or full. With 10,000 events waiting, the next push fails and the client is dropped. A
// push only appends, so a slow client does not hold up the others.
void HeadlessShell::push_to_subscribers(const ShellEvent& event) {
  std::lock_guard lock(subscribers_mutex_);
  std::erase_if(subscribers_, [&](const std::weak_ptr<EventQueue>& subscriber) {
    const auto queue = subscriber.lock();
    return !queue || !queue->push(event);
  });
}

Status HeadlessShell::open_window(std::string_view label, std::string_view page) {
  // A window that is already open is left as it is, whatever page was asked for.
  if (has_window(label)) return {};
  WindowOptions options;
  options.label = std::string(label);
  // One leading slash is dropped: "/notes/7" becomes "notes/7".
  options.page = std::string(page.starts_with('/') ? page.substr(1) : page);
  options.title = options.label;
  const Status created = create_window(options);
  // A request of another tab may have made it in the meantime.
  return created || has_window(label) ? Status() : created;
}

Status HeadlessShell::queue_dialog_answers(const Json& answers) {
  if (!answers.is_array()) return fail("dialog answers must be a list");
  std::lock_guard lock(dialog_answers_mutex_);
  for (const Json& answer : answers)
    dialog_answers_.push_back(answer);
  return {};
}

// Oldest first. No value means that the queue is empty, which is different from a queued JSON
// null.
std::optional<Json> HeadlessShell::take_dialog_answer() {
  std::lock_guard lock(dialog_answers_mutex_);
  if (dialog_answers_.empty()) return std::nullopt;
  Json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

// Closing wakes a stream that waits in pop(), so it ends without sitting out its time-out.
void HeadlessShell::close_subscribers() {
  std::lock_guard lock(subscribers_mutex_);
  for (const auto& subscriber : subscribers_) {
    if (const auto queue = subscriber.lock()) queue->close();
  }
  subscribers_.clear();
}

}  // namespace ombrelin::platform
