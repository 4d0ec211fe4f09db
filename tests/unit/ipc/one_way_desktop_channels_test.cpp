// SPDX-License-Identifier: MIT
#include "ipc/one_way_desktop_channels.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ipc/one_way_channels.h"
#include "tray/tray_menu.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;

class OneWayDesktop : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    shell.manage(std::make_shared<tray::SharedTrayState>(tray::TrayState{"Desk", {}}));
    ASSERT_TRUE(shell.set_tray_menu({}));
    shell::WindowOptions popup;
    popup.label = "chatPopup_a";
    ASSERT_TRUE(shell.create_window(popup));
  }
  Result<Json> send_from(std::string_view window, std::string_view channel, Args args = {}) {
    return ipc_send(shell, window, *state, channel, std::move(args));
  }
  Json send(std::string_view channel, Args args = {}) {
    auto outcome = send_from("main", channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("failed");
  }
  std::string tray_title() {
    const auto menu = shell.tray_menu();
    return menu && !menu->empty() ? menu->front().text : "<no menu>";
  }
};

TEST_F(OneWayDesktop, PromptAnswersAreTakenOnlyFromMain) {
  for (const std::string_view channel : {"pair-response-r1", "f2f-response-r2"}) {
    SCOPED_TRACE(channel);
    std::optional<Json> heard;
    const auto id = shell.listen_once(std::string(channel), [&](const Json& p) { heard = p; });
    EXPECT_EQ(testing::value_of(send_from("chatPopup_a", channel, {Json{{"accepted", true}}})),
              Json(nullptr));
    EXPECT_FALSE(heard) << "a secondary page cannot answer";
    EXPECT_EQ(send(channel, {Json{{"accepted", false}}}), Json(nullptr));
    EXPECT_EQ(heard, (Json{{"accepted", false}}));
    shell.unlisten(id);
  }
}

TEST_F(OneWayDesktop, TheForwardRule) {
  const std::pair<std::string_view, bool> cases[] = {
      {"chat-popup-", true},
      {"chat-popup-send", true},
      {"navigate-to-chat", true},
      {"navigate-to-history", true},
      {"play-notification-sound", true},
      {"chat-search-update-messages", true},
      {"chat-popup", false},
      {"Navigate-to-chat", false},
      {"clear-device-notifications", false},
  };
  for (const auto& [channel, forwarded] : cases) {
    EXPECT_EQ(forwarded_as_event(channel), forwarded) << channel;
    EXPECT_EQ(send(channel), Json(nullptr));
    const auto event = next_event(channel, forwarded ? 2s : 20ms);
    EXPECT_EQ(event.has_value(), forwarded) << channel;
    if (event) {
      EXPECT_EQ(event->payload, Json(nullptr)) << channel;
    }
  }
}

TEST_F(OneWayDesktop, MarkdownApplyReachesTheDialogAsContent) {
  EXPECT_EQ(send("markdown-editor:apply", {"# edited"}), Json(nullptr));
  const auto event = next_event("markdown-editor:apply");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, (Json{{"content", "# edited"}}));
}

TEST_F(OneWayDesktop, OpenExternalOpensOnlyWebAndMailAddresses) {
  EXPECT_EQ(send("open-external", {"https://example.org/x"}), Json(nullptr));
  EXPECT_EQ(send("open-external", {"mailto:a@example.org"}), Json(nullptr));
  EXPECT_EQ(send("open-external", {5}), Json(nullptr));
  for (const std::string_view refused : {"/etc/passwd", "file:///etc/passwd", "ms-settings:x"}) {
    auto outcome = send_from("main", "open-external", {refused});
    EXPECT_FALSE(outcome) << refused;
  }
  EXPECT_EQ(shell.opened_addresses(),
            (std::vector<std::string>{"https://example.org/x", "mailto:a@example.org"}));
}

TEST_F(OneWayDesktop, LanguageChangeIsStoredEmittedAndRelabelsTheTray) {
  EXPECT_EQ(send("app-language-updated", {"en"}), Json(nullptr));
  EXPECT_EQ(next_event("app-language-updated")->payload, Json("en"));
  EXPECT_EQ(shell.tray_menu()->back().text, "Quit Ombrelin");
  EXPECT_EQ(send("app-language-updated", {5}), Json(nullptr));
  EXPECT_EQ(next_event("app-language-updated")->payload, Json("5"));
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'app-language-updated'"), "5");
  EXPECT_EQ(shell.tray_menu()->back().text, "退出Ombrelin");
}

TEST_F(OneWayDesktop, OwnNameAndDevicesReachTheTray) {
  EXPECT_EQ(send("tray-update-self-name", {"  Desk 2 "}), Json(nullptr));
  EXPECT_EQ(tray_title(), "  Desk 2 ");
  EXPECT_EQ(own_device_name(), "Desk 2");
  EXPECT_EQ(send("tray-update-self-name"), Json(nullptr));
  EXPECT_EQ(tray_title(), "  Desk 2 ") << "an empty name keeps the title";
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'deviceName'"), "");

  const Json devices = Json::array({Json{{"id", "d1"}, {"name", "Phone"}}});
  EXPECT_EQ(send("tray-update-devices", {devices}), Json(nullptr));
  EXPECT_EQ(shell.tray_menu()->at(2).id, "device_d1");
  EXPECT_EQ(send("tray-update-devices", {Json{{"id", "d1"}}}), Json(nullptr));
  EXPECT_EQ(shell.tray_menu()->at(2).id, "share") << "an object empties the list";
}

TEST_F(OneWayDesktop, WindowActionsOnTheSender) {
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "chat-popup-toggle-pin", {true})),
            Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->snapshot.always_on_top);
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "chat-popup-toggle-pin", {"false"})),
            Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->snapshot.always_on_top);

  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-maximize")), Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->maximized);
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-maximize")), Json(nullptr));
  EXPECT_FALSE(shell.window_record("chatPopup_a")->maximized);
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-minimize")), Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->minimized);

  ASSERT_TRUE(shell.minimize_window("main"));
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "navigate-to-dashboard", {1})),
            Json(nullptr));
  EXPECT_EQ(next_event("navigate-to-dashboard")->payload, Json(1));
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(shell.window_record("main")->minimized);

  EXPECT_FALSE(send_from("gone", "window-close")) << "the shell's error fails the call";
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-close")), Json(nullptr));
  (void)finish_loop();
  EXPECT_FALSE(shell.has_window("chatPopup_a"));
}

TEST_F(OneWayDesktop, UpdaterAnswersAndDragOfMissingFiles) {
  EXPECT_EQ(send("check-for-updates"), Json(nullptr));
  EXPECT_EQ(next_event("updater-status")->payload, (Json{{"status", "idle"}}));
  EXPECT_EQ(send("install-update"), Json(nullptr));
  EXPECT_EQ(next_event("updater-status")->payload, (Json{{"status", "not-available"}}));
  EXPECT_EQ(send("start-drag", {Json{{"filePath", (dir / "missing").string()}}}), Json(nullptr));
  EXPECT_EQ(send("start-drag", {Json{{"filePath", ""}}}), Json(nullptr));
}

}  // namespace
}  // namespace ombrelin::ipc
