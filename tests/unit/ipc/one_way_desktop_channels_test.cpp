// SPDX-License-Identifier: MIT
#include "ipc/one_way_desktop_channels.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ipc/file_paths.h"
#include "ipc/one_way_channels.h"
#include "os/images.h"
#include "os/temp_files.h"
#include "tray/tray_menu.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/file_bytes.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;

// Sends one-way desktop messages from a chosen window and reads the effects back from the shell's
// records: events, tray menu, window state and opened addresses. The sender matters, since some
// channels act on the window that sent them and prompt answers count only from the main one. SetUp
// therefore adds a popup window and a tray whose title is "Desk". The second half covers the
// picture shown while a file is dragged, first the rule on file names, then the image written to a
// temporary folder.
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
  // Returns the raw outcome, for tests that use another window or expect a failure; send() below
  // requires success from the main window.
  Result<Json> send_from(std::string_view window, std::string_view channel, Args args = {}) {
    return ipc_send(shell, window, *state, channel, std::move(args));
  }
  Json send(std::string_view channel, Args args = {}) {
    auto outcome = send_from("main", channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("failed");
  }
  // The title is the first entry of the tray menu.
  std::string tray_title() {
    const auto menu = shell.tray_menu();
    return menu && !menu->empty() ? menu->front().text : "<no menu>";
  }
};

TEST_F(OneWayDesktop, PromptAnswersAreTakenOnlyFromMain) {
  for (const std::string_view channel : {"pair-response-r1", "f2f-response-r2"}) {
    SCOPED_TRACE(channel);
    std::optional<Json> heard;
    // The same one-time listener serves both sends. If the popup's answer got through, it would
    // use the listener up and the answer from main would go unheard.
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
  // A prefix has to be complete, dash included: "chat-popup-" alone passes, "chat-popup" does not.
  // Upper and lower case are distinct.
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
    // Checks the rule by itself and then the channel's behaviour, so the two cannot drift apart.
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
  // The bare string argument arrives wrapped in an object under "content".
  EXPECT_EQ(event->payload, (Json{{"content", "# edited"}}));
}

TEST_F(OneWayDesktop, OpenExternalOpensOnlyWebAndMailAddresses) {
  EXPECT_EQ(send("open-external", {"https://example.org/x"}), Json(nullptr));
  EXPECT_EQ(send("open-external", {"mailto:a@example.org"}), Json(nullptr));
  // A number is no address: it is ignored without an error, whereas the strings below fail the
  // call.
  EXPECT_EQ(send("open-external", {5}), Json(nullptr));
  for (const std::string_view refused : {"/etc/passwd", "file:///etc/passwd", "ms-settings:x"}) {
    auto outcome = send_from("main", "open-external", {refused});
    EXPECT_FALSE(outcome) << refused;
  }
  // The exact list shows that neither the number nor a refused address was opened.
  EXPECT_EQ(shell.opened_addresses(),
            (std::vector<std::string>{"https://example.org/x", "mailto:a@example.org"}));
}

TEST_F(OneWayDesktop, LanguageChangeIsStoredEmittedAndRelabelsTheTray) {
  EXPECT_EQ(send("app-language-updated", {"en"}), Json(nullptr));
  EXPECT_EQ(next_event("app-language-updated")->payload, Json("en"));
  // The quit entry is the last one in the menu, and its label shows which language is in use.
  EXPECT_EQ(shell.tray_menu()->back().text, "Quit Ombrelin");
  // The number is turned into the text "5" for both the event and the stored setting. As it names
  // no known language, the labels are the Chinese ones.
  EXPECT_EQ(send("app-language-updated", {5}), Json(nullptr));
  EXPECT_EQ(next_event("app-language-updated")->payload, Json("5"));
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'app-language-updated'"), "5");
  EXPECT_EQ(shell.tray_menu()->back().text, "退出Ombrelin");
}

TEST_F(OneWayDesktop, OwnNameAndDevicesReachTheTray) {
  EXPECT_EQ(send("tray-update-self-name", {"  Desk 2 "}), Json(nullptr));
  EXPECT_EQ(tray_title(), "  Desk 2 ");
  // The tray shows the name as it was sent, while the own device name is trimmed: "  Desk 2 "
  // becomes "Desk 2".
  EXPECT_EQ(own_device_name(), "Desk 2");
  EXPECT_EQ(send("tray-update-self-name"), Json(nullptr));
  EXPECT_EQ(tray_title(), "  Desk 2 ") << "an empty name keeps the title";
  // The empty name is stored all the same, although the title stays.
  EXPECT_EQ(stored("SELECT value FROM settings WHERE key = 'deviceName'"), "");

  const Json devices = Json::array({Json{{"id", "d1"}, {"name", "Phone"}}});
  EXPECT_EQ(send("tray-update-devices", {devices}), Json(nullptr));
  // Devices start at index 2 of the menu, with "device_" put before their id. With no devices, the
  // "share" entry moves up to that index.
  EXPECT_EQ(shell.tray_menu()->at(2).id, "device_d1");
  EXPECT_EQ(send("tray-update-devices", {Json{{"id", "d1"}}}), Json(nullptr));
  EXPECT_EQ(shell.tray_menu()->at(2).id, "share") << "an object empties the list";
}

TEST_F(OneWayDesktop, WindowActionsOnTheSender) {
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "chat-popup-toggle-pin", {true})),
            Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->snapshot.always_on_top);
  // The string "false" is not read as the boolean, so the window stays pinned.
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "chat-popup-toggle-pin", {"false"})),
            Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->snapshot.always_on_top);

  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-maximize")), Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->maximized);
  // The same message toggles, so a second one restores the window.
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-maximize")), Json(nullptr));
  EXPECT_FALSE(shell.window_record("chatPopup_a")->maximized);
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-minimize")), Json(nullptr));
  EXPECT_TRUE(shell.window_record("chatPopup_a")->minimized);

  // The main window is minimized first, so that the navigation can be seen to bring it back.
  ASSERT_TRUE(shell.minimize_window("main"));
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "navigate-to-dashboard", {1})),
            Json(nullptr));
  EXPECT_EQ(next_event("navigate-to-dashboard")->payload, Json(1));
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(shell.window_record("main")->minimized);

  EXPECT_FALSE(send_from("gone", "window-close")) << "the shell's error fails the call";
  EXPECT_EQ(testing::value_of(send_from("chatPopup_a", "window-close")), Json(nullptr));
  (void)finish_loop();
  // Looked at after the loop has finished, when the requested close has been carried out.
  EXPECT_FALSE(shell.has_window("chatPopup_a"));
}

TEST_F(OneWayDesktop, UpdaterAnswersAndDragOfMissingFiles) {
  EXPECT_EQ(send("check-for-updates"), Json(nullptr));
  // The updater channels answer with a status event, "idle" for a check and "not-available" for an
  // install.
  EXPECT_EQ(next_event("updater-status")->payload, (Json{{"status", "idle"}}));
  EXPECT_EQ(send("install-update"), Json(nullptr));
  EXPECT_EQ(next_event("updater-status")->payload, (Json{{"status", "not-available"}}));
  // A path that does not exist and an empty path both end quietly with null.
  EXPECT_EQ(send("start-drag", {Json{{"filePath", (dir / "missing").string()}}}), Json(nullptr));
  EXPECT_EQ(send("start-drag", {Json{{"filePath", ""}}}), Json(nullptr));
}

TEST(DragPreview, ImagesAreKnownByTheirLastExtensionInAnyCase) {
  // Only the last extension counts, so "a.png.txt" is no image. "/p/.png" is a name that starts
  // with a dot and has no extension, and a dot in a folder name is ignored.
  const std::pair<std::string_view, bool> cases[] = {
      {"/p/a.png", true},      {"/p/a.JPG", true},      {"/p/a.jpeg", true},
      {"/p/a.Gif", true},      {"/p/a.bmp", true},      {"/p/a.webp", true},
      {"/p/a.tar.png", true},  {"/p/a.png.txt", false}, {"/p/.png", false},
      {"/p/png", false},       {"/p/a.svg", false},     {"/p/a.", false},
      {"/p.png/readme", false}};
  for (const auto& [path, image] : cases) EXPECT_EQ(previews_when_dragged(path), image) << path;
}

// Points TMPDIR into the test's own folder, so the preview file is written there. "dir" must stay
// declared before "tmpdir", whose initializer uses it.
class DragPreviewFile : public ::testing::Test {
 protected:
  ombrelin::testing::TempDir dir;
  ombrelin::testing::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
  void SetUp() override { std::filesystem::create_directories(dir / "tmp"); }

  // The size of the preview image, 0 x 0 when there is none.
  std::pair<int, int> preview_size(const std::filesystem::path& file, std::string_view icon) {
    // 0 x 0 stands for no preview and -1 x -1 for a file that does not decode, so the two cannot
    // be confused.
    const auto preview = drag_preview(file, icon);
    if (!preview) return {0, 0};
    EXPECT_EQ(preview->filename(), "ombrelin_drag_win_preview.png");
    EXPECT_TRUE(os::is_private_temp_file(*preview)) << *preview;
    auto image = os::decode_image(testing::file_bytes(*preview));
    EXPECT_TRUE(image);
    return image ? std::make_pair(image->width, image->height) : std::make_pair(-1, -1);
  }
};

TEST_F(DragPreviewFile, APageThumbnailOrTheImageFittedOrTheFilesOwnIcon) {
  // Four bytes per pixel: 300 x 150 needs 180000 bytes.
  const os::RgbaImage wide{300, 150, std::string(300 * 150 * 4, '\x7f')};
  const os::RgbaImage small{8, 6, std::string(8 * 6 * 4, '\x7f')};
  const std::string wide_png = *os::encode_png(wide);
  const std::string small_png = *os::encode_png(small);
  // The same PNG bytes go under two names to show that the extension decides, not the content.
  // "broken.png" is the reverse, an image name without an image.
  std::ofstream(dir / "photo.PNG", std::ios::binary) << wide_png;
  std::ofstream(dir / "photo.txt", std::ios::binary) << wide_png;
  std::ofstream(dir / "broken.png") << "not an image";
  const std::string thumbnail = png_data_url(small_png);

  struct Case {
    std::string_view file;
    std::string icon;
    std::pair<int, int> size;
  };
  // The 300 x 150 photo is scaled by 120 / 300 = 0.4 to 120 x 60. A valid thumbnail goes before
  // the file's own picture and is not enlarged, so it stays 8 x 6 even for photo.PNG. An icon that
  // cannot be used falls back to the file itself, and photo.txt then has no preview.
  const Case cases[] = {
      {"photo.PNG", "", {120, 60}},                      // fitted within 120 x 120
      {"photo.PNG", "/elsewhere/icon.png", {120, 60}},   // a path as icon is not used
      {"photo.txt", thumbnail, {8, 6}},                  // the page's thumbnail as it is
      {"photo.PNG", thumbnail, {8, 6}},
      {"photo.txt", "", {0, 0}},                         // no image: the file's own icon
      {"broken.png", "", {0, 0}},
      {"photo.txt", "data:image/png;base64", {0, 0}},    // no comma
      {"photo.txt", "data:image/png;base64,@@", {0, 0}}, // no Base64
      {"photo.txt", "data:text/plain;base64,eA==", {0, 0}},
  };
  for (const Case& c : cases) {
    // The icon is cut to 30 characters, so a failure does not print a whole data address.
    EXPECT_EQ(preview_size(dir / c.file, c.icon), c.size) << c.file << " " << c.icon.substr(0, 30);
  }
}

}  // namespace
}  // namespace ombrelin::ipc
