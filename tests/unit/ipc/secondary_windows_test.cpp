// SPDX-License-Identifier: MIT
#include "ipc/secondary_windows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "os/open_address.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {

// Opens the secondary windows through their channels on a headless shell, which records a window's
// options, visibility and messages instead of drawing it. The fixture's helpers read those records
// back, so a test invokes a channel and then compares what the shell holds. A first open is
// checked by the window's start message, a second open by the message posted into the window that
// is already there. Web addresses leave through the shell's list of opened addresses, and the rule
// for which may leave is also tested directly, without a window.
const Json kSuccess = {{"success", true}};

class SecondaryWindows : public testing::ChannelTest {
 protected:
  // An unknown label fails the test but still yields a default record, so callers go on comparing
  // instead of dereferencing an empty optional.
  shell::HeadlessWindow record(std::string_view label) {
    auto found = shell.window_record(label);
    EXPECT_TRUE(found) << "no window " << label;
    return found ? *found : shell::HeadlessWindow{};
  }
  // Unless there is exactly one start message, this returns a plain text, which makes the caller's
  // comparison fail with a readable value instead of indexing a missing element.
  Json start_message(std::string_view label) {
    const auto window = record(label);
    if (window.options.start_messages.size() != 1) return "no start message";
    return window.options.start_messages[0];
  }
  // What was posted into the window since it was made.
  std::vector<Json> posted(std::string_view label) {
    const auto window = record(label);
    std::vector<Json> messages;
    for (const auto& kept : window.messages) messages.push_back(kept.message);
    // The shell keeps the start messages at the head of the same list, so that many entries are
    // dropped: with one start message and two kept messages, one remains. The min keeps the erase
    // in range if fewer were kept.
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                            messages.size(),
                                                            window.options.start_messages.size())));
    return messages;
  }
};

TEST_F(SecondaryWindows, EachChannelMakesItsWindowWithItsStartMessage) {
  struct Case {
    std::string_view channel;
    Json arg;
    std::string label;
    std::string page;
    int width, height, min_width, min_height;
    bool resizable, visible;
    Json message;
  };
  // The sender's own type "x" is there to be overwritten: the channel puts in its "init-" type and
  // passes the other members through.
  const Json chat{{"deviceId", "device-1"}, {"messages", Json::array({1})}, {"type", "x"}};
  // The odd rows show the fallbacks. A plain text has no device id, so the label ends at the
  // underscore and the text passes unchanged; a null image argument becomes an empty list at index
  // 0; theme 3 is no text and becomes "light". The about window is the one made hidden.
  const Case cases[] = {
      {"open-chat-popup", chat, "chatPopup_device-1", "chatPopup.html", 780, 700, 500, 500, true,
       true, Json{{"deviceId", "device-1"}, {"messages", {1}}, {"type", "init-chat-popup"}}},
      {"open-chat-search", chat, "chatSearch_device-1", "chatSearch.html", 860, 620, 640, 480, true,
       true, Json{{"deviceId", "device-1"}, {"messages", {1}}, {"type", "init-chat-search"}}},
      {"open-chat-popup", Json("plain"), "chatPopup_", "chatPopup.html", 780, 700, 500, 500, true,
       true, Json("plain")},
      {"open-image-preview", nullptr, "imagePreview", "imagePreview.html", 900, 700, 600, 400, true,
       true, Json{{"images", Json::array()}, {"initialIndex", 0}}},
      {"open-device-details", Json{{"device", {{"id", "d9"}}}, {"theme", 3}}, "deviceDetails_d9",
       "deviceDetails.html", 420, 640, 360, 500, false, true,
       Json{{"device", {{"id", "d9"}}}, {"theme", "light"}, {"type", "init-device-details"}}},
      {"open-markdown-editor", Json{{"content", "# hi"}, {"theme", "dark"}},
       "markdownEditor_default", "markdownEditor.html", 1180, 820, 900, 640, true, true,
       Json{{"content", "# hi"},
            {"pinned", false},
            {"theme", "dark"},
            {"type", "init-markdown-editor"}}},
      {"show-about-dialog", Json{{"theme", "dark"}}, "about", "about.html", 280, 330, 0, 0, false,
       false, Json{{"theme", "dark"}, {"type", "init-about"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    ASSERT_EQ(reply(c.channel, {c.arg}), kSuccess);
    const auto window = record(c.label);
    EXPECT_EQ(window.options.page, c.page);
    EXPECT_EQ(window.options.width, c.width);
    EXPECT_EQ(window.options.height, c.height);
    EXPECT_EQ(window.options.min_width, c.min_width);
    EXPECT_EQ(window.options.min_height, c.min_height);
    EXPECT_EQ(window.options.resizable, c.resizable);
    EXPECT_EQ(window.snapshot.visible, c.visible);
    EXPECT_TRUE(window.snapshot.decorations);
    EXPECT_EQ(start_message(c.label), c.message);
  }
}

// The editor page reads these same cases (web/src/pages/markdownEditor/startMessage.fixture.json):
// both ends keep to one shape of the start message.
TEST_F(SecondaryWindows, TheEditorsStartMessageHasTheShapeItsPageReads) {
  std::ifstream file(OMBRELIN_EDITOR_START_CASES);
  ASSERT_TRUE(file) << OMBRELIN_EDITOR_START_CASES;
  std::stringstream text;
  text << file.rdbuf();
  const auto cases = parse_json(text.str());
  ASSERT_TRUE(cases && cases->contains("cases"));
  for (const Json& c : cases->at("cases")) {
    SCOPED_TRACE(c.dump());
    const std::string label = c.at("label").get<std::string>();
    // Several cases may share a label. Only the one that makes the window can be compared with its
    // start message, because a later open leaves that message as it was.
    if (!shell.has_window(label)) {
      ASSERT_EQ(reply("open-markdown-editor", {c.at("args")}), kSuccess);
      EXPECT_EQ(start_message(label), c.at("message"));
    }
    // Opening again, even right after the window was made, sends every case through the repost
    // path too. The last message is compared, as earlier cases may have posted into the same
    // window.
    ASSERT_EQ(reply("open-markdown-editor", {c.at("args")}), kSuccess);
    const auto reposted = posted(label);
    ASSERT_FALSE(reposted.empty());
    EXPECT_EQ(reposted.back(), c.at("message"));
  }
}

TEST_F(SecondaryWindows, ASecondOpenRepostsIntoThatWindowOnlyAndBringsItForward) {
  ASSERT_EQ(reply("open-chat-popup", {Json{{"deviceId", "a"}, {"messages", {1}}}}), kSuccess);
  ASSERT_EQ(reply("open-chat-popup", {Json{{"deviceId", "b"}}}), kSuccess);
  // Hiding the window first gives the visibility check below its meaning: the second open has to
  // show it again.
  ASSERT_TRUE(shell.hide_window("chatPopup_a"));
  // Taken after both pop-ups exist, so the test need not know how many windows the fixture makes
  // itself.
  const int created = shell.windows_created();

  ASSERT_EQ(reply("open-chat-popup", {Json{{"deviceId", "a"}, {"messages", {1, 2}}}}), kSuccess);
  EXPECT_EQ(shell.windows_created(), created) << "no second window for the same device";
  const auto a = record("chatPopup_a");
  EXPECT_EQ(posted("chatPopup_a"),
            std::vector<Json>{
                (Json{{"deviceId", "a"}, {"messages", {1, 2}}, {"type", "init-chat-popup"}})});
  EXPECT_TRUE(a.snapshot.visible);
  EXPECT_TRUE(a.snapshot.focused);
  EXPECT_TRUE(posted("chatPopup_b").empty()) << "the other pop-up hears nothing";
  EXPECT_TRUE(record("main").messages.empty());
}

TEST_F(SecondaryWindows, ALabelTheShellRefusesFailsTheCall) {
  // The space in the device id ends up in the label, and the refusal comes back as the call's own
  // error.
  EXPECT_EQ(failure("open-chat-popup", {Json{{"deviceId", "a b"}}}),
            "invalid window label: chatPopup_a b");
  EXPECT_FALSE(shell.has_window("chatPopup_a b"));
}

TEST_F(SecondaryWindows, LinkPreviewOpensOnlyWebAddresses) {
  const Json args[] = {
      Json{{"url", "https://example.org/a?b#c"}},
      Json{{"url", "http"}},
      Json{{"url", "httpx://evil"}},
      Json{{"url", "file:///etc/passwd"}},
      Json{{"url", "javascript:alert(1)"}},
      Json{{"url", 5}},
      Json::object(),
      Json("https://example.org"),
  };
  // Refused addresses answer success as well, so the replies cannot tell the cases apart; only the
  // list of opened addresses does.
  for (const Json& arg : args)
    EXPECT_EQ(reply("open-link-preview", {arg}), kSuccess) << arg.dump();
  // One entry for eight calls: a bare "http", a longer scheme that starts with it, a url that is
  // no text, a missing url and a text in place of the object all open nothing.
  EXPECT_EQ(shell.opened_addresses(), std::vector<std::string>{"https://example.org/a?b#c"});
}

TEST(ExternalAddress, OnlyAbsoluteHttpHttpsAndMailto) {
  // The scheme is matched in either case, http and https need "//" and a host, and mailto needs
  // something after the colon. A user part before the host, a space or a line break makes the
  // address unopenable.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org", true},
      {"HTTP://Example.org:8080/x", true},
      {"mailto:someone@example.org", true},
      {"http://", false},
      {"https:///path", false},
      {"https://user@evil.example/", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {"http:example.org", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"smb://host/share", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [address, openable] : cases)
    EXPECT_EQ(os::is_openable_address(address), openable) << address;
}

}  // namespace
}  // namespace ombrelin::ipc
