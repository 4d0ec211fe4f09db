// SPDX-License-Identifier: MIT
#include "ipc/one_way_desktop_channels.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/build_config.h"
#include "db/settings.h"
#include "ipc/external_address.h"
#include "ipc/file_paths.h"
#include "ipc/window_channels.h"
#include "tray/tray_menu.h"

namespace ombrelin::ipc {
namespace {

namespace fs = std::filesystem;

// Serves the calls a page makes without waiting for a result: window actions, tray and language
// updates, links, updater questions, file drags and log lines. Handlers answer null both when the
// work is done and when the arguments give them nothing to do; an error comes back only from the
// steps whose outcome they check, while events are emitted without a look at the result. Window
// actions use context.window, the window that sent the call. Where a value is stored, the write
// comes first and the in-memory copies, events and tray follow, so a failed write changes none of
// them.
Result<Json> done() {
  return Json(nullptr);
}

// For handlers whose last shell call decides the reply.
Result<Json> null_or_failure(const Status& status) {
  if (!status) return status.failure();
  return Json(nullptr);
}

Result<Json> log_text(ChannelContext&, Args& args) {
  if (args.empty() || !args[0].is_string()) return done();
  // Text and newline are joined first so that one write carries the whole line, and its size is
  // passed so that a NUL inside the text does not cut it short.
  std::string line = args[0].get<std::string>();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  // A redirected stdout is usually block-buffered; without the flush, lines would show up late or
  // be lost in a crash.
  std::fflush(stdout);
  return done();
}

Result<Json> app_language_updated(ChannelContext& context, Args& args) {
  const Json value = arg_value(args, 0);
  // A text such as "de" is stored bare, without JSON quotes; any other value is stored as its JSON
  // text, so 42 becomes "42".
  const std::string language = value.is_string() ? value.get<std::string>() : to_json_text(value);
  const Status stored = context.state.db.with(
      [&](db::Connection& db) { return db::upsert_setting(db, "app-language-updated", language); });
  // Returning here keeps windows and tray on the old language when the new one was not stored.
  if (!stored) return stored.failure();
  (void)context.shell.emit("app-language-updated", Json(language));
  tray::refresh_tray(context.shell);
  return done();
}

// Anything but a text as first argument is dropped without an error; the result of opening the
// address is the reply.
Result<Json> open_external(ChannelContext& context, Args& args) {
  if (args.empty() || !args[0].is_string()) return done();
  return null_or_failure(open_external_address(context.shell, args[0].get<std::string>()));
}

// The maker's site is build configuration; a build without one opens nothing.
Result<Json> open_local_doc(ChannelContext& context, Args& args) {
  const std::string_view site = build::kWebsite;
  if (site.empty()) return done();
  const std::string page = arg_text(args, 0);
  std::string address(site);
  // Only these two names are added to the address, giving the site followed by "/privacy" or
  // "/agreement". Any other page text opens the site itself and never becomes part of the address.
  if (page == "privacy" || page == "agreement") address += "/" + page;
  return null_or_failure(open_external_address(context.shell, address));
}

// Serves both install and download. Nothing is looked up: the answer is fixed and travels as an
// "updater-status" event, since the reply is only null.
Result<Json> updater_not_available(ChannelContext& context, Args&) {
  (void)context.shell.emit("updater-status", Json{{"status", "not-available"}});
  return done();
}

Result<Json> updater_idle(ChannelContext& context, Args&) {
  (void)context.shell.emit("updater-status", Json{{"status", "idle"}});
  return done();
}

// Shared by the chat pop-up and the markdown editor, which works because the pin goes to the
// sending window. A value that is no boolean leaves the window as it was.
Result<Json> toggle_pin(ChannelContext& context, Args& args) {
  const Json pinned = arg_value(args, 0);
  if (pinned.is_boolean())
    (void)context.shell.set_always_on_top(context.window, pinned.get<bool>());
  return done();
}

// The name lives in three places, updated in this order: the stored setting, the device name in
// AppState and the tray's copy. The setting keeps the text exactly as given, even when empty.
Result<Json> tray_update_self_name(ChannelContext& context, Args& args) {
  const std::string name = arg_text(args, 0);
  const Status stored = context.state.db.with(
      [&](db::Connection& db) { return db::upsert_setting(db, "deviceName", name); });
  if (!stored) return stored.failure();
  {
    // The braces end the write lock before the tray is touched. If the lock fails, the setting has
    // already been stored but the name in memory is still the old one.
    auto own = context.state.device_name.write();
    if (!own) return own.failure();
    **own = tray::resolve_device_name(name);
  }
  // An empty name leaves the tray's copy alone, while the name in AppState has already been set to
  // what resolve_device_name makes of it.
  if (!name.empty()) {
    if (const auto tray_state = context.shell.state<tray::SharedTrayState>()) {
      (void)tray_state->with([&](tray::TrayState& state) { state.device_name = name; });
    }
  }
  tray::refresh_tray(context.shell);
  return done();
}

Result<Json> tray_update_devices(ChannelContext& context, Args& args) {
  // The list replaces the tray's former one as a whole, so the page must send every device each
  // time.
  std::vector<Json> devices = arg_list(args, 0);
  if (const auto tray_state = context.shell.state<tray::SharedTrayState>()) {
    (void)tray_state->with([&](tray::TrayState& state) { state.devices = std::move(devices); });
  }
  tray::refresh_tray(context.shell);
  return done();
}

Result<Json> bring_main_forward_and_forward(ChannelContext& context, std::string_view channel,
                                            Args& args) {
  shell::Shell& shell = context.shell;
  // Without a main window the event is still emitted. The order matters when there is one: a
  // hidden or minimized window has to be shown and restored before it can take the focus.
  if (shell.has_window(shell::kMainWindow)) {
    (void)shell.show_window(shell::kMainWindow);
    (void)shell.unminimize_window(shell::kMainWindow);
    (void)shell.focus_window(shell::kMainWindow);
  }
  (void)shell.emit(channel, take_first_arg(args));
  return done();
}

Result<Json> window_close(ChannelContext& context, Args&) {
  return null_or_failure(context.shell.close_window(context.window));
}

Result<Json> window_drag(ChannelContext& context, Args&) {
  return null_or_failure(context.shell.start_window_drag(context.window));
}

Result<Json> window_minimize(ChannelContext& context, Args&) {
  return null_or_failure(context.shell.minimize_window(context.window));
}

// One channel both maximizes and restores. The current state is asked of the shell each time, so
// it also holds after the user has changed the window by other means; if it cannot be read,
// nothing is done.
Result<Json> window_maximize(ChannelContext& context, Args&) {
  const auto maximized = context.shell.is_window_maximized(context.window);
  if (!maximized) return maximized.failure();
  return null_or_failure(*maximized ? context.shell.unmaximize_window(context.window)
                                    : context.shell.maximize_window(context.window));
}

Result<Json> start_drag(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  const std::string path = json_text(given, "filePath").value_or("");
  if (path.empty()) return done();
  const fs::path file = expand_home(path);
  std::error_code error;
  (void)fs::status(file, error);
  // A path that does not exist or whose status cannot be read starts no drag and gives no error.
  if (error || !fs::exists(file, error)) return done();
  // The preview is optional: without one, the shell gets an empty text in its place and the drag
  // still starts.
  const auto preview = drag_preview(file, json_text(given, "icon").value_or(""));
  (void)context.shell.start_file_drag(context.window, file.string(),
                                      preview ? preview->string() : std::string());
  return done();
}

// The editor sends the bare text; the favorite dialog reads "content" of the event's payload.
Result<Json> markdown_editor_apply(ChannelContext& context, Args& args) {
  (void)context.shell.emit("markdown-editor:apply", Json{{"content", arg_value(args, 0)}});
  return done();
}

}  // namespace

// ipc_send looks in this table before it applies the forward rule, so an entry here keeps a call
// from being re-emitted. "chat-popup-toggle-pin" relies on that: its prefix matches the forward
// rule, yet it pins the window.
void add_one_way_desktop_channels(ChannelTable& table) {
  table.add("log", log_text)
      .add("app-language-updated", app_language_updated)
      .add("open-external", open_external)
      .add("open-local-doc", open_local_doc)
      .add("install-update", updater_not_available)
      .add("download-update", updater_not_available)
      .add("check-for-updates", updater_idle)
      .add("chat-popup-toggle-pin", toggle_pin)
      .add("markdown-editor-toggle-pin", toggle_pin)
      .add("tray-update-self-name", tray_update_self_name)
      .add("tray-update-devices", tray_update_devices)
      .add("navigate-to-dashboard",
           [](ChannelContext& context, Args& args) {
             // A handler is not told the channel it was called through, so the name is given again
             // here and becomes the name of the event; the two must match.
             return bring_main_forward_and_forward(context, "navigate-to-dashboard", args);
           })
      .add("chat-search-goto",
           [](ChannelContext& context, Args& args) {
             return bring_main_forward_and_forward(context, "chat-search-goto", args);
           })
      .add("window-close", window_close)
      .add("window-drag", window_drag)
      .add("window-show", window_show)
      .add("window-minimize", window_minimize)
      .add("window-maximize", window_maximize)
      .add("start-drag", start_drag)
      .add("markdown-editor:apply", markdown_editor_apply);
}

}  // namespace ombrelin::ipc
