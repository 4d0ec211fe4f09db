// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/headless/bridge.h"
#include "shell/headless/event_queue.h"
#include "shell/headless/page_server.h"
#include "shell/shell.h"

namespace ombrelin::shell {

struct HeadlessShellConfig {
  // Created in this order before the setup handler runs.
  std::vector<WindowOptions> windows;
  // Where the bridge listens once setup is done; without it no client can reach the program.
  std::optional<std::filesystem::path> bridge_socket;
  // The program's own arguments: a restart runs the program again with them. Without them a
  // restart request only ends the loop with the restart code.
  std::optional<std::vector<std::string>> restart_args;
  // Serves the pages to a browser on this machine once setup is done.
  std::optional<PageServerConfig> page_server = std::nullopt;
  // The one monitor the windows are on.
  Monitor monitor{Rect{0, 0, 1920, 1040}, 1.0};
};

// The event by which the page server hands a page the messages posted to its window, each as
// {"seq", "message"} with a number that grows with every message. Nothing else can emit it: event
// names hold no dot.
inline constexpr std::string_view kWindowMessageEvent = "shell.window-message";
// The messages kept per window for its pages, the newest.
inline constexpr std::size_t kMaxKeptMessages = 16;

struct PostedMessage {
  std::uint64_t seq = 0;
  Json message;
};

// What the headless shell keeps of a window besides its snapshot, for tests to read.
struct HeadlessWindow {
  WindowSnapshot snapshot;
  WindowOptions options;
  bool minimized = false;
  bool maximized = false;
  WindowTheme theme = WindowTheme::system;
  std::vector<std::string> scripts;  // every script run in the page, in order
  // The start messages and those posted since, oldest first: a page opened for the window is
  // handed them all, then every new one.
  std::deque<PostedMessage> messages;
};

// A shell without a display: windows are records, events go to the clients connected to the
// bridge and to the pages open in a browser, and the main thread runs the tasks dispatched to it.
// Dialogs answer "cancelled" unless answers were queued through the bridge; a save dialog takes a
// path answered as text.
// A pop-up menu as a window asked for it.
struct ShownPopupMenu {
  std::string window;
  std::vector<PopupMenuItem> items;
  Point at;
};

class HeadlessShell final : public Shell, public BridgeHost, public PageServerHost {
 public:
  HeadlessShell(HeadlessShellConfig config, ShellHandlers handlers);
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  Status create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status set_decorations(std::string_view label, bool decorated) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  Status set_badge_count(std::string_view label, std::optional<std::int64_t> count) override;
  std::vector<WindowSnapshot> windows() override;
  Status minimize_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status maximize_window(std::string_view label) override;
  Status unmaximize_window(std::string_view label) override;
  Result<bool> is_window_maximized(std::string_view label) override;
  Status start_window_drag(std::string_view label) override;
  Result<Point> outer_position(std::string_view label) override;
  Result<Size> inner_size(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Status set_theme(std::string_view label, WindowTheme theme) override;
  Result<bool> is_theme_dark(std::string_view label) override;
  Result<Monitor> primary_monitor() override;
  Result<Monitor> current_monitor(std::string_view label) override;
  Status start_file_drag(std::string_view label, std::string_view path,
                         std::string_view icon) override;
  Status run_script(std::string_view label, std::string_view script) override;
  Status post_message(std::string_view label, const Json& message) override;
  std::optional<std::string> choose_save_path(std::string_view label,
                                              std::string_view suggested_name) override;
  // Takes the next queued dialog answer: the id of an item it names, else nothing.
  std::optional<std::string> popup_menu(std::string_view label,
                                        const std::vector<PopupMenuItem>& items,
                                        Point at) override;
  Status open_external(std::string_view address) override;
  Status set_tray_menu(const TrayMenu& menu) override;
  bool has_tray() override;
  std::optional<std::string> clipboard_text() override;
  Status set_clipboard_text(std::string_view text) override;
  std::optional<std::vector<std::string>> clipboard_files() override;
  Status set_clipboard_files(const std::vector<std::string>& paths) override;
  std::optional<os::RgbaImage> clipboard_image() override;
  Status set_clipboard_image(const os::RgbaImage& image) override;

  // What tests read back.
  std::optional<HeadlessWindow> window_record(std::string_view label);
  std::vector<std::string> opened_addresses();
  std::optional<TrayMenu> tray_menu();
  int windows_created() const { return windows_created_; }
  // The names every save dialog suggested, in order.
  std::vector<std::string> save_suggestions();
  // Every pop-up menu shown, in order.
  std::vector<ShownPopupMenu> popup_menus();

  int run() override;
  Status request_exit(int code) override;
  Status dispatch(std::function<void()> task) override;
  Status dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  void call_command(CommandCall call, CommandReply reply) override;
  std::shared_ptr<EventQueue> subscribe_events() override;
  std::vector<WindowSnapshot> window_list() override { return windows(); }
  Status raise_exit_request() override;
  Status queue_dialog_answers(const Json& answers) override;
  Result<Json> clipboard_content() override;
  Status put_on_clipboard(const Json& content) override;

  Status emit_event(std::string_view event, const Json& payload) override {
    return emit(event, payload);
  }
  Status emit_event_to(std::string_view target, std::string_view event,
                       const Json& payload) override;
  Status restart() override { return request_restart(); }
  Status open_window(std::string_view label, std::string_view page) override;
  std::optional<Json> take_dialog_answer() override;
  std::vector<ShellEvent> window_messages(std::string_view label) override;

 protected:
  Status deliver_to_windows(std::string_view event, const Json& payload) override;

 private:
  // Keeps `message` for the window's pages; the event that hands it to an open page.
  ShellEvent keep_message(HeadlessWindow& window, Json message);
  // Runs `change` on the record of `label` under the windows lock.
  Status change_window(std::string_view label, const std::function<void(HeadlessWindow&)>& change);
  template <class T>
  Result<T> read_window(std::string_view label,
                        const std::function<T(const HeadlessWindow&)>& read);
  void handle_exit_request(std::optional<int> code);
  void handle_close_request(const std::string& label);
  int run_loop();
  void close_subscribers();
  void push_to_subscribers(const ShellEvent& event);

  HeadlessShellConfig config_;
  ShellHandlers handlers_;

  std::mutex windows_mutex_;
  std::vector<HeadlessWindow> windows_;
  std::atomic<int> windows_created_ = 0;
  std::uint64_t next_message_seq_ = 1;  // under windows_mutex_
  std::vector<std::string> opened_addresses_;
  std::optional<TrayMenu> tray_menu_;

  std::mutex tasks_mutex_;
  std::condition_variable task_ready_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed_tasks_;
  bool loop_ended_ = false;
  std::optional<int> exit_code_;  // main thread only

  std::mutex subscribers_mutex_;
  std::vector<std::weak_ptr<EventQueue>> subscribers_;

  // The clipboard of this shell alone: one kind of content at a time, as on a desktop.
  struct Clipboard {
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> files;
    std::optional<os::RgbaImage> image;
  };
  std::mutex clipboard_mutex_;
  Clipboard clipboard_;

  std::mutex dialog_answers_mutex_;
  std::deque<Json> dialog_answers_;
  std::vector<std::string> save_suggestions_;
  std::vector<ShownPopupMenu> popup_menus_;

  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<PageServer> page_server_;
};

}  // namespace ombrelin::shell
