// SPDX-License-Identifier: MIT
#include "ipc/float_widget_channels.h"

#include <gtest/gtest.h>

#include <thread>

#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;

// Drives the float widget through its channels on a headless shell and reads back what the shell
// recorded. A window's options show how it was created, its snapshot the current state, and its
// scripts and messages what the page was sent. The start position comes from the request, the
// saved setting or a default, in that order, and is then fitted to the monitor. Opening twice
// reuses the window, and closing finishes only while the shell's loop runs.
const Json kSuccess = {{"success", true}};
// The channel tests expect positions from this same work area, 1920 by 1040 at scale 1, although
// they never pass it in.
const shell::Monitor kMonitor{shell::Rect{0, 0, 1920, 1040}, 1.0};

class FloatWidget : public testing::ChannelTest {
 protected:
  // Returns a copy, so it has to be fetched again after each call that changes the window. Without
  // a widget it records a failure and returns an empty record, which lets the test go on without
  // reading an empty optional.
  shell::HeadlessWindow widget() {
    auto found = shell.window_record(kFloatWidget);
    EXPECT_TRUE(found) << "no float widget";
    return found ? *found : shell::HeadlessWindow{};
  }
  // Calls a channel with the widget as the calling window, where reply() is used for calls from
  // elsewhere.
  Result<Json> from_widget(std::string_view channel, Args args = {}) {
    return ipc_invoke(shell, kFloatWidget, *state, channel, std::move(args));
  }
};

TEST(FloatWidgetPosition, GivenSavedDefaultAndClampedIntoTheWorkArea) {
  using P = LogicalPoint;
  // The rectangle is in physical pixels: at scale 2 it is 1920 by 1080 logical, hence the default
  // y of 108.
  const shell::Monitor hidpi{shell::Rect{0, 0, 3840, 2160}, 2.0};
  const shell::Monitor offset{shell::Rect{100, 40, 1000, 500}, 1.0};
  struct Case {
    std::optional<P> given, saved;
    std::optional<shell::Monitor> primary;
    P expected;
  };
  // The default x is the right edge less 80, 18 and 180, so 1642 on kMonitor; the default y is a
  // tenth of the height below the top, as in 40 + 50 = 90. Clamping keeps the whole 80-pixel
  // widget inside: on the offset monitor x stops at 1100 - 80 = 1020. Without a monitor nothing is
  // clamped and the default is 100, 100.
  const Case cases[] = {
      {P{300, 200}, P{10, 10}, kMonitor, P{300, 200}},
      {std::nullopt, P{10, 10}, kMonitor, P{10, 10}},
      {std::nullopt, std::nullopt, kMonitor, P{1920 - 80 - 18 - 180, 104}},
      {std::nullopt, std::nullopt, hidpi, P{1920 - 80 - 18 - 180, 108}},
      {std::nullopt, std::nullopt, offset, P{100 + 1000 - 278, 90}},
      {P{-5000, 99999}, std::nullopt, kMonitor, P{0, 1040 - 80}},
      {P{5000, -3}, std::nullopt, offset, P{1020, 40}},
      {std::nullopt, std::nullopt, std::nullopt, P{100, 100}},
      {P{-5000, 7}, std::nullopt, std::nullopt, P{-5000, 7}},
  };
  for (const Case& c : cases) {
    const P got = float_widget_position(c.given, c.saved, c.primary);
    EXPECT_EQ(got, c.expected) << got.x << "," << got.y;
  }
}

TEST_F(FloatWidget, OpensTransparentOnTopWithoutFrameOrTaskbarEntry) {
  ASSERT_EQ(reply("open-float-widget", {Json{{"x", -50}, {"y", 20}, {"theme", "dark"}}}), kSuccess);
  const auto window = widget();
  EXPECT_EQ(window.options.page, "floatWidget.html");
  EXPECT_EQ(window.options.title, "Ombrelin");
  EXPECT_FALSE(window.options.decorations);
  EXPECT_TRUE(window.options.transparent);
  EXPECT_TRUE(window.options.always_on_top);
  EXPECT_TRUE(window.options.skip_taskbar);
  EXPECT_FALSE(window.options.resizable);
  EXPECT_FALSE(window.options.focused);
  EXPECT_FALSE(window.options.shadow);
  EXPECT_EQ(window.options.width, 80);
  EXPECT_EQ(window.options.x, 0) << "kept inside the work area";
  EXPECT_EQ(window.options.y, 20);
  ASSERT_EQ(window.options.init_scripts.size(), 1U);
  EXPECT_EQ(window.options.init_scripts[0], float_widget_init_script("dark"));
  EXPECT_EQ(window.options.start_messages,
            std::vector<Json>{(Json{{"theme", "dark"}, {"type", "float-widget-theme-update"}})});
  EXPECT_EQ(reply("is-float-widget-open"), Json(true));

  // Opened again: no new window, no move; the theme goes in again.
  const int created = shell.windows_created();
  // Both states are spoiled on purpose, so the second open has to restore them.
  ASSERT_TRUE(shell.minimize_window(kFloatWidget));
  ASSERT_TRUE(shell.set_always_on_top(kFloatWidget, false));
  ASSERT_EQ(reply("open-float-widget", {Json{{"x", 500}, {"y", 500}}}), kSuccess);
  EXPECT_EQ(shell.windows_created(), created);
  const auto again = widget();
  EXPECT_EQ(again.snapshot.x, 0);
  EXPECT_FALSE(again.minimized);
  EXPECT_TRUE(again.snapshot.always_on_top);
  // The second call named no theme, so "auto" is sent and "dark" is not kept.
  EXPECT_EQ(again.messages.back().message,
            (Json{{"theme", "auto"}, {"type", "float-widget-theme-update"}}));
  EXPECT_EQ(again.messages.size(), 2U);
}

TEST_F(FloatWidget, InitScriptsFollowTheTheme) {
  // "auto" only sets the variable and leaves the document's styling alone.
  EXPECT_EQ(float_widget_init_script("auto"), "window.__FLOAT_WIDGET_THEME__ = 'auto';");
  // An unknown theme falls back to light, so the given text never reaches the script.
  EXPECT_EQ(float_widget_init_script("sepia"),
            "window.__FLOAT_WIDGET_THEME__ = 'light';document.documentElement.classList.toggle("
            "'dark', false);document.documentElement.dataset.theme = "
            "'light';document.documentElement.style.colorScheme = 'light';");
}

TEST_F(FloatWidget, SavedPositionIsUsedOnlyAsAnArrayOfTwoNumbers) {
  struct Case {
    std::string saved;
    int x, y;
  };
  // Any other shape is ignored without an error and the default position, 1642 by 104, is used.
  const Case cases[] = {
      {"[300.0,200.0]", 300, 200},
      {R"({"x":300,"y":200})", 1920 - 278, 104},
      {"[300]", 1920 - 278, 104},
      {"[\"300\",200]", 1920 - 278, 104},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(state->db.with([&](db::Connection& db) {
      return db::upsert_setting(db, "float_widget_position", c.saved);
    }));
    // Each case needs a new shell, since a widget that is already open would not move; the
    // database is shared and carries the setting.
    shell::HeadlessShell fresh({}, {});
    ASSERT_EQ(testing::value_of(ipc_invoke(fresh, "main", *state, "open-float-widget", {})),
              kSuccess);
    const auto window = fresh.window_record(kFloatWidget);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.x, c.x) << c.saved;
    EXPECT_EQ(window->options.y, c.y) << c.saved;
  }
}

TEST_F(FloatWidget, CloseLetsThePageAnimateThenClosesTheWindow) {
  EXPECT_EQ(reply("close-float-widget"), kSuccess) << "nothing to close";
  ASSERT_EQ(reply("open-float-widget"), kSuccess);
  ASSERT_EQ(reply("close-float-widget"), kSuccess);
  // The channel answers while the window still exists: the page is asked first and the window goes
  // later.
  EXPECT_EQ(widget().scripts.back(),
            "window.dispatchEvent(new CustomEvent('float-widget-request-close'))");
  // The loop runs the close the timer queues once the page has had its time.
  std::thread loop([this] { (void)shell.run(); });
  // The limit keeps the test from hanging if the close never comes; normally the wait ends as soon
  // as the window is gone.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (shell.has_window(kFloatWidget) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  (void)shell.request_exit(0);
  // The exit request lets run() return, so it must come before the join. An ASSERT added between
  // starting the thread and this line could leave the test with the thread unjoined, which ends
  // the program.
  loop.join();
  EXPECT_FALSE(shell.has_window(kFloatWidget));
  EXPECT_EQ(reply("is-float-widget-open"), Json(false));
}

TEST_F(FloatWidget, SaveStoresOnlyTwoNumbers) {
  // An incomplete position still answers success, but nothing is stored.
  EXPECT_EQ(reply("save-float-widget-position", {Json{{"x", 12.5}}}), kSuccess);
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'float_widget_position'"), "<none>");
  EXPECT_EQ(reply("save-float-widget-position", {Json{{"x", 12.5}, {"y", 7}}}), kSuccess);
  // Whole numbers are stored as decimals, in the two-number array form that opening reads back.
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'float_widget_position'"), "[12.5,7.0]");
}

TEST_F(FloatWidget, SetSizeKeepsTheRightEdgeAndStaysOnTheMonitor) {
  ASSERT_EQ(reply("open-float-widget", {Json{{"x", 1000}, {"y", 500}}}), kSuccess);
  struct Case {
    Args args;
    int x, y, width, height;
  };
  // Each case starts from the result of the one before. The right edge is first 1000 + 80 = 1080,
  // so a width of 292 gives x = 788. The huge size is cut to 1920 by 1040 and moves the window to
  // 0, 0; shrinking to 80 then keeps the right edge at 1920, so x = 1840.
  const Case cases[] = {
      {{292, 80, "ignored"}, 788, 500, 292, 80},  // wider: moves left by the growth
      {{292, 400}, 788, 500, 292, 400},           // taller only: no move
      {{292, 400}, 788, 500, 292, 400},           // same size: nothing
      {{}, 788, 500, 292, 80},                    // defaults
      {{1e9, 1e9}, 0, 0, 1920, 1040},             // a page cannot grow it past the monitor
      {{80, 80}, 1840, 0, 80, 80},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(testing::value_of(from_widget("float-widget-set-size", c.args)), kSuccess);
    const auto window = widget();
    EXPECT_EQ(window.snapshot.x, c.x) << Json(c.args).dump();
    EXPECT_EQ(window.snapshot.y, c.y) << Json(c.args).dump();
    EXPECT_EQ(window.snapshot.width, c.width) << Json(c.args).dump();
    EXPECT_EQ(window.snapshot.height, c.height) << Json(c.args).dump();
  }
}

TEST_F(FloatWidget, ThemeUpdatesAndResetActOnlyOnAnOpenWidget) {
  // Without a widget the update succeeds and does nothing; in particular it opens no window.
  EXPECT_EQ(reply("update-float-widget-theme", {"dark"}), kSuccess);
  EXPECT_EQ(reply("is-float-widget-open"), Json(false));
  ASSERT_EQ(reply("open-float-widget"), kSuccess);
  EXPECT_EQ(reply("update-float-widget-theme", {"dark"}), kSuccess);
  // The theme goes out twice, as a script that sets the variable and as a message to the page.
  EXPECT_EQ(widget().scripts.back(), "window.__FLOAT_WIDGET_THEME__ = \"dark\";");
  EXPECT_EQ(widget().messages.back().message,
            (Json{{"theme", "dark"}, {"type", "float-widget-theme-update"}}));
  EXPECT_EQ(testing::value_of(from_widget("reset-float-widget-position")), kSuccess);
  // Reset reckons with a width of 292, giving x = 1430, whereas opening uses 80 and gives 1642.
  EXPECT_EQ(widget().snapshot.x, 1920 - 292 - 18 - 180);
  EXPECT_EQ(widget().snapshot.y, 104);
}

}  // namespace
}  // namespace ombrelin::ipc
