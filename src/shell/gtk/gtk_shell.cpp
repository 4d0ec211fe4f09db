// SPDX-License-Identifier: MIT
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <thread>

#include "os/desktop_files.h"
#include "os/notifications.h"
#include "os/open_address.h"
#include "os/process.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/headless/bridge.h"
#include "shell/headless/event_queue.h"
#include "state/log.h"

namespace ombrelin::shell {
namespace {

// Implements the shell on GTK 3 and WebKitGTK: native windows that each hold one web view, plus
// the tray, clipboard, dialogs and event delivery around them. Calls may come from other threads;
// they pass through on_main or dispatch to the thread that runs the GTK loop, where the window
// records live. Pages talk back through script messages, which handle_page_message checks and
// serve_page_command carries out, and settle sends the outcome to the page by the id it gave.
// Events go out as scripts evaluated in the views and as entries in the bridge clients' queues.
// run starts the windows and the bridge, turns the loop until an exit request is granted, then
// closes the task queue before it stops the bridge.
constexpr std::size_t kClientQueueCapacity = 10'000;
constexpr std::string_view kMessageHandler = "ombrelin";
constexpr std::string_view kDragHandler = "ombrelinDrag";
constexpr std::string_view kPageOrigin = "ombrelin://app/";

Failure window_not_found(std::string_view label) {
  return fail("window not found: " + std::string(label));
}

// The last button press in a window, for a drag that the page starts on it.
struct PointerPress {
  guint button = 0;
  // Screen coordinates in GTK's logical pixels, cut to whole numbers, which is the form
  // gtk_window_begin_move_drag takes.
  int x_root = 0;
  int y_root = 0;
  // The event's own timestamp. The window manager matches a move request to the press by it, so it
  // is kept rather than made up later.
  guint32 time = 0;
};

// What the shell remembers of one window. windows_ owns the record from the end of
// create_window_here until the widget's "destroy" signal, when handle_destroyed erases it; code
// that runs later must look it up again by label instead of keeping a pointer.
struct GtkWindowRecord {
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The launcher badge is published for the application, so the count each window asked for is
  // kept here for its snapshot.
  std::optional<std::int64_t> badge;
  WindowTheme theme = WindowTheme::system;
  // Empty until the view sees its first button press; both kinds of drag fail or do nothing
  // without one.
  std::optional<PointerPress> press;
  GdkWindowState state = static_cast<GdkWindowState>(0);
  std::pair<int, int> size{0, 0};  // the last size told to the page, in logical pixels
};

// A press of the main button on an element marked data-shell-drag-region (or inside one, but not
// on a control) asks to move the window; the shell moves only windows without a system frame.
constexpr std::string_view kDragRegionScript = R"js(
document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || event.defaultPrevented || !(event.target instanceof Element)) return;
  const region = event.target.closest('[data-shell-drag-region]');
  if (!region) return;
  const control = event.target.closest('button, a, input, textarea, select, [contenteditable], [data-no-drag]');
  if (control && region.contains(control)) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ombrelinDrag;
  if (handler) handler.postMessage(null);
});
)js";

// The label goes through the JSON writer so that quotes and backslashes in it stay inside the
// string literal: the label main gives {label: "main"}. Object.assign keeps members that another
// script has already put on window.__ombrelin.
std::string label_script(std::string_view label) {
  return "window.__ombrelin = Object.assign(window.__ombrelin || {}, {label: " +
         to_json_text(Json(std::string(label))) + "});";
}

}  // namespace

// The shell itself, and the host the bridge calls. Its public methods take work to the main thread
// and most wait for the outcome, while close_window, the exit requests, dispatch and event
// delivery to windows only queue it and return. A Status from those means the work was accepted,
// not that it has been done. Private handlers that touch windows_ expect to be on the main thread
// already.
class GtkShell final : public Shell, public BridgeHost {
 public:
  GtkShell(GtkShellConfig config, ShellHandlers handlers)
      : config_(std::move(config)), handlers_(std::move(handlers)) {}
  // The bridge stops first so that it no longer calls into a shell being taken apart, then queues
  // still held by clients are closed. After a finished run both steps have been done once already,
  // and the subscriber list is empty by then.
  ~GtkShell() override {
    if (bridge_) bridge_->stop();
    close_subscribers();
  }

  Status create_window(const WindowOptions& options) override {
    // The label needs no window state, so it is checked on the calling thread before any wait for
    // the main loop.
    if (!valid_window_label(options.label)) return fail("invalid window label: " + options.label);
    return on_main<Status>([&]() -> Status { return create_window_here(options); });
  }

  bool has_window(std::string_view label) override {
    // Two answers are folded here: the outer result tells whether the main thread could be asked,
    // the inner one whether the window exists. Both must be true.
    auto found = on_main<Result<bool>>([&]() -> Result<bool> { return find(label) != nullptr; });
    return found && *found;
  }

  Status show_window(std::string_view label) override {
    return with_window(label, [](GtkWindowRecord& w) {
      gtk_widget_show_all(w.window);
      // Showing a minimized window leaves it minimized, so it is also restored.
      gtk_window_deiconify(GTK_WINDOW(w.window));
    });
  }

  Status hide_window(std::string_view label) override {
    return with_window(label, [](GtkWindowRecord& w) { gtk_widget_hide(w.window); });
  }

  Status focus_window(std::string_view label) override {
    return with_window(label, [](GtkWindowRecord& w) {
      // Window managers that guard against focus stealing compare timestamps, so the request
      // carries the X server's current time.
      gtk_window_present_with_time(GTK_WINDOW(w.window),
                                   x11_server_time(gtk_widget_get_window(w.window)));
    });
  }

  Result<bool> is_window_visible(std::string_view label) override {
    return read_window<bool>(
        label, [](GtkWindowRecord& w) { return gtk_widget_get_visible(w.window) != FALSE; });
  }

  Status close_window(std::string_view label) override {
    // The check waits for the main thread, but the close itself is only queued: the window_event
    // handler may still refuse it. handle_close_request looks the label up again, since the window
    // can go away in between.
    if (!has_window(label)) return window_not_found(label);
    return dispatch([this, label = std::string(label)] { handle_close_request(label); });
  }

  Status set_decorations(std::string_view label, bool decorated) override {
    return with_window(label, [&](GtkWindowRecord& w) {
      gtk_window_set_decorated(GTK_WINDOW(w.window), decorated ? TRUE : FALSE);
      w.options.decorations = decorated;
    });
  }

  Status set_always_on_top(std::string_view label, bool on_top) override {
    return with_window(label, [&](GtkWindowRecord& w) {
      gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top ? TRUE : FALSE);
      // GTK 3 has no getter for keep-above, so snapshot reports the value recorded here.
      w.options.always_on_top = on_top;
    });
  }

  Status set_position(std::string_view label, int x, int y) override {
    return with_window(label, [&](GtkWindowRecord& w) {
      // Positions and sizes cross the shell's interface in physical pixels, while GTK counts
      // logical ones. At scale 2, x = 300 becomes 150; whole-number division drops any remainder.
      const int scale = gtk_widget_get_scale_factor(w.window);
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }

  Status set_size(std::string_view label, int width, int height) override {
    return with_window(label, [&](GtkWindowRecord& w) {
      const int scale = gtk_widget_get_scale_factor(w.window);
      // Dividing can reach zero, and GTK needs a size of at least 1. At scale 2 a width of 1 gives
      // 0 and is raised to 1, while 801 gives 400, which inner_size then reports as 800.
      const int logical_width = std::max(1, width / scale);
      const int logical_height = std::max(1, height / scale);
      // A fixed window is held by equal minimum and maximum hints, so these must move to the new
      // size before the resize, or the old ones would hold it back.
      if (!w.options.resizable) pin_size(w, logical_width, logical_height);
      gtk_window_resize(GTK_WINDOW(w.window), logical_width, logical_height);
    });
  }

  Status set_badge_count(std::string_view label, std::optional<std::int64_t> count) override {
    return with_window(label, [&](GtkWindowRecord& w) {
      w.badge = count;
      publish_launcher_badge(config_.app_id, count);
    });
  }

  std::vector<WindowSnapshot> windows() override {
    // The snapshots are taken in one main-thread step, so the list shows the windows at a single
    // moment, ordered by label as the map is. If the main thread cannot be asked, the list is
    // empty.
    auto listed = on_main<Result<std::vector<WindowSnapshot>>>(
        [this]() -> Result<std::vector<WindowSnapshot>> {
          std::vector<WindowSnapshot> out;
          for (const auto& [label, w] : windows_)
            out.push_back(snapshot(*w));
          return out;
        });
    return listed ? *listed : std::vector<WindowSnapshot>{};
  }

  Status minimize_window(std::string_view label) override {
    return with_window(label, [](GtkWindowRecord& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
  }
  Status unminimize_window(std::string_view label) override {
    return with_window(label,
                       [](GtkWindowRecord& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Status maximize_window(std::string_view label) override {
    return with_window(label,
                       [](GtkWindowRecord& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
  }
  Status unmaximize_window(std::string_view label) override {
    return with_window(label,
                       [](GtkWindowRecord& w) { gtk_window_unmaximize(GTK_WINDOW(w.window)); });
  }
  Result<bool> is_window_maximized(std::string_view label) override {
    return read_window<bool>(label, [](GtkWindowRecord& w) {
      return gtk_window_is_maximized(GTK_WINDOW(w.window)) != FALSE;
    });
  }

  // A borderless window is moved from the button press the page's title area received.
  Status start_window_drag(std::string_view label) override {
    return on_main<Status>([&]() -> Status {
      GtkWindowRecord* w = find(label);
      if (w == nullptr) return window_not_found(label);
      // The window manager takes over a button that is already down, so without a recorded press
      // there is nothing to hand over.
      if (!w->press) return fail("no button press to drag with");
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->press->button),
                                 w->press->x_root, w->press->y_root, w->press->time);
      return {};
    });
  }

  Result<Point> outer_position(std::string_view label) override {
    return read_window<Point>(label, [](GtkWindowRecord& w) {
      const int scale = gtk_widget_get_scale_factor(w.window);
      GdkWindow* gdk_window = gtk_widget_get_window(w.window);
      // The frame extents include the title bar and borders the window manager adds. They need a
      // GDK window, which exists only once the widget is realized; before that GTK's own idea of
      // the position has to do.
      if (gdk_window != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        return Point{frame.x * scale, frame.y * scale};
      }
      int x = 0;
      int y = 0;
      gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
      return Point{x * scale, y * scale};
    });
  }

  Result<Size> inner_size(std::string_view label) override {
    return read_window<Size>(label, [](GtkWindowRecord& w) {
      const int scale = gtk_widget_get_scale_factor(w.window);
      int width = 0;
      int height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      return Size{width * scale, height * scale};
    });
  }

  Result<double> scale_factor(std::string_view label) override {
    return read_window<double>(label, [](GtkWindowRecord& w) {
      return static_cast<double>(gtk_widget_get_scale_factor(w.window));
    });
  }

  Status set_theme(std::string_view label, WindowTheme theme) override {
    return with_window(label, [&](GtkWindowRecord& w) {
      // The record keeps the choice so that is_theme_dark can answer for a window with an explicit
      // theme without asking the desktop.
      w.theme = theme;
      apply_dark_preference(theme);
    });
  }

  Result<bool> is_theme_dark(std::string_view label) override {
    return read_window<bool>(label, [](GtkWindowRecord& w) {
      // An explicit light or dark theme decides on its own; only the system setting asks the
      // desktop.
      if (w.theme != WindowTheme::system) return w.theme == WindowTheme::dark;
      return desktop_prefers_dark();
    });
  }

  Result<Monitor> primary_monitor() override {
    return on_main<Result<Monitor>>([]() -> Result<Monitor> {
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      // X11 may have no monitor marked as primary; the one that contains the screen origin stands
      // in for it.
      if (monitor == nullptr) monitor = gdk_display_get_monitor_at_point(display, 0, 0);
      if (monitor == nullptr) return fail("no monitor");
      return monitor_of(monitor);
    });
  }

  Result<Monitor> current_monitor(std::string_view label) override {
    return on_main<Result<Monitor>>([&]() -> Result<Monitor> {
      GtkWindowRecord* w = find(label);
      if (w == nullptr) return window_not_found(label);
      GdkWindow* gdk_window = gtk_widget_get_window(w->window);
      // A window that has not been realized has no GDK window yet, and therefore no monitor to
      // look up.
      if (gdk_window == nullptr) return fail("the window is not on a monitor yet");
      GdkMonitor* monitor =
          gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window);
      if (monitor == nullptr) return fail("the window is not on a monitor");
      return monitor_of(monitor);
    });
  }

  Status start_file_drag(std::string_view label, std::string_view path,
                         std::string_view icon) override {
    return on_main<Status>([&]() -> Status {
      GtkWindowRecord* w = find(label);
      if (w == nullptr) return window_not_found(label);
      // GTK begins a drag for the mouse button that is held, so this uses the same recorded press
      // as a window move.
      if (!w->press) return fail("no button press to drag with");
      return begin_file_drag(GTK_WIDGET(w->view), std::string(path), std::string(icon),
                             w->press->button);
    });
  }

  Status run_script(std::string_view label, std::string_view script) override {
    return with_window(label, [&](GtkWindowRecord& w) { evaluate(w.view, std::string(script)); });
  }

  Status post_message(std::string_view label, const Json& message) override {
    return run_script(label, post_message_script(message));
  }

  std::optional<std::string> choose_save_path(std::string_view label,
                                              std::string_view suggested_name) override {
    Json args = Json::object();
    if (!suggested_name.empty()) args["defaultPath"] = std::string(suggested_name);
    auto chosen = on_main<Result<Json>>([&]() -> Result<Json> {
      GtkWindowRecord* w = find(label);
      // The answer starts as null, which reads as a cancelled dialog, and the callback fills it in
      // by reference. This relies on run_dialog calling back before it returns.
      Result<Json> answer = Json(nullptr);
      // A label without a window still gets its dialog, only without a parent.
      run_dialog(w != nullptr ? GTK_WINDOW(w->window) : nullptr, "dialog_save", args,
                 [&answer](Result<Json> given) { answer = std::move(given); });
      return answer;
    });
    // A failure, a null and an answer that is not a string all come out as no path chosen.
    if (!chosen || !chosen->is_string()) return std::nullopt;
    return chosen->get<std::string>();
  }

  std::optional<std::string> popup_menu(std::string_view label,
                                        const std::vector<PopupMenuItem>& items,
                                        Point at) override {
    auto chosen = on_main<Result<std::string>>([&]() -> Result<std::string> {
      GtkWindowRecord* w = find(label);
      if (w == nullptr) return fail("no window " + std::string(label));
      // The menu runs a nested loop, so this call lasts as long as the menu is open, and other
      // queued tasks can run meanwhile. An empty id means that nothing was chosen.
      return run_popup_menu(GTK_WIDGET(w->view), items, at);
    });
    if (!chosen || chosen->empty()) return std::nullopt;
    return *chosen;
  }

  Status open_external(std::string_view address) override {
    return on_main<Status>([&]() -> Status { return open_uri(std::string(address)); });
  }

  Status set_tray_menu(const TrayMenu& menu) override {
    return on_main<Status>([&]() -> Status {
      // The tray is made on the first menu. If that fails, tray_ stays null, so has_tray keeps
      // answering false and the next call tries again.
      if (!tray_) {
        auto created = Tray::create(config_.app_id, config_.data_dir / "icons");
        if (!created) return created.failure();
        tray_ = std::move(*created);
      }
      tray_->set_menu(
          menu,
          [this](const std::string& id) {
            // The callback comes from GTK's C code, which an exception must not unwind through, so
            // the handler runs inside guarded.
            if (handlers_.tray_menu_event)
              guarded("tray menu", [&] { handlers_.tray_menu_event(*this, id); });
          },
          [this] {
            if (handlers_.tray_left_click)
              guarded("tray click", [&] { handlers_.tray_left_click(*this); });
          });
      return {};
    });
  }

  std::optional<std::string> clipboard_text() override {
    return read_on_main<std::string>(read_clipboard_text);
  }
  Status set_clipboard_text(std::string_view text) override {
    return on_main<Status>([&]() -> Status { return write_clipboard_text(std::string(text)); });
  }
  std::optional<std::vector<std::string>> clipboard_files() override {
    return read_on_main<std::vector<std::string>>(read_clipboard_files);
  }
  Status set_clipboard_files(const std::vector<std::string>& paths) override {
    return on_main<Status>([&]() -> Status { return write_clipboard_files(paths); });
  }
  std::optional<os::RgbaImage> clipboard_image() override {
    return read_on_main<os::RgbaImage>(read_clipboard_image);
  }
  Status set_clipboard_image(const os::RgbaImage& image) override {
    return on_main<Status>([&]() -> Status { return write_clipboard_image(image); });
  }

  bool has_tray() override {
    auto present = on_main<Result<bool>>([this]() -> Result<bool> { return tray_ != nullptr; });
    return present && *present;
  }

  int run() override;

  Status request_exit(int code) override {
    return dispatch([this, code] { handle_exit_request(code); });
  }

  Status dispatch(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      // Once the loop has ended nothing would take a task from the queue, so it is refused under
      // the same lock that run holds to set the flag.
      if (loop_ended_) return fail("the event loop has ended");
      tasks_.push_back(std::move(task));
    }
    // One idle source is added for each task, and each source runs one task, so a task that opens
    // a nested loop does not hold up those behind it. The priority is that of ordinary events,
    // because the usual idle priority would let a busy interface delay the callers that wait. Even
    // a call from the main thread queues its task instead of running it at once.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::run_one_task, this, nullptr);
    return {};
  }

  Status dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(tasks_mutex_);
    if (loop_ended_) return fail("the event loop has ended");
    // The task is filed under its deadline rather than tied to its timer. With A due in 500 ms and
    // B added 100 ms later with a delay of 100 ms, the deadlines are 500 and 200, so the first
    // timer to fire takes B. Equal deadlines keep the order in which they were added.
    timed_tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
                       &GtkShell::run_earliest_timed_task, this, nullptr);
    return {};
  }

  // The bridge.
  void call_command(CommandCall call, CommandReply reply) override {
    // The window name comes from the client, so it is checked before the handler sees it. The
    // check may wait for the main thread, but the handler then runs on the calling thread, unlike
    // for a page's own commands.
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
  std::shared_ptr<EventQueue> subscribe_events() override {
    // The caller owns the queue and the shell keeps a weak reference, so a client unsubscribes by
    // letting go of it.
    auto queue = std::make_shared<EventQueue>(kClientQueueCapacity);
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.push_back(queue);
    return queue;
  }
  std::vector<WindowSnapshot> window_list() override { return windows(); }
  Status raise_exit_request() override {
    // No code is given, so the exit handler can tell this request from one with a chosen code; if
    // it is granted, the program ends with 0.
    return dispatch([this] { handle_exit_request(std::nullopt); });
  }

 protected:
  Status deliver_to_windows(std::string_view event, const Json& payload) override {
    {
      std::lock_guard lock(subscribers_mutex_);
      // Delivery and cleanup share one pass: a queue whose client is gone, or that refuses the
      // event, is dropped from the list and gets no later events.
      std::erase_if(subscribers_, [&](const std::weak_ptr<EventQueue>& subscriber) {
        const auto queue = subscriber.lock();
        return !queue || !queue->push(ShellEvent{std::string(event), payload});
      });
    }
    const std::string script = delivery_script(event, payload);
    // The script is built once on the calling thread and evaluated later in each window that
    // exists when the task runs, so a window opened in between receives it too.
    return dispatch([this, script] {
      for (const auto& [label, w] : windows_)
        evaluate(w->view, script);
    });
  }

 private:
  static std::string delivery_script(std::string_view event, const Json& payload) {
    // The chain of && makes the script do nothing in a page that has not set up
    // window.__ombrelin.deliver. The event saved with the payload {"n":1} ends as deliver("saved",
    // {"n":1}).
    return "window.__ombrelin && window.__ombrelin.deliver && window.__ombrelin.deliver(" +
           to_json_text(Json(std::string(event))) + ", " + to_json_text(payload) + ");";
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `work` on the main thread and waits for its outcome; R is a Result or a Status.
  template <class R, class F>
  R on_main(F&& work) {
    // On the main thread the work must run directly: queueing it and waiting would block the very
    // loop that has to run it. An exception then goes straight to the caller.
    if (on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto outcome = promise->get_future();
    // `work` is captured by reference because the caller stays blocked while it runs, which is
    // also why the lambdas passed to on_main may use their caller's locals. An exception travels
    // back through the promise instead of ending in the main loop.
    const Status posted = dispatch([promise, &work] {
      try {
        promise->set_value(work());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!posted) return posted.failure();
    try {
      return outcome.get();
    } catch (const std::future_error&) {
      return fail("the event loop has ended");
    } catch (const std::exception& error) {
      return fail(std::string("a main-thread task failed: ") + error.what());
    }
  }

  // A clipboard read on the main thread; nothing when the loop has ended.
  template <class T>
  std::optional<T> read_on_main(std::optional<T> (*read)()) {
    auto outcome = on_main<Result<std::optional<T>>>(
        [read]() -> Result<std::optional<T>> { return read(); });
    // A failed trip to the main thread and an empty clipboard look the same to the caller: no
    // value.
    return outcome ? std::move(*outcome) : std::nullopt;
  }

  // Callers name T themselves, as in read_window<bool>, since it cannot be deduced from a lambda
  // through std::function. A missing window becomes a failure before `read` is called, so `read`
  // can count on a live record.
  template <class T>
  Result<T> read_window(std::string_view label, const std::function<T(GtkWindowRecord&)>& read) {
    return on_main<Result<T>>([&]() -> Result<T> {
      GtkWindowRecord* w = find(label);
      if (w == nullptr) return window_not_found(label);
      return read(*w);
    });
  }

  Status with_window(std::string_view label, const std::function<void(GtkWindowRecord&)>& change) {
    // The lookup and the change happen in one main-thread step, so the window cannot be destroyed
    // between them.
    return on_main<Status>([&]() -> Status {
      GtkWindowRecord* w = find(label);
      if (w == nullptr) return window_not_found(label);
      change(*w);
      return {};
    });
  }

  // GTK sizes a window the user cannot resize by its content, so the content gets the size.
  static void pin_size(GtkWindowRecord& w, int width, int height) {
    // The request goes on the view, which fills the window, and the hints below set minimum and
    // maximum to the same size. These hints replace any minimum size given when the window was
    // created.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(
        GTK_WINDOW(w.window), nullptr, &geometry,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  GtkWindowRecord* find(std::string_view label) {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    // The pointer is good until the window is destroyed, so queued work takes the label and calls
    // find again.
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  static gboolean run_one_task(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::function<void()> task;
    {
      std::lock_guard lock(shell->tasks_mutex_);
      // The queue can be empty although a source is still pending, because run clears it when the
      // loop ends.
      if (shell->tasks_.empty()) return G_SOURCE_REMOVE;
      task = std::move(shell->tasks_.front());
      shell->tasks_.pop_front();
    }
    // The lock is released before the task runs: a task may call dispatch itself, which would
    // deadlock on a mutex that is still held.
    shell->guarded("main-thread task", task);
    return G_SOURCE_REMOVE;
  }

  // Timers fire in the order of their deadlines, so each firing runs the earliest task.
  static gboolean run_earliest_timed_task(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::function<void()> task;
    {
      std::lock_guard lock(shell->tasks_mutex_);
      if (shell->timed_tasks_.empty()) return G_SOURCE_REMOVE;
      // The multimap is sorted by deadline, so its first entry is the earliest. It need not be the
      // task this timer was added for, but there is one timer for each entry, so each gets its
      // turn.
      auto earliest = shell->timed_tasks_.begin();
      task = std::move(earliest->second);
      shell->timed_tasks_.erase(earliest);
    }
    shell->guarded("main-thread task", task);
    return G_SOURCE_REMOVE;
  }

  // Runs work called from GLib or GTK, whose C frames an exception must not cross. A failure is
  // logged and swallowed, so one bad task or handler does not end the loop; callers see no sign of
  // it and go on with whatever state the handler left.
  void guarded(std::string_view what, const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& error) {
      log_err("a " + std::string(what) + " failed: " + error.what());
    } catch (...) {
      log_err("a " + std::string(what) + " failed");
    }
  }

  WindowSnapshot snapshot(GtkWindowRecord& w) {
    WindowSnapshot out;
    out.label = w.label;
    out.visible = gtk_widget_get_visible(w.window) != FALSE;
    out.focused = gtk_window_is_active(GTK_WINDOW(w.window)) != FALSE;
    out.decorations = gtk_window_get_decorated(GTK_WINDOW(w.window)) != FALSE;
    out.always_on_top = w.options.always_on_top;
    // GTK reports logical pixels, and the snapshot gives physical ones: a window 800 wide at scale
    // 2 is listed as 1600.
    const int scale = gtk_widget_get_scale_factor(w.window);
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    out.x = x * scale;
    out.y = y * scale;
    out.width = width * scale;
    out.height = height * scale;
    out.badge_count = w.badge;
    return out;
  }

  Status create_window_here(const WindowOptions& options);
  void connect_window_signals(GtkWindowRecord& w);
  void handle_close_request(const std::string& label);
  void handle_destroyed(const std::string& label);
  void handle_exit_request(std::optional<int> code);
  void handle_page_message(const std::string& label, WebKitJavascriptResult* message);
  void handle_drag_region_press(const std::string& label);
  void handle_configure(const std::string& label, int width, int height);
  void serve_page_command(const std::string& label, const Json& id, const std::string& command,
                          const Json& args);
  void settle(const std::string& label, const Json& id, bool ok, const Json& value);
  void serve_update(const std::string& label, const std::string& command, const Json& args,
                    CommandReply answer);
  void close_subscribers() {
    std::lock_guard lock(subscribers_mutex_);
    for (const auto& subscriber : subscribers_) {
      // Closing tells clients that still hold a queue that no more events will come; those that
      // have gone are skipped.
      if (const auto queue = subscriber.lock()) queue->close();
    }
    subscribers_.clear();
  }

  GtkShellConfig config_;
  ShellHandlers handlers_;
  // The constructing thread at first; run sets it again to the thread that turns the loop. on_main
  // compares against it.
  std::thread::id main_thread_ = std::this_thread::get_id();

  // Main thread only.
  std::map<std::string, std::unique_ptr<GtkWindowRecord>, std::less<>> windows_;
  std::unique_ptr<WebPages> pages_;
  std::unique_ptr<Tray> tray_;
  // Set when an exit request is granted, and read by run after the loop; run falls back to 0 if it
  // is empty.
  std::optional<int> exit_code_;

  // Guards the two task queues and loop_ended_, which must change together so that no task slips
  // in after the final clear.
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed_tasks_;
  bool loop_ended_ = false;

  // Separate from tasks_mutex_, so that pushing events to clients does not hold up the posting of
  // tasks.
  std::mutex subscribers_mutex_;
  std::vector<std::weak_ptr<EventQueue>> subscribers_;
  std::unique_ptr<Bridge> bridge_;

  // The updater's calls take long (the network, the installer): each runs on a thread of its own
  // and answers the page on the main thread. Last, so that they end before anything else goes.
  struct UpdateCall {
    // Shared with the thread, which sets it as its last step; serve_update then knows which
    // entries it can drop without a long wait.
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<UpdateCall> update_calls_;
};

void GtkShell::serve_update(const std::string& label, const std::string& command, const Json& args,
                            CommandReply answer) {
  const std::shared_ptr<UpdateService> updates = config_.updates;
  // A build without an updater answers a check with null, as a result rather than an error, while
  // the other updater commands fail.
  if (command == "updater_check" && !updates) return answer(Json(nullptr));
  if (!updates) return answer(fail("no update is available"));
  // Erasing an entry joins its thread, so only those that have set their flag are removed;
  // otherwise the main thread would wait for a download.
  std::erase_if(update_calls_, [](const UpdateCall& call) { return call.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Everything is captured by value, because this method returns while the thread still works. The
  // shared pointer keeps the update service alive until then.
  std::jthread thread([this, updates, label, command, args, answer, done] {
    Result<Json> outcome = fail("command " + command + " not found");
    if (command == "updater_check") {
      outcome = updates->check(json_text(args, "target").value_or(""));
    } else if (command == "updater_download" || command == "updater_install") {
      const Status ended =
          command == "updater_install"
              ? updates->install()
              : updates->download([this, label](const Json& event) {
                  (void)dispatch([this, label, event] {
                    // Progress goes only to the window that asked for the download, found again
                    // for each event since it may have been closed meanwhile.
                    if (GtkWindowRecord* w = find(label))
                      evaluate(w->view, delivery_script(kUpdaterDownloadEvent, event));
                  });
                });
      outcome = ended ? Result<Json>(Json(nullptr)) : Result<Json>(ended.failure());
    }
    (void)dispatch([answer, outcome = std::move(outcome)]() mutable { answer(std::move(outcome)); });
    *done = true;
  });
  update_calls_.push_back(UpdateCall{std::move(done), std::move(thread)});
}

Status GtkShell::create_window_here(const WindowOptions& options) {
  if (find(options.label) != nullptr) {
    return fail("a window with the label `" + options.label + "` already exists");
  }
  // The web context is made with the first window and shared by the later ones. If it fails,
  // pages_ stays null and the next window tries again.
  if (!pages_) {
    auto pages = WebPages::create(config_.data_dir, config_.assets, config_.shown_files);
    if (!pages) return pages.failure();
    pages_ = std::move(*pages);
  }
  auto record = std::make_unique<GtkWindowRecord>();
  GtkWindowRecord& w = *record;
  w.label = options.label;
  w.options = options;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, options.title.c_str());
  // The width and height in the options go to GTK as they are, in logical pixels, unlike the
  // physical pixels that set_size takes.
  gtk_window_set_default_size(window, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, options.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, options.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window, options.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, options.focused ? TRUE : FALSE);
  if (options.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window));
    // The visual has to be set before the window is realized, because an X window cannot change it
    // afterwards. Without an RGBA visual the window keeps its default one.
    if (rgba != nullptr) gtk_widget_set_visual(w.window, rgba);
    // Stops GTK from painting the theme's background, which would cover the transparency.
    gtk_widget_set_app_paintable(w.window, TRUE);
  }
  // A position needs both coordinates; with only one the placement is left to the window manager.
  // Both are physical pixels and are divided like those in set_position.
  if (options.x && options.y) {
    const int scale = gtk_widget_get_scale_factor(w.window);
    gtk_window_move(window, *options.x / scale, *options.y / scale);
  }

  // The label script comes first in the list, then the drag regions, the caller's scripts and the
  // start messages, so the caller's scripts can read window.__ombrelin.label.
  std::vector<std::string> scripts = {label_script(options.label), std::string(kDragRegionScript)};
  scripts.insert(scripts.end(), options.init_scripts.begin(), options.init_scripts.end());
  for (const Json& message : options.start_messages) scripts.push_back(start_message_script(message));
  w.view = pages_->new_view(scripts, options.transparent);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  if (!options.resizable) pin_size(w, options.width, options.height);
  // The handlers are connected before the page is loaded, so a message it posts while loading
  // finds its receiver.
  connect_window_signals(w);
  webkit_web_view_load_uri(w.view, (std::string(kPageOrigin) + options.page).c_str());

  gtk_widget_show(GTK_WIDGET(w.view));
  if (options.visible) gtk_widget_show(w.window);
  // The record enters the map last. A signal handler that runs earlier finds no record for the
  // label and returns without doing anything. Moving the pointer leaves `w` valid, since the
  // record itself stays where it is.
  windows_.emplace(options.label, std::move(record));
  return {};
}

namespace {

// What a signal handler gets as its user data. It holds the label and not the record, because a
// signal may still arrive after the record has been erased.
struct SignalContext {
  GtkShell* shell;
  std::string label;
};

// GLib calls this when the connection's closure is released, so each context lives as long as its
// signal can still use it.
void free_context(gpointer data, GClosure*) {
  delete static_cast<SignalContext*>(data);  // NOLINT: owned by the signal connection
}

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, GtkShell* shell,
             const std::string& label) {
  // The handler is cast to a generic callback, so the compiler does not compare its parameters
  // with the signal's. They must match the signal's C signature, with the context last; the +
  // before each lambda turns it into the plain function pointer this needs.
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SignalContext{shell, label},
                        &free_context, static_cast<GConnectFlags>(0));
}

}  // namespace

void GtkShell::connect_window_signals(GtkWindowRecord& w) {
  connect(
      w.window, "delete-event",
      +[](GtkWidget*, GdkEvent*, SignalContext* context) -> gboolean {
        context->shell->handle_close_request(context->label);
        return TRUE;  // the handler above decides, and destroys the window itself
      },
      this, w.label);
  connect(
      w.window, "destroy",
      +[](GtkWidget*, SignalContext* context) { context->shell->handle_destroyed(context->label); },
      this, w.label);
  connect(
      w.view, "button-press-event",
      +[](GtkWidget*, GdkEventButton* event, SignalContext* context) -> gboolean {
        if (GtkWindowRecord* record = context->shell->find(context->label)) {
          // The view's handler runs before WebKit's own handling of the press, so the press is on
          // record by the time the page's mousedown script asks for a drag.
          record->press = PointerPress{event->button, static_cast<int>(event->x_root),
                                       static_cast<int>(event->y_root), event->time};
        }
        // FALSE lets the event go on to WebKit; otherwise the page would never see the click.
        return FALSE;
      },
      this, w.label);
  connect(
      w.window, "configure-event",
      +[](GtkWidget*, GdkEventConfigure* event, SignalContext* context) -> gboolean {
        context->shell->handle_configure(context->label, event->width, event->height);
        return FALSE;
      },
      this, w.label);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(w.view);
  // The part after :: selects one message handler by name, so commands and drag requests arrive at
  // different functions.
  const std::string signal = "script-message-received::" + std::string(kMessageHandler);
  connect(
      manager, signal.c_str(),
      +[](WebKitUserContentManager*, WebKitJavascriptResult* message, SignalContext* context) {
        context->shell->handle_page_message(context->label, message);
      },
      this, w.label);
  // Registered only after the signal is connected, so that no message can come in before someone
  // listens.
  webkit_user_content_manager_register_script_message_handler(manager,
                                                              std::string(kMessageHandler).c_str());
  const std::string drag_signal = "script-message-received::" + std::string(kDragHandler);
  connect(
      manager, drag_signal.c_str(),
      +[](WebKitUserContentManager*, WebKitJavascriptResult*, SignalContext* context) {
        context->shell->handle_drag_region_press(context->label);
      },
      this, w.label);
  webkit_user_content_manager_register_script_message_handler(manager,
                                                              std::string(kDragHandler).c_str());
}

// A window the window manager frames is moved by its title bar; the page's drag regions move
// only frameless ones (the float widget), from the press the page saw.
void GtkShell::handle_drag_region_press(const std::string& label) {
  GtkWindowRecord* w = find(label);
  if (w == nullptr || !w->press) return;
  // Asks GTK rather than the stored options for the current state, as decorations can be switched
  // while the window is open.
  if (gtk_window_get_decorated(GTK_WINDOW(w->window)) != FALSE) return;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (uri == nullptr || !std::string_view(uri).starts_with(kPageOrigin)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->press->button),
                             w->press->x_root, w->press->y_root, w->press->time);
}

// A change of a window's size reaches its own page (moves do not), in device pixels as the
// window records give sizes.
void GtkShell::handle_configure(const std::string& label, int width, int height) {
  GtkWindowRecord* w = find(label);
  // The signal also fires when the window only moves; comparing with the last size told drops
  // those. The size starts as 0 by 0, so the first real one is reported.
  if (w == nullptr || w->size == std::make_pair(width, height)) return;
  w->size = {width, height};
  const int scale = gtk_widget_get_scale_factor(w->window);
  // A logical size of 800 by 600 at scale 2 reaches the page as 1600 by 1200.
  evaluate(w->view, delivery_script(kWindowResizedEvent,
                                    Json{{"width", width * scale}, {"height", height * scale}}));
}

void GtkShell::handle_close_request(const std::string& label) {
  if (find(label) == nullptr) return;
  WindowEvent request(WindowEventKind::close_requested);
  if (handlers_.window_event) {
    // The handler runs at once and may call close_prevented's counterpart on the request. If it
    // throws, the error is logged and the request is judged as it stands then.
    guarded("window event", [&] { handlers_.window_event(*this, label, request); });
  }
  if (request.close_prevented()) return;
  // The handler may have destroyed the window itself, so it is looked up again. Destroying the
  // widget emits "destroy", which leads to handle_destroyed.
  if (GtkWindowRecord* w = find(label)) gtk_widget_destroy(w->window);
}

void GtkShell::handle_destroyed(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The record goes before the handler is told, so a handler that lists the windows no longer sees
  // this one and may create a new window with the same label.
  windows_.erase(it);
  WindowEvent destroyed(WindowEventKind::destroyed);
  if (handlers_.window_event) {
    guarded("window event", [&] { handlers_.window_event(*this, label, destroyed); });
  }
}

void GtkShell::handle_exit_request(std::optional<int> code) {
  ExitRequest request(code);
  if (handlers_.exit_requested) {
    guarded("exit request", [&] { handlers_.exit_requested(*this, request); });
  }
  // A restart goes ahead even when the handler prevents the exit; for other requests the refusal
  // holds.
  if (request.prevented() && !request.is_restart()) return;
  exit_code_ = code.value_or(0);
  // Makes gtk_main return in run once the current callback is done; the code was stored first,
  // since run reads it after that.
  gtk_main_quit();
}

// Only the program's own pages may call it; a page from anywhere else is not answered.
void GtkShell::handle_page_message(const std::string& label, WebKitJavascriptResult* message) {
  GtkWindowRecord* w = find(label);
  if (w == nullptr) return;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (uri == nullptr || !std::string_view(uri).starts_with(kPageOrigin)) {
    log_err("[Shell] a page outside the program posted a command; ignored");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  // The text is allocated by JavaScriptCore and has to be released with g_free, which accepts
  // null. It is parsed into a value of its own first.
  char* text = jsc_value_to_json(value, 0);
  const std::optional<Json> parsed = text != nullptr ? parse_json(text) : std::nullopt;
  g_free(text);
  if (!parsed || !parsed->is_object()) return;
  const Json id = parsed->value("id", Json(nullptr));
  // The id is what the page matches an answer by, so a message without a numeric one is dropped:
  // there would be nothing to address an error to.
  if (!id.is_number()) return;
  const auto command = json_text(*parsed, "command");
  if (!command) {
    settle(label, id, false, "a command needs a name");
    return;
  }
  serve_page_command(label, id, *command, parsed->value("args", Json(nullptr)));
}

void GtkShell::serve_page_command(const std::string& label, const Json& id,
                                  const std::string& command, const Json& args) {
  // Label and id are copied into the callback, since dialogs, updates and command handlers may
  // answer after this method has returned. settle drops the answer if the window has gone by then.
  const auto answer = [this, label, id](Result<Json> outcome) {
    if (outcome) {
      settle(label, id, true, *outcome);
    } else {
      settle(label, id, false, outcome.error());
    }
  };
  if (command == "ipc_invoke" || command == "ipc_send") {
    if (!handlers_.command) return answer(fail("command " + command + " not found"));
    // The reply may come from any thread; the page is answered on the main thread.
    handlers_.command(*this, CommandCall{command, args, label}, [this, answer](Result<Json> reply) {
      (void)dispatch([answer, reply = std::move(reply)]() mutable { answer(std::move(reply)); });
    });
    return;
  }
  // The two ipc commands above go to the program's own handler; everything below is served by the
  // shell and needs an entry in the configured list.
  if (!config_.page_commands.contains(command)) {
    return answer(fail("command " + command + " not allowed"));
  }
  if (command == "emit") {
    const auto event = json_text(args, "event");
    if (!event) return answer(fail("emit needs an event name"));
    if (!window_may_emit(label, *event)) return answer(fail(prompt_answer_refusal(*event)));
    const Status emitted = emit(*event, args.value("payload", Json(nullptr)));
    return answer(emitted ? Result<Json>(Json(nullptr)) : Result<Json>(emitted.failure()));
  }
  if (command == "emit_to") {
    const auto target = json_text(args, "target");
    const auto event = json_text(args, "event");
    // emit_to evaluates in the target directly and does not go through emit, so it checks the
    // event name itself.
    if (!target || !event || !valid_event_name(*event)) {
      return answer(fail("emit_to needs a target window and an event name"));
    }
    if (!window_may_emit(label, *event)) return answer(fail(prompt_answer_refusal(*event)));
    // A target that does not exist is no error: the page gets null either way. Only the target's
    // view receives the event, not the bridge's subscribers.
    if (GtkWindowRecord* w = find(*target)) {
      evaluate(w->view, delivery_script(*event, args.value("payload", Json(nullptr))));
    }
    return answer(Json(nullptr));
  }
  if (command == "opener_open_url") {
    const std::string url = json_text(args, "url").value_or("");
    // Telephone links are accepted here in addition to the addresses the os check lets through.
    if (!os::is_openable_address(url) && !url.starts_with("tel:")) {
      return answer(fail("not allowed to open this address"));
    }
    const Status opened = open_uri(url);
    return answer(opened ? Result<Json>(Json(nullptr)) : Result<Json>(opened.failure()));
  }
  if (command == "opener_reveal") {
    const Status shown = os::reveal_in_folder(json_text(args, "path").value_or(""));
    return answer(shown ? Result<Json>(Json(nullptr)) : Result<Json>(shown.failure()));
  }
  if (command == "window_is_focused") {
    GtkWindowRecord* w = find(label);
    return answer(Json(w != nullptr && gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE));
  }
  if (command == "process_restart") {
    const Status asked = request_restart();
    return answer(asked ? Result<Json>(Json(nullptr)) : Result<Json>(asked.failure()));
  }
  if (command == "notify") {
    os::show_desktop_notification(json_text(args, "title").value_or(""),
                                  json_text(args, "body").value_or(""), std::nullopt);
    return answer(Json(nullptr));
  }
  if (command == "dialog_open" || command == "dialog_save" || command == "dialog_message") {
    GtkWindowRecord* w = find(label);
    auto noted = [answer, shown_files = config_.shown_files](Result<Json> chosen) {
      // The choice is noted before the page hears of it, so the note is in place when the page
      // acts on the answer. Failures have nothing to note.
      if (chosen && shown_files) note_picked_answer(*shown_files, *chosen);
      answer(std::move(chosen));
    };
    run_dialog(w != nullptr ? GTK_WINDOW(w->window) : nullptr, command, args, noted);
    return;
  }
  if (command.starts_with("updater_")) return serve_update(label, command, args, answer);
  answer(fail("command " + command + " not found"));
}

void GtkShell::settle(const std::string& label, const Json& id, bool ok, const Json& value) {
  GtkWindowRecord* w = find(label);
  if (w == nullptr) return;
  // The id and the value are written as JSON, so an error text with quotes stays one argument. A
  // failed command with id 7 ends as settle(7, false, "...").
  evaluate(w->view, "window.__ombrelin && window.__ombrelin.settle && window.__ombrelin.settle(" +
                        to_json_text(id) + ", " + (ok ? "true" : "false") + ", " +
                        to_json_text(value) + ");");
}

int GtkShell::run() {
  // Set before the windows are created, so that the calls start_shell makes on this thread run
  // directly instead of waiting for a loop that has not begun.
  main_thread_ = std::this_thread::get_id();
  auto started = start_shell(*this, *this, config_.windows, handlers_, config_.bridge_socket);
  if (!started) {
    log_err(started.error());
    return 1;
  }
  bridge_ = std::move(*started);
  gtk_main();
  {
    std::lock_guard lock(tasks_mutex_);
    // The flag goes up before the bridge stops: a bridge call that arrives from now on is refused
    // by dispatch instead of waiting for a loop that no longer turns.
    loop_ended_ = true;
    tasks_.clear();  // whoever waits on one of these learns that the loop has ended
    timed_tasks_.clear();
  }
  if (bridge_) bridge_->stop();
  close_subscribers();
  const int code = exit_code_.value_or(0);
  if (code == kRestartExitCode && config_.restart_args) {
    // A successful restart does not return here, so coming back is treated as a failure and logged
    // without a check.
    const Status restarted = os::restart_program(*config_.restart_args);
    log_err("failed to restart: " + restarted.error());
    return 1;
  }
  return code;
}

// Looks only at the variable and opens no connection, so a display that is named but cannot be
// reached still counts; make_gtk_shell finds that out.
bool display_present() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellConfig config, ShellHandlers handlers) {
  // Window moves are ignored on Wayland, so the shell always speaks X11 (XWayland there).
  gdk_set_allowed_backends("x11");
  // The choice of backend counts only if it is made before GTK is initialized. gtk_init_check
  // reports a missing display, where gtk_init would end the program.
  if (gtk_init_check(nullptr, nullptr) == FALSE) return fail("cannot open the X11 display");
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(config), std::move(handlers)));
}

}  // namespace ombrelin::shell
