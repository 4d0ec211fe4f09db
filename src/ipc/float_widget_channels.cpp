// SPDX-License-Identifier: MIT
#include "ipc/float_widget_channels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/settings.h"
#include "state/log.h"

namespace ombrelin::ipc {
namespace {

// Opens, closes, sizes, places and themes a single floating window, found by the label
// kFloatWidget. Positions are given, saved and computed in logical pixels, and to_physical
// converts them just before they reach the shell. On opening, float_widget_position picks the
// page's point, then the saved one, then a default, and keeps it on the primary monitor. The theme
// reaches the page both as a script global and as a message. Many shell results are dropped on
// purpose, so a channel may report success although a step had no effect.
constexpr int kWidgetSize = 80;
constexpr double kDefaultWidth = 292;
constexpr double kDefaultHeight = 80;
constexpr double kEdgeGap = 18;
constexpr double kRightInset = 180;
constexpr std::string_view kPositionKey = "float_widget_position";

struct LogicalRect {
  double x, y, width, height;
};

// Divides the physical work area by the scale: 2880 pixels at 1.5 become 1920. A scale of zero or
// less counts as 1, which keeps the division defined.
LogicalRect logical_work_area(const shell::Monitor& monitor) {
  const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
  const shell::Rect& area = monitor.work_area;
  return {area.x / scale, area.y / scale, area.width / scale, area.height / scale};
}

// The spot right of the work area's middle, a tenth of its height down, for a window `width` wide.
LogicalPoint default_spot(const LogicalRect& area, double width) {
  // For a work area of 1920 x 1040 at 0,0 and a width of 80, x is 1920 - 80 - 18 - 180 = 1642 and
  // y is 104. Below a height of 180 the gap of 18 exceeds the tenth and is used instead.
  return {area.x + area.width - width - kEdgeGap - kRightInset,
          area.y + std::max(0.1 * area.height, kEdgeGap)};
}

std::optional<double> number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double n = value.get<double>();
  return std::isfinite(n) ? std::optional(n) : std::nullopt;
}

// Both members must be finite numbers; a point with only one usable coordinate counts as no point
// at all.
std::optional<LogicalPoint> point_member(const Json& object) {
  if (!object.is_object() || !object.contains("x") || !object.contains("y")) return std::nullopt;
  const auto x = number(object.at("x"));
  const auto y = number(object.at("y"));
  if (!x || !y) return std::nullopt;
  return LogicalPoint{*x, *y};
}

// Expects the array of two numbers that save_float_widget_position writes. A failed read, an unset
// key and a malformed text all give nothing, so opening falls back to the default spot.
std::optional<LogicalPoint> saved_position(AppState& state) {
  auto stored = state.db.with([](db::Connection& db) { return db::get_setting(db, kPositionKey); });
  if (!stored || !*stored) return std::nullopt;
  const auto parsed = parse_json(**stored);
  if (!parsed || !parsed->is_array() || parsed->size() != 2) return std::nullopt;
  const auto x = number(parsed->at(0));
  const auto y = number(parsed->at(1));
  if (!x || !y) return std::nullopt;
  return LogicalPoint{*x, *y};
}

std::optional<shell::Monitor> primary_monitor(shell::Shell& shell) {
  auto monitor = shell.primary_monitor();
  return monitor ? std::optional(*monitor) : std::nullopt;
}

// Physical pixels from logical ones, rounded half away from zero and kept in range.
int to_physical(double logical, double scale) {
  const double value = std::round(logical * scale);
  // Converting NaN or infinity to int is undefined, so both become 0 before the cast.
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

Json theme_message(std::string_view theme) {
  return Json{{"theme", std::string(theme)}, {"type", "float-widget-theme-update"}};
}

Result<Json> open_float_widget(ChannelContext& context, Args& args) {
  shell::Shell& shell = context.shell;
  const Json given = arg_value(args, 0);
  const std::string theme = json_text(given, "theme").value_or("auto");
  // An existing widget keeps its place and size: it only gets the theme and is brought back into
  // view.
  if (shell.has_window(kFloatWidget)) {
    (void)shell.post_message(kFloatWidget, theme_message(theme));
    (void)shell.show_window(kFloatWidget);
    (void)shell.unminimize_window(kFloatWidget);
    (void)shell.set_always_on_top(kFloatWidget, true);
    return success();
  }
  const auto primary = primary_monitor(shell);
  std::optional<LogicalPoint> saved;
  // The database is read only when the page gave no usable point.
  if (!point_member(given)) saved = saved_position(context.state);
  const LogicalPoint spot = float_widget_position(point_member(given), saved, primary);
  // This must be the scale that logical_work_area divided by, or the spot would land elsewhere: x
  // 1642 at 1.5 becomes 2463.
  const double scale = primary ? primary->scale : 1.0;

  shell::WindowOptions options;
  options.label = std::string(kFloatWidget);
  options.page = "floatWidget.html";
  options.title = "Ombrelin";
  options.width = kWidgetSize;
  options.height = kWidgetSize;
  options.x = to_physical(spot.x, scale);
  options.y = to_physical(spot.y, scale);
  options.decorations = false;
  options.shadow = false;
  options.transparent = true;
  options.always_on_top = true;
  options.resizable = false;
  options.skip_taskbar = true;
  options.focused = false;
  options.visible = true;
  options.init_scripts.push_back(float_widget_init_script(theme));
  options.start_messages.push_back(theme_message(theme));
  if (auto created = shell.create_window(options); !created) return created.failure();
  return success();
}

// The page is first sent an event asking it to close; the window itself is closed after
// kFloatWidgetCloseDelay if it still exists.
Result<Json> close_float_widget(ChannelContext& context, Args&) {
  shell::Shell& shell = context.shell;
  if (!shell.has_window(kFloatWidget)) return success();
  (void)shell.run_script(kFloatWidget,
                         "window.dispatchEvent(new CustomEvent('float-widget-request-close'))");
  (void)shell.dispatch_after(kFloatWidgetCloseDelay, [&shell] {
    // The window may have gone during the delay, so it is looked up again. The callback holds the
    // shell by reference, so the shell must outlive the delay.
    if (shell.has_window(kFloatWidget)) (void)shell.close_window(kFloatWidget);
  });
  return success();
}

Result<Json> is_float_widget_open(ChannelContext& context, Args&) {
  if (!context.shell.has_window(kFloatWidget)) return Json(false);
  // When the visibility cannot be read, an existing window counts as open.
  return Json(context.shell.is_window_visible(kFloatWidget).value_or(true));
}

// The target size is kept within the window's monitor, so a page cannot grow the widget past the
// screen (or ask for a size the window system cannot hold).
Result<Json> float_widget_set_size(ChannelContext& context, Args& args) {
  shell::Shell& shell = context.shell;
  const std::string_view label = context.window;
  const double scale = shell.scale_factor(label).value_or(1.0);
  const shell::Size current = shell.inner_size(label).value_or(shell::Size{});
  const double width = number(arg_value(args, 0)).value_or(kDefaultWidth);
  const double height = number(arg_value(args, 1)).value_or(kDefaultHeight);
  const auto monitor = shell.current_monitor(label);

  // A negative size becomes 0. From here on sizes are physical pixels, like the work area and the
  // current size they are compared with.
  shell::Size target{std::max(0, to_physical(width, scale)),
                     std::max(0, to_physical(height, scale))};
  if (monitor) {
    target.width = std::min(target.width, monitor->work_area.width);
    target.height = std::min(target.height, monitor->work_area.height);
  }
  if (target.width == current.width && target.height == current.height) return success();

  if (target.width != current.width) {
    if (const auto position = shell.outer_position(label)) {
      // Keeps the right edge in place, so the widget grows to the left: at x 1000, going from 80
      // to 292 wide gives 1000 + 80 - 292 = 788, and the edge stays at 1080.
      int x = position->x + current.width - target.width;
      int y = position->y;
      if (monitor) {
        const shell::Rect& area = monitor->work_area;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        y = std::clamp(y, area.y, area.y + std::max(area.height - target.height, 0));
        x = std::clamp(x, area.x, area.x + std::max(area.width - target.width, 0));
      } else {
        y = std::max(y, 0);
      }
      (void)shell.set_position(label, x, y);
    }
  }
  (void)shell.set_size(label, target.width, target.height);
  return success();
}

// An argument without a usable point is ignored with success, and the position saved earlier
// stays.
Result<Json> save_float_widget_position(ChannelContext& context, Args& args) {
  const auto position = point_member(arg_value(args, 0));
  if (!position) return success();
  const std::string text = to_json_text(Json::array({position->x, position->y}));
  const Status stored = context.state.db.with(
      [&](db::Connection& db) { return db::upsert_setting(db, kPositionKey, text); });
  if (!stored) return stored.failure();
  return success();
}

// Moves the calling window and leaves the saved position untouched. The spot is computed for the
// width of 292, not 80, so on a 1920 wide work area x is 1430.
Result<Json> reset_float_widget_position(ChannelContext& context, Args&) {
  const auto primary = primary_monitor(context.shell);
  if (!primary) return success();
  const LogicalPoint spot = default_spot(logical_work_area(*primary), kDefaultWidth);
  (void)context.shell.set_position(context.window, to_physical(spot.x, primary->scale),
                                   to_physical(spot.y, primary->scale));
  return success();
}

// The theme enters the script as JSON text, so quotes in it are escaped and it stays one string
// literal. An argument that is not a text gives an empty theme.
Result<Json> update_float_widget_theme(ChannelContext& context, Args& args) {
  const std::string theme = arg_text(args, 0);
  if (!context.shell.has_window(kFloatWidget)) return success();
  (void)context.shell.run_script(
      kFloatWidget, "window.__FLOAT_WIDGET_THEME__ = " + to_json_text(Json(theme)) + ";");
  (void)context.shell.post_message(kFloatWidget, theme_message(theme));
  return success();
}

}  // namespace

LogicalPoint float_widget_position(const std::optional<LogicalPoint>& given,
                                   const std::optional<LogicalPoint>& saved,
                                   const std::optional<shell::Monitor>& primary) {
  // Without a monitor there is nothing to clamp against, so the chosen point is returned as it is.
  if (!primary) return given.value_or(saved.value_or(LogicalPoint{100, 100}));
  const LogicalRect area = logical_work_area(*primary);
  LogicalPoint spot = given.value_or(saved.value_or(default_spot(area, kWidgetSize)));
  // Keeps the whole 80 pixel widget inside: on a 1920 wide area at 0, an x of 5000 becomes 1840.
  // An area smaller than the widget pins it to the area's left or top edge.
  spot.x = std::clamp(spot.x, area.x, std::max(area.x, area.x + area.width - kWidgetSize));
  spot.y = std::clamp(spot.y, area.y, std::max(area.y, area.y + area.height - kWidgetSize));
  return spot;
}

std::string float_widget_init_script(std::string_view theme) {
  if (theme == "auto") return "window.__FLOAT_WIDGET_THEME__ = 'auto';";
  // Any theme other than "auto" and "dark" becomes "light", so the given text itself never enters
  // the script.
  const bool dark = theme == "dark";
  const std::string t = dark ? "dark" : "light";
  return "window.__FLOAT_WIDGET_THEME__ = '" + t +
         "';document.documentElement.classList.toggle('dark', " + (dark ? "true" : "false") +
         ");document.documentElement.dataset.theme = '" + t +
         "';document.documentElement.style.colorScheme = '" + t + "';";
}

void add_float_widget_channels(ChannelTable& table) {
  table.add("open-float-widget", open_float_widget)
      .add("close-float-widget", close_float_widget)
      .add("is-float-widget-open", is_float_widget_open)
      .add("float-widget-set-size", float_widget_set_size)
      .add("save-float-widget-position", save_float_widget_position)
      .add("reset-float-widget-position", reset_float_widget_position)
      .add("update-float-widget-theme", update_float_widget_theme);
}

}  // namespace ombrelin::ipc
