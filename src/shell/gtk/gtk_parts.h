// SPDX-License-Identifier: MIT
// The pieces of the GTK shell, each on the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::shell {

// The web views' shared side: one context with one persistent website data manager, so every
// window shares browser storage and its change events, and the two schemes: "ombrelin://app/..."
// serves the built pages, "ombrelin-file://localhost/<percent-encoded absolute path>" local
// files with byte ranges.
class WebPages {
 public:
  static Result<std::unique_ptr<WebPages>> create(const std::filesystem::path& data_dir,
                                                  PageAssetSource assets,
                                                  std::shared_ptr<ShownFiles> shown_files);
  ~WebPages();
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  // A new view with `scripts` run before the page's own on every load, and the message handler.
  WebKitWebView* new_view(const std::vector<std::string>& scripts, bool transparent);

 private:
  WebPages() = default;
  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_ = nullptr;
  WebKitSettings* settings_ = nullptr;  // one for every view: the views share one web process
  std::unique_ptr<PageAssetSource> assets_;
  std::shared_ptr<ShownFiles> shown_files_;
  WebKitWebView* first_view_ = nullptr;  // weak: the view the others are related to
};

// The notification-area icon through AppIndicator, with its menu.
class Tray {
 public:
  static Result<std::unique_ptr<Tray>> create(const std::string& app_id,
                                              const std::filesystem::path& icon_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(const TrayMenu& menu, std::function<void(const std::string&)> on_item,
                std::function<void()> on_left_click);

 private:
  Tray() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The X server's time now, which window managers want with a focus request; GDK_CURRENT_TIME off
// X11 or before the window is shown.
guint32 x11_server_time(GdkWindow* window);

// The desktop's clipboard: text, files (text/uri-list, x-special/gnome-copied-files and the paths
// as text) and images.
std::optional<std::string> read_clipboard_text();
Status write_clipboard_text(const std::string& text);
std::optional<std::vector<std::string>> read_clipboard_files();
Status write_clipboard_files(const std::vector<std::string>& paths);
std::optional<os::RgbaImage> read_clipboard_image();
Status write_clipboard_image(const os::RgbaImage& image);

// Desktop facilities.
void evaluate(WebKitWebView* view, const std::string& script);
Status open_uri(const std::string& uri);
void publish_launcher_badge(const std::string& app_id, std::optional<std::int64_t> count);
void apply_dark_preference(WindowTheme theme);
bool desktop_prefers_dark();
Monitor monitor_of(GdkMonitor* monitor);
Status begin_file_drag(GtkWidget* source, const std::string& path, const std::string& icon,
                       guint button);
// The open, save and message dialogs of the pages; `answer` gets null, a path or a list of paths.
// Pops up `items` over `widget` at `at` (physical pixels from its top-left) and runs a nested loop
// until the menu closes; the chosen item's id, empty when none was chosen.
std::string run_popup_menu(GtkWidget* widget, const std::vector<PopupMenuItem>& items, Point at);

void run_dialog(GtkWindow* parent, const std::string& command, const Json& args,
                std::function<void(Result<Json>)> answer);

}  // namespace ombrelin::shell
