// SPDX-License-Identifier: MIT
#include "ipc/window_channels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "db/settings.h"

namespace ombrelin::ipc {
namespace {

// A window operation's failure fails the channel with the shell's text.
Result<Json> null_or_failure(const Status& done) {
  if (!done) return done.failure();
  return Json(nullptr);
}

// The steps run in this order and the first failure ends them, so the focus is asked for only once
// the window is shown and unminimized. Having no main window is not a failure: the answer is null,
// just as after success.
Result<Json> window_show_main(ChannelContext& context, Args&) {
  shell::Shell& shell = context.shell;
  if (!shell.has_window(shell::kMainWindow)) return Json(nullptr);
  if (auto shown = shell.show_window(shell::kMainWindow); !shown) return shown.failure();
  if (auto restored = shell.unminimize_window(shell::kMainWindow); !restored)
    return restored.failure();
  return null_or_failure(shell.focus_window(shell::kMainWindow));
}

Result<Json> window_set_focus(ChannelContext& context, Args&) {
  return null_or_failure(context.shell.focus_window(context.window));
}

Result<Json> window_set_always_on_top(ChannelContext& context, Args& args) {
  const Json on_top = arg_value(args, 0);
  // Anything but a boolean leaves the window as it is and answers null, without an error.
  if (!on_top.is_boolean()) return Json(nullptr);
  return null_or_failure(context.shell.set_always_on_top(context.window, on_top.get<bool>()));
}

// Turns physical pixels into logical ones: 300 at a scale of 1.5 gives 200. JSON has no infinity
// or NaN, so a division that yields one, as by a scale of 0, becomes null.
Json logical(double physical, double scale) {
  const double value = physical / scale;
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// The position is the outer one and the size the inner one, so the four numbers need not describe
// a single rectangle. An unknown scale counts as 1.0, while an unknown position or size fails the
// channel.
Result<Json> window_get_position(ChannelContext& context, Args&) {
  const auto position = context.shell.outer_position(context.window);
  if (!position) return position.failure();
  const double scale = context.shell.scale_factor(context.window).value_or(1.0);
  const auto size = context.shell.inner_size(context.window);
  if (!size) return size.failure();
  return Json{{"height", logical(size->height, scale)},
              {"width", logical(size->width, scale)},
              {"x", logical(position->x, scale)},
              {"y", logical(position->y, scale)}};
}

// With nothing stored the badge is allowed. The text may be a bare true or one still in its JSON
// quotes; other texts, such as "false" or "1", hide the badge.
bool badge_allowed(const std::optional<std::string>& stored) {
  return !stored || *stored == "true" || *stored == "\"true\"";
}

Status store_window_setting(AppState& state, std::string_view key, std::string_view text) {
  return state.db.with([&](db::Connection& db) { return db::store_setting(db, key, text); });
}

// The settings lock is released while the shell sets the badge.
Result<Json> set_badge_count(ChannelContext& context, Args& args) {
  // An argument that cannot be read as a whole number counts as 0, which takes the badge away.
  const std::int64_t count = json_i64(arg_value(args, 0)).value_or(0);
  auto allowed = context.state.db.with(
      [](db::Connection& db) { return db::get_setting(db, "set-show-unread-badge"); });
  if (!allowed) return allowed.failure();
  if (context.shell.has_window(shell::kMainWindow)) {
    // A count of 3 is shown as 3 when the setting allows it; 0, a negative count or a forbidding
    // setting passes no number, which clears the badge.
    const bool shown = count >= 1 && badge_allowed(*allowed);
    (void)context.shell.set_badge_count(shell::kMainWindow,
                                        shown ? std::optional<std::int64_t>(count) : std::nullopt);
  }
  // The count is stored as it was given, even when the badge stayed hidden, there is no main
  // window or the shell could not set it. This takes the database lock a second time.
  if (auto stored = store_window_setting(context.state, "set-badge-count", std::to_string(count));
      !stored) {
    return stored.failure();
  }
  return success();
}

// Only the exact lower-case words pick a fixed theme; other texts follow the system.
shell::WindowTheme theme_of(std::string_view text) {
  if (text == "light") return shell::WindowTheme::light;
  if (text == "dark") return shell::WindowTheme::dark;
  return shell::WindowTheme::system;
}

Result<Json> set_native_theme(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  const std::string theme = given.is_string() ? given.get<std::string>() : "system";
  (void)context.shell.set_theme(context.window, theme_of(theme));
  if (auto stored = store_window_setting(context.state, "set-native-theme", theme); !stored) {
    return stored.failure();
  }
  bool dark = theme == "dark";
  // For "light" and "dark" the answer follows from the text alone. Otherwise the window is asked,
  // which has to come after set_theme so that a fixed theme set earlier no longer decides; if it
  // cannot tell, dark is assumed.
  if (theme != "light" && theme != "dark") {
    dark = context.shell.is_theme_dark(context.window).value_or(true);
  }
  return Json{{"isDark", dark}, {"success", true}};
}

// A menu longer than this is refused rather than drawn taller than any screen.
constexpr std::size_t kMaxMenuItems = 64;
constexpr std::size_t kMaxMenuLabel = 200;

// {"items": [{"id", "label"} | {"separator": true}], "x", "y"} (logical pixels in the caller's
// content area) pops up a native menu there; the chosen id, or null when it was dismissed.
Result<Json> window_popup_menu(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  if (!given.is_object() || !given.contains("items") || !given["items"].is_array())
    return fail("window-popup-menu needs {items, x, y}");
  const Json& listed = given["items"];
  // These checks and the ones in the loop come before the popup, so one bad item refuses the whole
  // menu and nothing is drawn.
  if (listed.empty() || listed.size() > kMaxMenuItems)
    return fail("window-popup-menu: bad item count");
  std::vector<shell::PopupMenuItem> items;
  for (const Json& entry : listed) {
    if (entry.is_object() && entry.value("separator", false) == true) {
      // A separator is passed on as a default-made item; an id or label in the same entry is
      // ignored.
      items.push_back({});
      continue;
    }
    const auto id = json_text(entry, "id");
    const auto label = json_text(entry, "label");
    // The id must not be empty, since it is what the caller gets back as the choice. An empty
    // label passes, but a missing one does not, and its length is counted in bytes.
    if (!id || id->empty() || !label || label->size() > kMaxMenuLabel)
      return fail("window-popup-menu: an item needs an id and a label");
    items.push_back({*id, *label});
  }
  const double scale = context.shell.scale_factor(context.window).value_or(1.0);
  // A coordinate that is missing or not a number becomes 0, and so does a negative one. The clamp
  // comes before the scaling to keep the rounded product within an int at ordinary scales: 100.4
  // at 1.5 is 150.6 and gives 151, while 5e9 at 2 gives 2000000.
  const auto physical = [&](const char* key) {
    const double value =
        given.contains(key) && given[key].is_number() ? given[key].get<double>() : 0.0;
    return std::isfinite(value) ? static_cast<int>(std::lround(std::clamp(value, 0.0, 1e6) * scale))
                                : 0;
  };
  const auto chosen =
      context.shell.popup_menu(context.window, items, {physical("x"), physical("y")});
  return chosen ? Json(*chosen) : Json(nullptr);
}

}  // namespace

Result<Json> window_show(ChannelContext& context, Args&) {
  if (auto shown = context.shell.show_window(context.window); !shown) return shown.failure();
  return null_or_failure(context.shell.focus_window(context.window));
}

// The badge and theme handlers store their values under keys spelled like their channel names but
// written separately, so renaming a channel here leaves its stored key unchanged.
void add_window_channels(ChannelTable& table) {
  table.add("window-show", window_show)
      .add("window-show-main", window_show_main)
      .add("window-set-focus", window_set_focus)
      .add("window-set-always-on-top", window_set_always_on_top)
      .add("window-get-position", window_get_position)
      .add("window-popup-menu", window_popup_menu)
      .add("set-badge-count", set_badge_count)
      .add("set-native-theme", set_native_theme);
}

}  // namespace ombrelin::ipc
