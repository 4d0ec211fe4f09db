// SPDX-License-Identifier: MIT
#include "ipc/window_channels.h"

#include <gtest/gtest.h>

#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {

// Calls the window channels on a headless shell and then reads the shell's window records to see
// what changed. Where the calling window matters, tests go through invoke_from() with a window
// label; elsewhere reply() is enough, and its effects are read from the main window. Badge and
// theme tests also query the settings table, because those channels store a value besides changing
// the window.
class WindowChannels : public testing::ChannelTest {
 protected:
  // Hands back the whole Result instead of unwrapping it, so a test can inspect an error as well
  // as a value.
  Result<Json> invoke_from(std::string_view window, std::string_view channel, Args args = {}) {
    return ipc_invoke(shell, window, *state, channel, std::move(args));
  }
  // The popup starts hidden, so a later "window-show" has something to change. ASSERT_TRUE
  // requires a void function, and on failure it leaves just this helper, not the test that called
  // it.
  void open_popup() {
    shell::WindowOptions popup;
    popup.label = "chatPopup_a";
    popup.visible = false;
    ASSERT_TRUE(shell.create_window(popup));
  }
};

TEST_F(WindowChannels, ShowFocusAndOnTopActOnTheCaller) {
  open_popup();
  EXPECT_EQ(testing::value_of(invoke_from("chatPopup_a", "window-show")), Json(nullptr));
  auto popup = shell.window_record("chatPopup_a");
  EXPECT_TRUE(popup->snapshot.visible && popup->snapshot.focused);
  // The main window stays hidden, which shows that the call acted on its caller and not on a
  // default window.
  EXPECT_FALSE(main_window().visible);

  // Text "true" is not converted to a boolean: the call still answers null, but the flag keeps its
  // old value.
  EXPECT_EQ(testing::value_of(invoke_from("chatPopup_a", "window-set-always-on-top", {"true"})),
            Json(nullptr));
  EXPECT_FALSE(shell.window_record("chatPopup_a")->snapshot.always_on_top) << "text is ignored";
  EXPECT_EQ(testing::value_of(invoke_from("chatPopup_a", "window-set-always-on-top", {true})),
            Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->snapshot.always_on_top);

  // A label with no window behind it gives an error that names the label, unlike the null answer
  // of a successful call.
  auto gone = invoke_from("gone", "window-show");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window not found: gone");
}

TEST_F(WindowChannels, ShowMainRestoresAndFocusesIt) {
  // Minimized first, so that showing the window has to restore it as well.
  ASSERT_TRUE(shell.minimize_window("main"));
  EXPECT_EQ(reply("window-show-main"), Json(nullptr));
  const auto main = shell.window_record("main");
  EXPECT_TRUE(main->snapshot.visible);
  EXPECT_TRUE(main->snapshot.focused);
  EXPECT_FALSE(main->minimized);
}

TEST_F(WindowChannels, PositionIsInLogicalPixels) {
  shell::HeadlessShellConfig config;
  // A scale of 1.5 makes physical and logical pixels differ, so a missed conversion would show.
  config.monitor = {shell::Rect{0, 0, 2880, 1620}, 1.5};
  // The scale is set when a shell is built, so this test makes its own and passes it to ipc_invoke
  // with the fixture's state.
  shell::HeadlessShell scaled(config, {});
  shell::WindowOptions main;
  main.label = "main";
  main.x = 300;
  main.y = 150;
  main.width = 1350;
  main.height = 1005;
  ASSERT_TRUE(scaled.create_window(main));
  // The window was created in physical pixels and is reported divided by 1.5: 300 and 150 become
  // 200 and 100, and 1350 by 1005 becomes 900 by 670.
  EXPECT_EQ(testing::value_of(ipc_invoke(scaled, "main", *state, "window-get-position", {})),
            (Json{{"height", 670.0}, {"width", 900.0}, {"x", 200.0}, {"y", 100.0}}));
}

TEST_F(WindowChannels, PopupMenuShowsTheItemsAtThePointerAndGivesTheChoice) {
  const Json menu{{"items", Json::array({Json{{"id", "details"}, {"label", "设备详情"}},
                                         Json{{"separator", true}},
                                         Json{{"id", "close"}, {"label", "关闭悬浮球"}}})},
                  {"x", 40.4},
                  {"y", 12}};
  // Answers are queued up front and used one per menu shown: an offered id, an id that is not in
  // the menu, and a dismissal. The three calls below depend on this order.
  ASSERT_TRUE(shell.queue_dialog_answers(Json::array({"details", "quit", nullptr})));
  EXPECT_EQ(testing::value_of(invoke_from("main", "window-popup-menu", {menu})), Json("details"));
  EXPECT_EQ(testing::value_of(invoke_from("main", "window-popup-menu", {menu})), Json(nullptr))
      << "an id the menu did not offer is no choice";
  EXPECT_EQ(testing::value_of(invoke_from("main", "window-popup-menu", {menu})), Json(nullptr))
      << "dismissed";
  const auto shown = shell.popup_menus();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].window, "main");
  ASSERT_EQ(shown[0].items.size(), 3u);
  EXPECT_EQ(shown[0].items[0].label, "设备详情");
  // A separator has no id of its own, so it comes through with an empty one.
  EXPECT_TRUE(shown[0].items[1].id.empty());
  // The pointer position 40.4 is turned into a whole pixel, 40.
  EXPECT_EQ(shown[0].at.x, 40);
  EXPECT_EQ(shown[0].at.y, 12);

  // Refused with an error: no menu at all, a menu without items, and an item that has neither an
  // id nor a separator mark.
  for (const Json& bad : {Json(nullptr), Json{{"items", Json::array()}},
                          Json{{"items", Json::array({Json{{"label", "no id"}}})}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(invoke_from("main", "window-popup-menu", {bad}));
  }
  // Still the three from before, so the refused menus did not reach the shell.
  EXPECT_EQ(shell.popup_menus().size(), 3u) << "a refused menu is not shown";
}

TEST_F(WindowChannels, BadgeCountIsShownOnlyWhenAllowedAndAlwaysStored) {
  struct Case {
    Json count;
    // An absent value means the setting's row is deleted, which counts as allowed.
    std::optional<std::string> allowed;  // "set-show-unread-badge"
    std::optional<std::int64_t> badge;
    std::string stored;
  };
  // Badge and stored value are decided separately. With the setting "false", 3 is stored but not
  // shown; -2 is stored as it is but shows no badge; 2.5 and "4" are not whole numbers, so they
  // are stored as 0. The setting allows the badge both as plain true and as true in JSON quotes.
  const Case cases[] = {
      {3, std::nullopt, 3, "3"},
      {3, "true", 3, "3"},
      {3, "\"true\"", 3, "3"},
      {3, "false", std::nullopt, "3"},
      {0, std::nullopt, std::nullopt, "0"},
      {-2, std::nullopt, std::nullopt, "-2"},
      {2.5, std::nullopt, std::nullopt, "0"},
      {"4", std::nullopt, std::nullopt, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count.dump() + " " + c.allowed.value_or("(absent)"));
    // The cases share one database, so the setting is written or deleted each time; otherwise a
    // case would inherit it from the one before.
    ASSERT_TRUE(state->db.with([&](db::Connection& db) -> Status {
      if (!c.allowed) return db::delete_setting(db, "set-show-unread-badge");
      return db::upsert_setting(db, "set-show-unread-badge", *c.allowed);
    }));
    // Starts from a badge of 99, so a case that expects none proves the call cleared it and did
    // not merely leave it unset.
    ASSERT_TRUE(shell.set_badge_count("main", 99));
    EXPECT_EQ(reply("set-badge-count", {c.count}), (Json{{"success", true}}));
    EXPECT_EQ(main_window().badge_count, c.badge);
    EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'set-badge-count'"), c.stored);
  }
}

TEST_F(WindowChannels, NativeThemeSetsTheCallerAndAnswersWhetherItIsDark) {
  struct Case {
    Json theme;
    shell::WindowTheme applied;
    bool dark;
    std::string stored;
  };
  // Names are matched by exact case: "Dark" is applied as the system theme yet stored as written,
  // while a value that is not text is stored as "system". In this shell the system theme counts as
  // not dark.
  const Case cases[] = {
      {"light", shell::WindowTheme::light, false, "light"},
      {"dark", shell::WindowTheme::dark, true, "dark"},
      {"Dark", shell::WindowTheme::system, false, "Dark"},
      {7, shell::WindowTheme::system, false, "system"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply("set-native-theme", {c.theme}), (Json{{"isDark", c.dark}, {"success", true}}))
        << c.theme;
    EXPECT_EQ(shell.window_record("main")->theme, c.applied) << c.theme;
    EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'set-native-theme'"), c.stored);
  }
}

}  // namespace
}  // namespace ombrelin::ipc
