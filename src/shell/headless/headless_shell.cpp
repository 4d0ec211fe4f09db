// SPDX-License-Identifier: MIT
#include "shell/headless/headless_shell.h"

#include <algorithm>
#include <exception>

#include "identity_auth/base64.h"
#include "os/images.h"
#include "os/process.h"
#include "state/log.h"

namespace ombrelin::shell {
namespace {

// How far a bridge client may fall behind before it is cut off.
constexpr std::size_t kClientQueueCapacity = 10'000;

// A window that starts hidden is never focused, whatever the options say, and a missing coordinate
// becomes 0.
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

// The window's label becomes the event's target, so a stream for another window skips it. The
// sequence number travels along, which lets a reader match a kept message with the same one from a
// stream.
ShellEvent message_event(const std::string& window, const PostedMessage& posted) {
  return ShellEvent{std::string(kWindowMessageEvent),
                    Json{{"seq", posted.seq}, {"message", posted.message}}, window};
}

}  // namespace

HeadlessShell::HeadlessShell(HeadlessShellConfig config, ShellHandlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)) {}

// Repeats the shutdown at the end of run() for the paths that return before it, such as a page
// server that fails to start when the bridge is already up.
HeadlessShell::~HeadlessShell() {
  if (page_server_) page_server_->stop();
  if (bridge_) bridge_->stop();
  close_subscribers();
}

Status HeadlessShell::create_window(const WindowOptions& options) {
  if (!valid_window_label(options.label)) return fail("invalid window label: " + options.label);
  // Held from the search for the label to the insertion, so two threads creating the same label
  // cannot both succeed.
  std::lock_guard lock(windows_mutex_);
  const bool exists = std::ranges::any_of(windows_, [&](const HeadlessWindow& window) {
    return window.snapshot.label == options.label;
  });
  if (exists) return fail("a window with the label `" + options.label + "` already exists");
  HeadlessWindow created;
  created.snapshot = snapshot_of(options);
  created.options = options;
  // Start messages are kept but not pushed, so the returned events are dropped; window_messages()
  // hands them out later.
  for (const Json& message : options.start_messages) (void)keep_message(created, message);
  // At most one window takes the focus here: a new focused window takes it from the others, while
  // one created hidden leaves the present focus alone.
  if (created.snapshot.focused) {
    for (HeadlessWindow& window : windows_)
      window.snapshot.focused = false;
  }
  windows_.push_back(std::move(created));
  // Closing a window does not lower this count.
  ++windows_created_;
  return {};
}

// The caller holds windows_mutex_, which guards both the list and the counter. The counter is
// shared by all windows, so one window's numbers rise but may have gaps: if "main" takes 5 and
// another window 6, the next for "main" is 7. The event is built before the oldest message is
// dropped, so it does not depend on what is trimmed.
ShellEvent HeadlessShell::keep_message(HeadlessWindow& window, Json message) {
  window.messages.push_back(PostedMessage{next_message_seq_++, std::move(message)});
  ShellEvent event = message_event(window.snapshot.label, window.messages.back());
  if (window.messages.size() > kMaxKeptMessages) window.messages.pop_front();
  return event;
}

// `change` runs with windows_mutex_ held, so it should be limited to editing the window it is
// given. An unknown label is a failure, and `change` is then not called.
Status HeadlessShell::change_window(std::string_view label,
                                    const std::function<void(HeadlessWindow&)>& change) {
  std::lock_guard lock(windows_mutex_);
  const auto it = std::ranges::find_if(
      windows_, [&](const HeadlessWindow& window) { return window.snapshot.label == label; });
  if (it == windows_.end()) return window_not_found(label);
  change(*it);
  return {};
}

// The counterpart of change_window() for reading. The result is returned by value because a
// reference into windows_ could dangle once the lock is released.
template <class T>
Result<T> HeadlessShell::read_window(std::string_view label,
                                     const std::function<T(const HeadlessWindow&)>& read) {
  std::lock_guard lock(windows_mutex_);
  const auto it = std::ranges::find_if(
      windows_, [&](const HeadlessWindow& window) { return window.snapshot.label == label; });
  if (it == windows_.end()) return window_not_found(label);
  return read(*it);
}

// The answer can be outdated as soon as the lock is released. Where that matters, the caller must
// search again under its own lock, as create_window() does.
bool HeadlessShell::has_window(std::string_view label) {
  return read_window<bool>(label, [](const HeadlessWindow&) { return true; }).has_value();
}

Status HeadlessShell::show_window(std::string_view label) {
  return change_window(label, [](HeadlessWindow& window) { window.snapshot.visible = true; });
}

// Hiding also gives up the focus, and no other window receives it.
Status HeadlessShell::hide_window(std::string_view label) {
  return change_window(label, [](HeadlessWindow& window) {
    window.snapshot.visible = false;
    window.snapshot.focused = false;
  });
}

Status HeadlessShell::focus_window(std::string_view label) {
  // Checked first because the loop below would otherwise take the focus from every window when the
  // label is unknown.
  if (!has_window(label)) return window_not_found(label);
  std::lock_guard lock(windows_mutex_);
  for (HeadlessWindow& window : windows_)
    window.snapshot.focused = window.snapshot.label == label;
  return {};
}

Result<bool> HeadlessShell::is_window_visible(std::string_view label) {
  return read_window<bool>(label,
                           [](const HeadlessWindow& window) { return window.snapshot.visible; });
}

// Success means the request was queued, not that the window is gone: the program's handler runs
// later on the event loop and may prevent the close. The label is copied into the task because the
// string_view may not outlive this call.
Status HeadlessShell::close_window(std::string_view label) {
  if (!has_window(label)) return window_not_found(label);
  return dispatch([this, label = std::string(label)] { handle_close_request(label); });
}

// Runs as a loop task. The handlers are called without windows_mutex_ held, so they can use the
// shell's window methods. A prevented request leaves the window in place and raises no `destroyed`
// event.
void HeadlessShell::handle_close_request(const std::string& label) {
  WindowEvent request(WindowEventKind::close_requested);
  if (handlers_.window_event) handlers_.window_event(*this, label, request);
  if (request.close_prevented()) return;
  {
    // The inner scope releases the lock before the `destroyed` handler runs, which by then no
    // longer finds the window.
    std::lock_guard lock(windows_mutex_);
    std::erase_if(windows_,
                  [&](const HeadlessWindow& window) { return window.snapshot.label == label; });
  }
  WindowEvent destroyed(WindowEventKind::destroyed);
  if (handlers_.window_event) handlers_.window_event(*this, label, destroyed);
}

Status HeadlessShell::set_decorations(std::string_view label, bool decorated) {
  return change_window(label,
                       [&](HeadlessWindow& window) { window.snapshot.decorations = decorated; });
}

Status HeadlessShell::set_always_on_top(std::string_view label, bool on_top) {
  return change_window(label,
                       [&](HeadlessWindow& window) { window.snapshot.always_on_top = on_top; });
}

Status HeadlessShell::set_position(std::string_view label, int x, int y) {
  return change_window(label, [&](HeadlessWindow& window) {
    window.snapshot.x = x;
    window.snapshot.y = y;
  });
}

// A size below the window's minimum is raised to it: with a min_width of 400, a width of 300 is
// stored as 400. Each side is treated on its own.
Status HeadlessShell::set_size(std::string_view label, int width, int height) {
  return change_window(label, [&](HeadlessWindow& window) {
    window.snapshot.width = std::max(width, window.options.min_width);
    window.snapshot.height = std::max(height, window.options.min_height);
  });
}

// An empty count is stored as it is and means no badge, the state in which a window is created.
Status HeadlessShell::set_badge_count(std::string_view label, std::optional<std::int64_t> count) {
  return change_window(label, [&](HeadlessWindow& window) { window.snapshot.badge_count = count; });
}

// Kept beside the snapshot rather than in it, so windows() does not show it and visibility does
// not change; window_record() does include it.
Status HeadlessShell::minimize_window(std::string_view label) {
  return change_window(label, [](HeadlessWindow& window) { window.minimized = true; });
}

Status HeadlessShell::unminimize_window(std::string_view label) {
  return change_window(label, [](HeadlessWindow& window) { window.minimized = false; });
}

Status HeadlessShell::maximize_window(std::string_view label) {
  return change_window(label, [](HeadlessWindow& window) { window.maximized = true; });
}

Status HeadlessShell::unmaximize_window(std::string_view label) {
  return change_window(label, [](HeadlessWindow& window) { window.maximized = false; });
}

Result<bool> HeadlessShell::is_window_maximized(std::string_view label) {
  return read_window<bool>(label, [](const HeadlessWindow& window) { return window.maximized; });
}

// Fails for an existing window too, but an unknown label keeps its own error so that the caller
// can tell the two apart.
Status HeadlessShell::start_window_drag(std::string_view label) {
  if (!has_window(label)) return window_not_found(label);
  return fail("no pointer to drag with");
}

Result<Point> HeadlessShell::outer_position(std::string_view label) {
  return read_window<Point>(label, [](const HeadlessWindow& window) {
    return Point{window.snapshot.x, window.snapshot.y};
  });
}

Result<Size> HeadlessShell::inner_size(std::string_view label) {
  return read_window<Size>(label, [](const HeadlessWindow& window) {
    return Size{window.snapshot.width, window.snapshot.height};
  });
}

// The configured monitor is the one source of the scale; the label only decides whether the call
// succeeds.
Result<double> HeadlessShell::scale_factor(std::string_view label) {
  return read_window<double>(label,
                             [this](const HeadlessWindow&) { return config_.monitor.scale; });
}

Status HeadlessShell::set_theme(std::string_view label, WindowTheme theme) {
  return change_window(label, [&](HeadlessWindow& window) { window.theme = theme; });
}

Result<bool> HeadlessShell::is_theme_dark(std::string_view label) {
  // Without a desktop the system theme is the light one.
  return read_window<bool>(
      label, [](const HeadlessWindow& window) { return window.theme == WindowTheme::dark; });
}

Result<Monitor> HeadlessShell::primary_monitor() {
  return config_.monitor;
}

Result<Monitor> HeadlessShell::current_monitor(std::string_view label) {
  return read_window<Monitor>(label, [this](const HeadlessWindow&) { return config_.monitor; });
}

// The other two arguments are not used, since a drag fails here whatever it would carry.
Status HeadlessShell::start_file_drag(std::string_view label, std::string_view, std::string_view) {
  return start_window_drag(label);
}

// The script is recorded, not run; window_record() returns the list in the order of the calls.
Status HeadlessShell::run_script(std::string_view label, std::string_view script) {
  return change_window(label, [&](HeadlessWindow& window) { window.scripts.emplace_back(script); });
}

// Kept before it is pushed, so a page whose stream opens meanwhile finds it in one or the other.
Status HeadlessShell::post_message(std::string_view label, const Json& message) {
  // Filled inside the callback, so it holds an event exactly when change_window() succeeded.
  std::optional<ShellEvent> event;
  if (auto kept = change_window(label, [&](HeadlessWindow& window) {
        event = keep_message(window, message);
      });
      !kept) {
    return kept;
  }
  // Pushed after windows_mutex_ is released, so the window lock and the subscriber lock are not
  // held together. Messages posted by two threads at once may therefore reach a stream in another
  // order than their sequence numbers.
  push_to_subscribers(*event);
  return {};
}

// An unknown window gives an empty list, the same as one without messages. The events carry the
// numbers they were first given, and those beyond kMaxKeptMessages are gone.
std::vector<ShellEvent> HeadlessShell::window_messages(std::string_view label) {
  return read_window<std::vector<ShellEvent>>(label, [](const HeadlessWindow& window) {
           std::vector<ShellEvent> events;
           for (const PostedMessage& posted : window.messages)
             events.push_back(message_event(window.snapshot.label, posted));
           return events;
         })
      .value_or(std::vector<ShellEvent>{});
}

// The dialog is answered from the queue. An empty queue or an answer that is not a string, such as
// null, counts as cancelled, and the answer is used up either way. The suggested name is recorded
// even then.
std::optional<std::string> HeadlessShell::choose_save_path(std::string_view,
                                                           std::string_view suggested_name) {
  {
    // The lock ends with this scope because take_dialog_answer() locks the same mutex.
    std::lock_guard lock(dialog_answers_mutex_);
    save_suggestions_.emplace_back(suggested_name);
  }
  const auto answer = take_dialog_answer();
  if (!answer || !answer->is_string()) return std::nullopt;
  return answer->get<std::string>();
}

std::vector<std::string> HeadlessShell::save_suggestions() {
  std::lock_guard lock(dialog_answers_mutex_);
  return save_suggestions_;
}

// Records the menu, then takes the next queued answer as the chosen id. With the items "copy" and
// "paste", the answer "copy" is returned, while "cut" gives nothing because it was not offered; it
// is used up all the same.
std::optional<std::string> HeadlessShell::popup_menu(std::string_view label,
                                                     const std::vector<PopupMenuItem>& items,
                                                     Point at) {
  {
    std::lock_guard lock(dialog_answers_mutex_);
    popup_menus_.push_back(ShownPopupMenu{std::string(label), items, at});
  }
  const auto answer = take_dialog_answer();
  if (!answer || !answer->is_string()) return std::nullopt;
  const std::string chosen = answer->get<std::string>();
  // Items with an empty id can't be chosen, so an empty answer never matches.
  const bool offered = std::ranges::any_of(
      items, [&](const PopupMenuItem& item) { return !item.id.empty() && item.id == chosen; });
  if (!offered) return std::nullopt;
  return chosen;
}

std::vector<ShownPopupMenu> HeadlessShell::popup_menus() {
  std::lock_guard lock(dialog_answers_mutex_);
  return popup_menus_;
}

// The address is only recorded, for opened_addresses() to return; nothing is opened.
Status HeadlessShell::open_external(std::string_view address) {
  std::lock_guard lock(windows_mutex_);
  opened_addresses_.emplace_back(address);
  return {};
}

// Replaces the former menu whole. From the first call on has_tray() is true, even if the menu has
// no entries.
Status HeadlessShell::set_tray_menu(const TrayMenu& menu) {
  std::lock_guard lock(windows_mutex_);
  tray_menu_ = menu;
  return {};
}

bool HeadlessShell::has_tray() {
  std::lock_guard lock(windows_mutex_);
  return tray_menu_.has_value();
}

// Gives a copy of the whole record, so the caller can inspect it without the lock and does not see
// later changes.
std::optional<HeadlessWindow> HeadlessShell::window_record(std::string_view label) {
  auto found =
      read_window<HeadlessWindow>(label, [](const HeadlessWindow& window) { return window; });
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::vector<std::string> HeadlessShell::opened_addresses() {
  std::lock_guard lock(windows_mutex_);
  return opened_addresses_;
}

std::optional<TrayMenu> HeadlessShell::tray_menu() {
  std::lock_guard lock(windows_mutex_);
  return tray_menu_;
}

std::vector<WindowSnapshot> HeadlessShell::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<WindowSnapshot> snapshots;
  snapshots.reserve(windows_.size());
  for (const HeadlessWindow& window : windows_)
    snapshots.push_back(window.snapshot);
  return snapshots;
}

// Can be called from any thread, and before run(), in which case the task waits for the loop. The
// flag is checked under the same lock that run_loop() holds when it sets it, so no task is
// accepted after the queues were cleared.
Status HeadlessShell::dispatch(std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  if (loop_ended_) return fail("the event loop has ended");
  tasks_.push_back(std::move(task));
  task_ready_.notify_one();
  return {};
}

Status HeadlessShell::dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  if (loop_ended_) return fail("the event loop has ended");
  // The due time is the key, and run_loop() takes from the front, so the earliest task comes
  // first. The steady clock keeps a delay unaffected by changes of the system time.
  timed_tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  // The loop may be asleep until a later task is due, so it is woken to work out its wait again.
  task_ready_.notify_one();
  return {};
}

Status HeadlessShell::request_exit(int code) {
  return dispatch([this, code] { handle_exit_request(code); });
}

// An exit asked for by the platform has no code, which is how the handler can tell it from
// request_exit(); if nothing prevents it, the exit code is 0.
Status HeadlessShell::raise_exit_request() {
  return dispatch([this] { handle_exit_request(std::nullopt); });
}

// Runs as a loop task, and run_loop() reads exit_code_ right after it on the same thread. The
// handler may prevent an ordinary exit but not a restart. A request with code 3 ends the loop with
// 3.
void HeadlessShell::handle_exit_request(std::optional<int> code) {
  ExitRequest request(code);
  if (handlers_.exit_requested) handlers_.exit_requested(*this, request);
  if (request.prevented() && !request.is_restart()) return;
  exit_code_ = code.value_or(0);
}

// Start-up goes through start_shell() and then the page server, and the call blocks in run_loop()
// until an exit is accepted. A failed start gives 1 without the loop having run.
int HeadlessShell::run() {
  auto started = start_shell(*this, *this, config_.windows, handlers_, config_.bridge_socket);
  if (!started) {
    log_err(started.error());
    return 1;
  }
  bridge_ = std::move(*started);
  if (config_.page_server) {
    auto serving = PageServer::start(*this, *config_.page_server);
    if (!serving) {
      log_err("failed to start the page server: " + serving.error());
      return 1;
    }
    page_server_ = std::move(*serving);
  }
  const int code = run_loop();
  // The servers stop before the subscribers are closed, and all of it comes before a restart, so
  // that the bridge's socket file is gone by then.
  if (page_server_) page_server_->stop();
  if (bridge_) bridge_->stop();
  close_subscribers();
  // Without restart_args the restart code is simply returned, which leaves the restart to whoever
  // started the program.
  if (code == kRestartExitCode && config_.restart_args) {
    const Status restarted = os::restart_program(*config_.restart_args);
    // Reaching this line is taken as a failure, so the error is read without a check.
    log_err("failed to restart: " + restarted.error());
    return 1;
  }
  return code;
}

// Runs queued tasks one at a time on the calling thread, sleeping when none is due. It returns
// only after a task has set exit_code_.
int HeadlessShell::run_loop() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(tasks_mutex_);
      while (true) {
        const auto now = std::chrono::steady_clock::now();
        // Tasks that are due move behind those already queued, in order of their due time, so a
        // timer does not overtake earlier work.
        while (!timed_tasks_.empty() && timed_tasks_.begin()->first <= now) {
          tasks_.push_back(std::move(timed_tasks_.begin()->second));
          timed_tasks_.erase(timed_tasks_.begin());
        }
        if (!tasks_.empty()) break;
        // Every wake-up goes back to the top of the inner loop, which covers spurious wake-ups as
        // well as a newly added timer that is due sooner than the one waited for.
        if (timed_tasks_.empty()) {
          task_ready_.wait(lock);
        } else {
          task_ready_.wait_until(lock, timed_tasks_.begin()->first);
        }
      }
      // Moved out so that it can run without the lock; a task may then call dispatch() itself.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // An exception ends only the task that threw it, not the loop.
    try {
      task();
    } catch (const std::exception& error) {
      log_err(std::string("a main-thread task failed: ") + error.what());
    } catch (...) {
      log_err("a main-thread task failed");
    }
    // Checked after each task, including one that threw. Tasks still waiting are dropped without
    // running: with an exit request queued before task A, A never runs.
    if (exit_code_) {
      std::lock_guard lock(tasks_mutex_);
      loop_ended_ = true;
      tasks_.clear();
      timed_tasks_.clear();
      return *exit_code_;
    }
  }
}

// The handler runs on the calling thread, not on the event loop. A refusal replies directly and
// returns, so `reply` is not used twice here; past the checks, replying is the handler's duty.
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

// The caller gets the one lasting owner of the queue, while subscribers_ keeps a weak reference.
// Dropping the returned pointer therefore ends the subscription, and the next push removes the
// stale entry.
std::shared_ptr<EventQueue> HeadlessShell::subscribe_events() {
  auto queue = std::make_shared<EventQueue>(kClientQueueCapacity);
  std::lock_guard lock(subscribers_mutex_);
  subscribers_.push_back(queue);
  return queue;
}

// The empty target addresses every window. It succeeds even when nobody is subscribed, in which
// case the event is lost.
Status HeadlessShell::deliver_to_windows(std::string_view event, const Json& payload) {
  push_to_subscribers(ShellEvent{std::string(event), payload, {}});
  return {};
}

// A target that names no window is not an error; the event then reaches only streams that do not
// filter by window.
Status HeadlessShell::emit_event_to(std::string_view target, std::string_view event,
                                    const Json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  push_to_subscribers(ShellEvent{std::string(event), payload, std::string(target)});
  return {};
}

// Delivers and tidies in one pass: the predicate pushes to each queue once and drops the entry
// when its client is gone, or when the queue is closed or has just overflowed.
void HeadlessShell::push_to_subscribers(const ShellEvent& event) {
  std::lock_guard lock(subscribers_mutex_);
  std::erase_if(subscribers_, [&](const std::weak_ptr<EventQueue>& subscriber) {
    const auto queue = subscriber.lock();
    return !queue || !queue->push(event);
  });
}

// Opening a window that exists succeeds and leaves it as it is, whatever page is asked for. One
// leading slash is removed: "/chat" is stored as "chat".
Status HeadlessShell::open_window(std::string_view label, std::string_view page) {
  if (has_window(label)) return {};
  WindowOptions options;
  options.label = std::string(label);
  options.page = std::string(page.starts_with('/') ? page.substr(1) : page);
  options.title = options.label;
  const Status created = create_window(options);
  // A request of another tab may have made it in the meantime.
  return created || has_window(label) ? Status() : created;
}

// New answers go behind those still waiting, so several calls add up.
Status HeadlessShell::queue_dialog_answers(const Json& answers) {
  if (!answers.is_array()) return fail("dialog answers must be a list");
  std::lock_guard lock(dialog_answers_mutex_);
  for (const Json& answer : answers)
    dialog_answers_.push_back(answer);
  return {};
}

namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

// The prefix must match exactly, so a JPEG data URL is refused before anything is decoded.
Result<os::RgbaImage> image_of_data_url(std::string_view data_url) {
  if (!data_url.starts_with(kPngDataUrl)) return fail("an image is a PNG data URL");
  auto png = base64_decode(data_url.substr(kPngDataUrl.size()));
  if (!png) return fail("the image is not Base64: " + png.error());
  return os::decode_image(as_text(*png));
}

}  // namespace

Result<Json> HeadlessShell::clipboard_content() {
  Clipboard held;
  {
    // Copied under the lock and encoded after it, so that making a PNG does not hold up other
    // users of the clipboard.
    std::lock_guard lock(clipboard_mutex_);
    held = clipboard_;
  }
  if (held.text) return Json{{"text", *held.text}};
  if (held.files) return Json{{"files", *held.files}};
  if (held.image) {
    auto png = os::encode_png(*held.image);
    if (!png) return png.failure();
    return Json{{"image", std::string(kPngDataUrl) + base64_encode(as_bytes(*png))}};
  }
  return Json::object();
}

// The keys are tried in the order text, files, image, and the first that fits decides: with both
// "text" and "files" given, the text is stored and the files are ignored. Content is checked
// before a setter is called, so refused content leaves the clipboard as it was.
Status HeadlessShell::put_on_clipboard(const Json& content) {
  if (const auto text = json_text(content, "text")) return set_clipboard_text(*text);
  if (content.is_object() && content.contains("files")) {
    const Json& listed = content.at("files");
    std::vector<std::string> paths;
    // A value that is not a list is looped over as an empty one and refused below, together with
    // an empty list. A list such as ["/a", 5] fails at the 5 with nothing stored.
    for (const Json& path : listed.is_array() ? listed : Json::array()) {
      if (!path.is_string()) return fail("files are a list of paths");
      paths.push_back(path.get<std::string>());
    }
    if (!listed.is_array() || paths.empty()) return fail("files are a list of paths");
    return set_clipboard_files(paths);
  }
  if (const auto data_url = json_text(content, "image")) {
    auto image = image_of_data_url(*data_url);
    if (!image) return image.failure();
    return set_clipboard_image(*image);
  }
  return fail(R"(the clipboard takes {"text"}, {"files"} or {"image"})");
}

// Each dialog uses up one answer, oldest first. An empty result means that none was queued, which
// differs from a queued JSON null, though both dialog methods treat the two as cancelled. Callers
// must not hold dialog_answers_mutex_.
std::optional<Json> HeadlessShell::take_dialog_answer() {
  std::lock_guard lock(dialog_answers_mutex_);
  if (dialog_answers_.empty()) return std::nullopt;
  Json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

// Closing wakes a stream that is waiting in pop(), so it ends without sitting out its timeout.
void HeadlessShell::close_subscribers() {
  std::lock_guard lock(subscribers_mutex_);
  for (const auto& subscriber : subscribers_) {
    if (const auto queue = subscriber.lock()) queue->close();
  }
  subscribers_.clear();
}

std::optional<std::string> HeadlessShell::clipboard_text() {
  std::lock_guard lock(clipboard_mutex_);
  return clipboard_.text;
}

// The three setters each replace the whole record, which keeps at most one of text, files and
// image present; setting a text drops a held image. clipboard_content() relies on this when it
// reports the first one it finds.
Status HeadlessShell::set_clipboard_text(std::string_view text) {
  std::lock_guard lock(clipboard_mutex_);
  clipboard_ = Clipboard{std::string(text), std::nullopt, std::nullopt};
  return {};
}

std::optional<std::vector<std::string>> HeadlessShell::clipboard_files() {
  std::lock_guard lock(clipboard_mutex_);
  return clipboard_.files;
}

Status HeadlessShell::set_clipboard_files(const std::vector<std::string>& paths) {
  std::lock_guard lock(clipboard_mutex_);
  clipboard_ = Clipboard{std::nullopt, paths, std::nullopt};
  return {};
}

std::optional<os::RgbaImage> HeadlessShell::clipboard_image() {
  std::lock_guard lock(clipboard_mutex_);
  return clipboard_.image;
}

Status HeadlessShell::set_clipboard_image(const os::RgbaImage& image) {
  std::lock_guard lock(clipboard_mutex_);
  clipboard_ = Clipboard{std::nullopt, std::nullopt, image};
  return {};
}

}  // namespace ombrelin::shell
