// SPDX-License-Identifier: MIT
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "db/settings.h"
#include "unit/support/shell_fixture.h"

namespace ombrelin::tray {
namespace {

using namespace std::chrono_literals;

// One line per item: "---" for a separator, else id, text, icon, accelerator and "off" for a
// disabled item, joined by "|".
std::vector<std::string> lines(const shell::TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    if (item.separator) {
      out.emplace_back("---");
      continue;
    }
    // Empty fields keep their bars: an enabled item without accelerator ends in "|", and the
    // disabled title, with neither icon nor accelerator, reads "title|Desk|||off".
    out.push_back(item.id + "|" + item.text + "|" + item.icon + "|" + item.accelerator +
                  (item.enabled ? "" : "|off"));
  }
  return out;
}

// The unread count is passed as Json so that cases can send fractions, strings or null as well as
// whole numbers.
Json device(std::string id, std::string name, std::string status, Json unread) {
  return Json{{"id", std::move(id)},
              {"name", std::move(name)},
              {"status", std::move(status)},
              {"unreadCount", std::move(unread)}};
}

const std::vector<std::string> kActionsZhCn = {
    "share|通过链接分享|share|",
    "favorites|我的收藏|favorites|",
    "history|传输历史|history|",
    "devices|设备管理|devices|",
    "settings|系统设置|settings|",
    "---",
    "show|显示主窗口|show|CmdOrCtrl+Shift+S",
    "---",
    "quit|退出Ombrelin|quit|",
};

std::vector<std::string> joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(TrayMenu, WithoutDevicesOnlyTheTitleSeparatorActionsShowAndQuit) {
  const auto menu = build_tray_menu(TrayState{"Desk", {}}, "zh-CN");
  // With no devices there is one separator after the title, not a second one closing an empty
  // device section.
  EXPECT_EQ(lines(menu), joined({"title|Desk|||off", "---"}, kActionsZhCn));
}

TEST(TrayMenu, OnlyTheFirstEightOfTenDevicesInTheOrderSent) {
  TrayState state{"Desk", {}};
  // Devices d0 to d9 go in and d0 to d7 are expected. Even numbers are online, so a changed order
  // would show in the icons as well as in the ids.
  for (int i = 0; i < 10; ++i) {
    state.devices.push_back(device("d" + std::to_string(i), "Dev " + std::to_string(i),
                                   i % 2 == 0 ? "online" : "offline", 0));
  }
  std::vector<std::string> expected = {"title|Desk|||off", "---"};
  for (int i = 0; i < 8; ++i) {
    expected.push_back("device_d" + std::to_string(i) + "|Dev " + std::to_string(i) + "|" +
                       (i % 2 == 0 ? "online" : "offline") + "|");
  }
  expected.emplace_back("---");
  EXPECT_EQ(lines(build_tray_menu(state, "zh-CN")), joined(expected, kActionsZhCn));
}

TEST(TrayMenu, DeviceLabelsWithUnreadCountsAndOddMembers) {
  struct Case {
    Json device;
    std::string language;
    std::string expected;
  };
  // Only a positive whole number adds the unread suffix; 0, -4, 2.5, "7" and null leave the bare
  // name. The status must be exactly "online", so "Online" and "busy" get the offline icon. An id
  // that is not a string becomes empty and such a name becomes "Unknown", as happens for a device
  // that is no object at all.
  const Case cases[] = {
      {device("a", "Laptop", "online", 3), "en", "device_a|Laptop  [3 unread]|online|"},
      {device("a", "Laptop", "online", 12), "zh-TW", "device_a|Laptop  [12 條未讀]|online|"},
      {device("a", "Laptop", "busy", 1), "zh-CN", "device_a|Laptop  [1 条未读]|offline|"},
      {device("a", "Laptop", "Online", 0), "en", "device_a|Laptop|offline|"},
      {device("a", "Laptop", "online", -4), "en", "device_a|Laptop|online|"},
      {device("a", "Laptop", "online", 2.5), "en", "device_a|Laptop|online|"},
      {device("a", "Laptop", "online", "7"), "en", "device_a|Laptop|online|"},
      {device("device-6f1c2a", "Phone", "online", nullptr), "en",
       "device_device-6f1c2a|Phone|online|"},
      {Json{{"name", 5}, {"id", 7}}, "en", "device_|Unknown|offline|"},
      {Json("not an object"), "en", "device_|Unknown|offline|"},
  };
  for (const Case& c : cases) {
    const auto menu = lines(build_tray_menu(TrayState{"T", {c.device}}, c.language));
    // Title and separator come first, so the single device is at index 2. The assertion stops the
    // test before a shorter menu is read out of range.
    ASSERT_GE(menu.size(), 3U);
    EXPECT_EQ(menu[2], c.expected) << c.device.dump();
  }
}

TEST(TrayMenu, TheThreeLanguagesAndCodesWithoutAColumn) {
  struct Case {
    std::string language;
    std::vector<std::string> texts;  // share ... settings, show, quit
  };
  // Language codes are matched with their case: "EN" gets the same Simplified Chinese texts as the
  // unknown "fr", not the English ones.
  const Case cases[] = {
      {"en",
       {"Share via Link", "My Favorites", "Transfer History", "Device Management",
        "System Settings", "Show Main Window", "Quit Ombrelin"}},
      {"zh-TW",
       {"透過連結分享", "我的收藏", "傳輸歷史", "設備管理", "系統設置", "顯示主窗口",
        "退出Ombrelin"}},
      {"zh-CN",
       {"通过链接分享", "我的收藏", "传输历史", "设备管理", "系统设置", "显示主窗口",
        "退出Ombrelin"}},
      {"EN",
       {"通过链接分享", "我的收藏", "传输历史", "设备管理", "系统设置", "显示主窗口",
        "退出Ombrelin"}},
      {"fr",
       {"通过链接分享", "我的收藏", "传输历史", "设备管理", "系统设置", "显示主窗口",
        "退出Ombrelin"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const auto& item : build_tray_menu(TrayState{"T", {}}, c.language)) {
      // The title is disabled, so this test drops it along with the separators and leaves the
      // seven texts of the table.
      if (!item.separator && item.enabled) texts.push_back(item.text);
    }
    EXPECT_EQ(texts, c.texts) << c.language;
  }
  // Labels are looked up by a fixed Chinese key, which need not be the text shown: this key
  // differs from the "通过链接分享" of the zh-CN menu. A key without an entry is returned as it is.
  EXPECT_EQ(translate_tray_label("文件分享", "zh-TW"), "透過連結分享");
  EXPECT_EQ(translate_tray_label("关于Ombrelin", "en"), "About Ombrelin");
  EXPECT_EQ(translate_tray_label("未知", "en"), "未知");
}

class TrayHandlers : public testing::ShellTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the steps below already work on the shell.
    ShellTest::SetUp();
    state = &register_app_state();
    shell.manage(std::make_shared<SharedTrayState>(TrayState{"Desk", {}}));
    ASSERT_TRUE(shell.set_tray_menu({}));
  }
  // The value is stored as given, quotes included, and each call replaces the one before. A failed
  // assertion in here leaves only this helper, so the calling test carries on.
  void store_language(std::string_view value) {
    ASSERT_TRUE(state->db.with(
        [&](db::Connection& db) { return db::upsert_setting(db, "app-language-updated", value); }));
  }
  std::string quit_text() {
    const auto menu = shell.tray_menu();
    // Quit is the last menu item. A missing or empty menu gives a marker text that fails the
    // comparison, where back() on an empty menu would be undefined.
    return menu && !menu->empty() ? menu->back().text : "<no menu>";
  }
  AppState* state = nullptr;
};

TEST_F(TrayHandlers, TheStoredLanguageChoosesTheMenuLanguage) {
  struct Case {
    std::string_view stored;
    std::string_view language;
    std::string_view quit;
  };
  // A code is accepted with or without JSON quotes, and an empty quoted string falls back to
  // "zh-CN". "de" is returned unchanged and only the menu texts fall back, which is why language
  // and quit text are checked separately.
  const Case cases[] = {
      {"\"en\"", "en", "Quit Ombrelin"},  {"en", "en", "Quit Ombrelin"},
      {"zh-TW", "zh-TW", "退出Ombrelin"}, {"\"\"", "zh-CN", "退出Ombrelin"},
      {"de", "de", "退出Ombrelin"},
  };
  for (const Case& c : cases) {
    store_language(c.stored);
    EXPECT_EQ(tray_language(shell), c.language) << c.stored;
    // The menu is read back from the shell, so it has to be rebuilt after the setting changes and
    // before quit_text looks at it.
    refresh_tray(shell);
    EXPECT_EQ(quit_text(), c.quit) << c.stored;
  }
}

TEST_F(TrayHandlers, MenuChoicesEmitBeforeShowingMain) {
  struct Case {
    std::string id;
    std::string event;  // empty: nothing is emitted
    Json payload;
    bool shows_main;
  };
  // The "device_" prefix is removed even when repeated: "device_device_x" sends "x", while
  // "device_device-0b5e..." keeps its "device-" because a hyphen follows. A bare "device_" still
  // sends an empty id and shows main. Ids are case-sensitive, so "Share" does nothing.
  const Case cases[] = {
      {"device_device-0b5e7a0e-1c1f-4c6e-9d7e-2f4a8d1c3b20", "tray-open-chat",
       "device-0b5e7a0e-1c1f-4c6e-9d7e-2f4a8d1c3b20", true},
      {"device_device_x", "tray-open-chat", "x", true},
      {"device_", "tray-open-chat", "", true},
      {"history", "tray-action", "history", true},
      {"favorites", "tray-action", "favorites", true},
      {"show", "", nullptr, true},
      {"title", "", nullptr, false},
      {"Share", "", nullptr, false},
  };
  for (const Case& c : cases) {
    // Main is hidden again before each choice, otherwise a case that showed it would decide the
    // result of the next.
    ASSERT_TRUE(shell.hide_window("main"));
    on_tray_menu_event(shell, c.id);
    if (!c.event.empty()) {
      const auto event = next_event(c.event, 1s);
      ASSERT_TRUE(event) << c.id;
      EXPECT_EQ(event->payload, c.payload) << c.id;
    }
    EXPECT_EQ(main_window().visible, c.shows_main) << c.id;
    EXPECT_EQ(main_window().focused, c.shows_main) << c.id;
  }
  // None of the choices in the table may start a shutdown; that is left to "quit".
  EXPECT_FALSE(QUITTING);
}

TEST_F(TrayHandlers, QuitNeedsNoConfirmation) {
  on_tray_menu_event(shell, "quit");
  EXPECT_TRUE(QUITTING);
  EXPECT_EQ(finish_loop(), 0);
}

TEST_F(TrayHandlers, LeftClickTogglesMain) {
  // The first click shows and focuses main; the second finds it in that state and hides it.
  on_tray_left_click(shell);
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
  on_tray_left_click(shell);
  EXPECT_FALSE(main_window().visible);
}

}  // namespace
}  // namespace ombrelin::tray
