// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "os/images.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::shell {

// The exit code of a restart request: the shell lets such an exit through even when the run-event
// handler holds it back, and starts the program again afterwards.
inline constexpr int kRestartExitCode = 2147483647;

struct WindowOptions {
  std::string label;
  std::string page;  // the embedded page the window shows
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> x;  // no position: the system places the window
  std::optional<int> y;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool focused = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool transparent = false;
  bool file_drop = true;  // files dropped on the window reach its page with their paths
  // Run in the page before its own scripts, on every load.
  std::vector<std::string> init_scripts = {};
  // Posted to the page by its own window once the page has loaded, on every load, in order.
  std::vector<Json> start_messages = {};
};

// Geometry in physical pixels.
struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
// One line of a pop-up menu: a choice with its id and text, or a separator when the id is empty.
struct PopupMenuItem {
  std::string id;
  std::string label;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A monitor as a window sees it: the area without panels and taskbars, and the factor from logical
// to physical pixels.
struct Monitor {
  Rect work_area;
  double scale = 1.0;
};

enum class WindowTheme { light, dark, system };

// One item of the tray's menu; a separator carries nothing else.
struct TrayMenuItem {
  bool separator = false;
  std::string id = {};
  std::string text = {};
  bool enabled = true;
  std::string accelerator = {};  // "CmdOrCtrl+Shift+S" style, empty for none
  std::string icon = {};         // one of the tray's own icon names, empty for none
};
using TrayMenu = std::vector<TrayMenuItem>;

// What a window looks like at one moment.
struct WindowSnapshot {
  std::string label;
  bool visible = false;
  bool focused = false;
  bool decorations = true;
  bool always_on_top = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::optional<std::int64_t> badge_count;  // the number shown on the window's icon, if any
};

Json to_json(const WindowSnapshot& window);

enum class WindowEventKind { close_requested, destroyed };

// A window event as the window-event handler sees it; only a close request can be prevented.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// An exit request of the event loop. Without a code it comes from the platform (the user or the
// session asks the application to end); with one, from the program.
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> code) : code_(code) {}
  std::optional<int> code() const { return code_; }
  bool is_restart() const { return code_ == kRestartExitCode; }
  void prevent_exit() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

// One call of a program command from a window's page.
struct CommandCall {
  std::string command;  // "ipc_invoke" or "ipc_send"
  Json arguments;       // the named arguments, an object
  std::string window;   // label of the calling window
};
using CommandReply = std::function<void(Result<Json>)>;

class Shell;

// What the program hands the shell before its loop runs. Every handler but `command` runs on the
// main thread; `command` must not block the caller and answers through the reply, once.
struct ShellHandlers {
  std::function<Status(Shell&)> setup;
  std::function<void(Shell&, CommandCall, CommandReply)> command;
  std::function<void(Shell&, std::string_view menu_id)> menu_event;
  std::function<void(Shell&, std::string_view window, WindowEvent&)> window_event;
  std::function<void(Shell&, ExitRequest&)> exit_requested;
  // The tray: a menu choice by item id, and a left click on the icon (released).
  std::function<void(Shell&, std::string_view item_id)> tray_menu_event;
  std::function<void(Shell&)> tray_left_click;
};

using ListenerId = std::uint64_t;

// The one interface between the program and its windows. Window operations, events and managed
// state may be used from any thread; handlers run on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Windows, by label.
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  // A close request: the window-event handler may prevent it.
  virtual Status close_window(std::string_view label) = 0;
  virtual Status set_decorations(std::string_view label, bool decorated) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status set_position(std::string_view label, int x, int y) = 0;
  virtual Status set_size(std::string_view label, int width, int height) = 0;
  // Shows `count` on the window's icon; nothing removes the badge.
  virtual Status set_badge_count(std::string_view label, std::optional<std::int64_t> count) = 0;
  virtual std::vector<WindowSnapshot> windows() = 0;
  virtual Status minimize_window(std::string_view label) = 0;
  // Restores a minimized window; nothing for one that is not.
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status maximize_window(std::string_view label) = 0;
  virtual Status unmaximize_window(std::string_view label) = 0;
  virtual Result<bool> is_window_maximized(std::string_view label) = 0;
  // Moves the window with the pointer, as a drag of its title bar does.
  virtual Status start_window_drag(std::string_view label) = 0;
  // The top-left corner of the frame, the content area and the scale factor.
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<Size> inner_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  virtual Status set_theme(std::string_view label, WindowTheme theme) = 0;
  // Whether the window is drawn dark now.
  virtual Result<bool> is_theme_dark(std::string_view label) = 0;
  // The monitor that holds the screen's origin, and the one the window is on.
  virtual Result<Monitor> primary_monitor() = 0;
  virtual Result<Monitor> current_monitor(std::string_view label) = 0;
  // Drags the file or folder at `path` out of the window, showing the image file `icon` when there
  // is one, else the file's own icon; the drag itself runs on the main thread after this returns.
  virtual Status start_file_drag(std::string_view label, std::string_view path,
                                 std::string_view icon) = 0;
  // Runs `script` in the window's page; its result is not awaited.
  virtual Status run_script(std::string_view label, std::string_view script) = 0;
  // Posts `message` to the window's page as the window itself does: the page hears a message
  // event whose source is its own window.
  virtual Status post_message(std::string_view label, const Json& message) = 0;
  // Asks the user where to save a file, over the window, suggesting `suggested_name` (none when
  // empty); the chosen absolute path, or nothing when the user cancels. Blocks until the dialog
  // ends: never call it on the main thread.
  virtual std::optional<std::string> choose_save_path(std::string_view label,
                                                      std::string_view suggested_name) = 0;

  // Pops up a menu over the window with its top-left corner at `at` (physical pixels from the
  // top-left of the content area); the id of the chosen item, or nothing when the user dismisses
  // it. Blocks until the menu closes: never call it on the main thread.
  virtual std::optional<std::string> popup_menu(std::string_view label,
                                                const std::vector<PopupMenuItem>& items,
                                                Point at) = 0;

  // Opens an address with the desktop's default handler.
  virtual Status open_external(std::string_view address) = 0;

  // The desktop's clipboard, from any thread. A clipboard that holds no such content, or cannot be
  // read, reads as nothing. Writing one kind replaces whatever the clipboard held.
  virtual std::optional<std::string> clipboard_text() = 0;
  virtual Status set_clipboard_text(std::string_view text) = 0;
  // The absolute paths of the files on the clipboard, in its order.
  virtual std::optional<std::vector<std::string>> clipboard_files() = 0;
  virtual Status set_clipboard_files(const std::vector<std::string>& paths) = 0;
  virtual std::optional<os::RgbaImage> clipboard_image() = 0;
  virtual Status set_clipboard_image(const os::RgbaImage& image) = 0;

  // Puts `menu` on the tray icon, creating the icon on first use.
  virtual Status set_tray_menu(const TrayMenu& menu) = 0;
  virtual bool has_tray() = 0;

  // Runs the setup handler, then the event loop on the calling thread until an exit goes ahead;
  // gives the exit code.
  virtual int run() = 0;
  // Asks the loop to exit with `code`; the exit-request handler sees the request first.
  virtual Status request_exit(int code) = 0;
  // Ends the loop and starts the program again with its original arguments.
  Status request_restart() { return request_exit(kRestartExitCode); }
  // Runs `task` on the main thread, after what is already queued.
  virtual Status dispatch(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed; a task still waiting when the loop
  // ends never runs.
  virtual Status dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Emits an event to every window and to the native one-shot listeners of that name. Names may
  // hold letters, digits, "-", "/", ":" and "_" only.
  Status emit(std::string_view event, const Json& payload);
  // Calls `callback` with the payload of the next event of that name, once.
  ListenerId listen_once(std::string event, std::function<void(const Json&)> callback);
  // Removes a listener that has not fired yet; false when it already fired or never existed.
  bool unlisten(ListenerId id);

  // Managed state, one value per type: the first registration wins; lookup from any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value);
  template <class T>
  std::shared_ptr<T> state();
  // The registered state of type T; ends the program when there is none.
  template <class T>
  T& require_state();

 protected:
  // Hands the event to the windows; `emit` has checked the name.
  virtual Status deliver_to_windows(std::string_view event, const Json& payload) = 0;

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_erased(std::type_index type);
  [[noreturn]] static void missing_state(const std::type_info& type);

  std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;

  struct Listener {
    std::string event;
    std::function<void(const Json&)> callback;
  };
  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, Listener> listeners_;
};

bool valid_event_name(std::string_view name);

// The script by which a window posts `message` to its own page.
std::string post_message_script(const Json& message);
// The start script of `message`: posts it once the page's document has loaded.
std::string start_message_script(const Json& message);

// The event by which a window's own page learns that the window's size changed: {width, height}
// in device pixels.
inline constexpr std::string_view kWindowResizedEvent = "window-resized";

// The window whose page shows the pairing and face-to-face prompts and the settings.
inline constexpr std::string_view kMainWindow = "main";
// An answer to a pairing or face-to-face prompt: "pair-response-<id>" or "f2f-response-<id>".
bool is_prompt_answer(std::string_view event);
// Only window "main" shows the prompts, so only its page may answer them, on every path a page
// has to fire an event.
inline bool window_may_emit(std::string_view window, std::string_view event) {
  return window == kMainWindow || !is_prompt_answer(event);
}
// Why an event a window may not fire was refused.
std::string prompt_answer_refusal(std::string_view event);
// Window labels follow the same rule as event names.
inline bool valid_window_label(std::string_view label) {
  return valid_event_name(label);
}

// A one-shot listener that is registered at once and waited on later, so that an event emitted
// in between (say, an answer to a prompt announced after registering) is not missed. The listener
// goes with the object when it has not fired.
class PendingEvent {
 public:
  PendingEvent(Shell& shell, std::string event);
  ~PendingEvent();
  PendingEvent(const PendingEvent&) = delete;
  PendingEvent& operator=(const PendingEvent&) = delete;

  // Blocks until the event has come or `timeout` passes; the payload, or nothing on time-out.
  // Never call it on the main thread.
  std::optional<Json> wait(std::chrono::milliseconds timeout);

 private:
  struct Slot;
  Shell& shell_;
  std::shared_ptr<Slot> slot_;
  ListenerId id_;
};

// Blocks the calling thread until an event of that name is emitted or `timeout` passes; the
// payload, or nothing on time-out. Never call it on the main thread.
std::optional<Json> wait_for_event(Shell& shell, std::string event,
                                   std::chrono::milliseconds timeout);

template <class T>
bool Shell::manage(std::shared_ptr<T> value) {
  return manage_erased(std::type_index(typeid(T)), std::move(value));
}

template <class T>
std::shared_ptr<T> Shell::state() {
  return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
}

template <class T>
T& Shell::require_state() {
  auto found = state<T>();
  if (!found) missing_state(typeid(T));
  return *found;
}

}  // namespace ombrelin::shell
