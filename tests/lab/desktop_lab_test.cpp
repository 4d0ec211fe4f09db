// SPDX-License-Identifier: MIT
// The program with its windows on a private X display (Xvfb with openbox), driven through its
// bridge and read back with the X tools, as a user's desktop would show it. Its pages are small
// fixture pages that speak the shell's message transport; the pages' own tests use the program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "lab/desktop.h"
#include "lab/one_host_lab.h"

namespace ombrelin::lab {
namespace {

class DesktopLab : public OneHostLab {
 protected:
  // The fixture pages by default; the program's own pages when empty.
  virtual std::string pages_dir() const { return OMBRELIN_LAB_PAGES; }

  void SetUp() override {
    OneHostLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (auto reason = Desktop::unavailable_reason()) GTEST_SKIP() << *reason;
    auto started = Desktop::start();
    ASSERT_TRUE(started) << started.error();
    desktop_ = std::move(*started);
    if (pages_dir().empty()) {
      app().use_display(desktop_->display(), {{"OMBRELIN_PAGE_CONSOLE", "1"}});
    } else {
      app().use_display(desktop_->display(), {{"OMBRELIN_PAGES_DIR", pages_dir()}});
    }
    ASSERT_TRUE(app().start()) << app().output();
  }

  void TearDown() override {
    if (app_ && app().running()) app().stop();
    desktop_.reset();
  }

  BridgeClient& bridge() { return app().bridge(); }

  Json reply(std::string_view channel, Json args = Json::array(), std::string_view window = {}) {
    auto outcome = bridge().invoke(channel, std::move(args), window);
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("the call failed");
  }

  // One window of that title, once it exists.
  std::string window_id(const std::string& title, bool only_visible = false) {
    std::vector<std::string> ids;
    Desktop::eventually([&] {
      ids = desktop_->windows_named(title, only_visible);
      return !ids.empty();
    });
    EXPECT_EQ(ids.size(), 1U) << title << "\n" << app().output();
    return ids.empty() ? std::string() : ids.front();
  }

  // Waits until the window's page has loaded and answers a ping: by then a window shown when it
  // was made would long have been mapped.
  bool page_answers(const std::string& label) {
    auto events = bridge().events();
    if (!events) return false;
    return Desktop::eventually(
        [&] {
          (void)bridge().send("navigate-to-chat", {"ping"});
          while (auto pong = (*events)->wait_for_event("lab-pong", 300ms)) {
            if (pong->at("label") == label) return true;
          }
          return false;
        },
        30s);
  }

  std::string prop(const std::string& id, const std::string& name) {
    return desktop_->run({"xprop", "-id", id, name}).value_or("<xprop failed>");
  }

  // Opens the float widget at (x, y) and finds its 80 px window; empty when it never shows.
  std::string open_float_widget(int x, int y) {
    EXPECT_EQ(reply("open-float-widget", {Json{{"x", x}, {"y", y}, {"theme", "dark"}}}),
              kSuccess);
    std::string widget;
    EXPECT_TRUE(Desktop::eventually([&] {
      for (const std::string& id : desktop_->windows_named("Ombrelin", true)) {
        if (size_of(id) == std::make_pair(80, 80)) widget = id;
      }
      return !widget.empty();
    })) << app().output();
    return widget;
  }

  std::pair<int, int> size_of(const std::string& id) {
    auto info = desktop_->run({"xdotool", "getwindowgeometry", "--shell", id});
    if (!info) return {0, 0};
    auto read = [&](std::string_view key) {
      const auto at = info->find(std::string(key) + "=");
      return at == std::string::npos ? 0 : std::stoi(info->substr(at + key.size() + 1));
    };
    return {read("WIDTH"), read("HEIGHT")};
  }

  std::unique_ptr<Desktop> desktop_;
};

// The four widths of the frame the window manager drew around a window (left, right, top,
// bottom); empty until it has framed it.
std::vector<int> frame_extents(const std::string& xprop_line) {
  std::vector<int> widths;
  const auto equals = xprop_line.find('=');
  if (equals == std::string::npos) return widths;
  std::istringstream numbers(xprop_line.substr(equals + 1));
  std::string part;
  while (std::getline(numbers, part, ',')) widths.push_back(std::atoi(part.c_str()));
  return widths.size() == 4 ? widths : std::vector<int>{};
}

TEST_F(DesktopLab, MainStartsHiddenFramedByTheWindowManagerAndCannotShrinkBelowItsMinimum) {
  ASSERT_TRUE(page_answers("main")) << app().output();
  EXPECT_TRUE(desktop_->windows_named("Ombrelin", true).empty()) << "hidden until window-show";
  EXPECT_EQ(reply("window-show"), Json(nullptr));
  const std::string main = window_id("Ombrelin", true);
  ASSERT_FALSE(main.empty());
  EXPECT_EQ(size_of(main), std::make_pair(900, 670));
  std::vector<int> frame;
  EXPECT_TRUE(Desktop::eventually([&] {
    frame = frame_extents(prop(main, "_NET_FRAME_EXTENTS"));
    return !frame.empty();
  })) << prop(main, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(frame.size(), 4U);
  EXPECT_GT(frame[2], frame[3]) << "a title bar above, wider than the bottom border";
  EXPECT_EQ(prop(main, "_MOTIF_WM_HINTS").find("0x2, 0x0"), std::string::npos)
      << "the decorations stay on";

  // The window manager answers the request with the nearest size the window allows: wait for it,
  // so a machine slow to apply it does not pass on the old size.
  ASSERT_TRUE(desktop_->run({"xdotool", "windowsize", main, "300", "200"}));
  EXPECT_TRUE(Desktop::eventually([&] { return size_of(main) != std::make_pair(900, 670); }))
      << "the size request was never applied";
  const auto [width, height] = size_of(main);
  EXPECT_GE(width, 850);
  EXPECT_GE(height, 600);
}

// Alt+F4 is the window manager's close (openbox's own binding): it asks the window to close
// (WM_DELETE_WINDOW), and main goes to the tray as its page's close does.
TEST_F(DesktopLab, ClosingMainThroughTheWindowManagerHidesItAndTheProgramRuns) {
  EXPECT_EQ(reply("window-show"), Json(nullptr));
  const std::string main = window_id("Ombrelin", true);
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(Desktop::eventually(
      [&] { return !frame_extents(prop(main, "_NET_FRAME_EXTENTS")).empty(); }));
  ASSERT_TRUE(desktop_->run({"xdotool", "windowactivate", "--sync", main}));
  ASSERT_TRUE(desktop_->run({"xdotool", "key", "alt+F4"}));
  EXPECT_TRUE(
      Desktop::eventually([&] { return desktop_->windows_named("Ombrelin", true).empty(); }))
      << app().output();
  ASSERT_TRUE(bridge().window("main")) << "hidden, not destroyed";
  EXPECT_EQ(bridge().window("main")->at("visible"), false);
  EXPECT_TRUE(app().running());

  EXPECT_EQ(reply("window-show"), Json(nullptr));
  EXPECT_FALSE(window_id("Ombrelin", true).empty()) << "shown again from the tray";
}

TEST_F(DesktopLab, AboutIsHiddenUntilItsPageShowsIt) {
  EXPECT_EQ(reply("show-about-dialog", {Json{{"theme", "dark"}}}), kSuccess);
  ASSERT_TRUE(bridge().window("about"));
  EXPECT_EQ(bridge().window("about")->at("visible"), false);
  ASSERT_TRUE(page_answers("about")) << app().output();
  EXPECT_TRUE(desktop_->windows_named("关于Ombrelin", true).empty());

  EXPECT_EQ(reply("window-show", Json::array(), "about"), Json(nullptr));
  EXPECT_FALSE(window_id("关于Ombrelin", true).empty());
  EXPECT_EQ(bridge().window("about")->at("visible"), true);

  // Closing only hides it.
  ASSERT_TRUE(bridge().send("window-close", Json::array(), "about"));
  EXPECT_TRUE(
      Desktop::eventually([&] { return desktop_->windows_named("关于Ombrelin", true).empty(); }));
  EXPECT_TRUE(bridge().window("about"));
}

TEST_F(DesktopLab, ASecondChatPopupComesForwardWithItsNewStartData) {
  auto events = bridge().events();
  ASSERT_TRUE(events) << events.error();
  const Json first = {{"deviceId", "device-a"}, {"messages", {1}}};
  EXPECT_EQ(reply("open-chat-popup", {first}), kSuccess);
  const std::string popup = window_id("Chat Popup");
  const auto started = (*events)->wait_for_event("lab-start");
  ASSERT_TRUE(started) << app().output();
  EXPECT_EQ(started->at("label"), "chatPopup_device-a");
  EXPECT_EQ(started->at("data").at("messages"), Json::array({1}));
  EXPECT_EQ(started->at("data").at("type"), "init-chat-popup");

  EXPECT_EQ(reply("window-show"), Json(nullptr));  // main takes the focus
  const Json second = {{"deviceId", "device-a"}, {"messages", {1, 2}}};
  EXPECT_EQ(reply("open-chat-popup", {second}), kSuccess);
  const auto again = (*events)->wait_for_event("lab-start");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("data").at("messages"), Json::array({1, 2}));
  EXPECT_EQ(desktop_->windows_named("Chat Popup").size(), 1U) << "no second window";
  EXPECT_TRUE(Desktop::eventually([&] {
    auto active = desktop_->run({"xdotool", "getactivewindow"});
    return active && active->starts_with(popup);
  })) << "the pop-up came to the front";
}

// A pop-up resized by the window manager tells its page the new size, and only its page.
TEST_F(DesktopLab, AResizedWindowTellsItsOwnPageItsNewSize) {
  auto events = bridge().events();
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(reply("open-chat-popup", {Json{{"deviceId", "device-a"}}}), kSuccess);
  const std::string popup = window_id("Chat Popup");
  ASSERT_TRUE((*events)->wait_for_event("lab-start")) << app().output();
  ASSERT_TRUE(desktop_->run({"xdotool", "windowsize", popup, "620", "540"}));
  std::optional<Json> told;
  EXPECT_TRUE(Desktop::eventually([&] {
    while (auto resized = (*events)->wait_for_event("lab-resized", 300ms)) {
      if (resized->at("payload") != Json{{"width", 620}, {"height", 540}}) continue;
      EXPECT_EQ(resized->at("label"), "chatPopup_device-a") << "main never hears it";
      told = resized;
    }
    return told.has_value();
  })) << "the page never heard 620 x 540\n" << app().output();
}

TEST_F(DesktopLab, FloatWidgetStaysAboveWithoutFrameOrTaskbarAndClosesAfterItsAnimation) {
  const std::string widget = open_float_widget(5000, 5000);
  ASSERT_FALSE(widget.empty());
  const std::string state = prop(widget, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(prop(widget, "_MOTIF_WM_HINTS").find("0x2, 0x0"), std::string::npos);
  EXPECT_EQ(reply("is-float-widget-open"), Json(true));

  // Asked to grow past the screen, it stays within it.
  ASSERT_EQ(reply("float-widget-set-size", {100000, 100000}, "floatWidget"), kSuccess);
  EXPECT_TRUE(Desktop::eventually([&] {
    const auto [width, height] = size_of(widget);
    return width > 80 && width <= 1280 && height <= 800;
  }));

  // The page animates first: the window goes no sooner than its close delay, however fast the
  // machine answers.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(reply("close-float-widget"), kSuccess);
  ASSERT_TRUE(
      Desktop::eventually([&] { return reply("is-float-widget-open") == Json(false); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms) << "closed before the page animated";
}

// The fixture widget's page is one drag region: a press and a move carry the frameless window
// with the pointer; the window manager draws no frame around it.
TEST_F(DesktopLab, TheFramelessFloatWidgetMovesByItsDragRegion) {
  const std::string widget = open_float_widget(200, 200);
  ASSERT_FALSE(widget.empty());
  EXPECT_NE(prop(widget, "_MOTIF_WM_HINTS").find("0x2, 0x0"), std::string::npos);
  const auto position = [&] {
    auto info = desktop_->run({"xdotool", "getwindowgeometry", "--shell", widget}).value_or("");
    const auto read = [&](std::string_view key) {
      const auto at = info.find("\n" + std::string(key) + "=");
      return at == std::string::npos ? -1 : std::stoi(info.substr(at + key.size() + 2));
    };
    return std::make_pair(read("X"), read("Y"));
  };
  const auto start = position();
  // The page may still be loading when the first press comes: drag until the window follows.
  const auto drag_and_look = [&] {
    const auto [x, y] = position();
    (void)desktop_->run({"xdotool", "mousemove", std::to_string(x + 40), std::to_string(y + 40)});
    (void)desktop_->run({"xdotool", "mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
      std::this_thread::sleep_for(100ms);
      (void)desktop_->run({"xdotool", "mousemove", std::to_string(x + 40 + 30 * step),
                           std::to_string(y + 40 + 20 * step)});
    }
    (void)desktop_->run({"xdotool", "mouseup", "1"});
    return Desktop::eventually([&] { return position().first >= start.first + 100; }, 2s);
  };
  EXPECT_TRUE(Desktop::eventually(drag_and_look, 30s))
      << start.first << "," << start.second << " -> " << position().first << ","
      << position().second << "\n"
      << app().output();
  EXPECT_GT(position().second, start.second);
}

// The lab's desktop is light: after the user's own choice, "system" follows it again.
TEST_F(DesktopLab, TheSystemThemeFollowsTheDesktopAgainAfterAChoice) {
  const std::pair<std::string, bool> steps[] = {
      {"system", false}, {"dark", true}, {"system", false}, {"light", false}, {"system", false}};
  for (const auto& [theme, dark] : steps) {
    EXPECT_EQ(reply("set-native-theme", {theme}), (Json{{"isDark", dark}, {"success", true}}))
        << theme;
  }
}

// The processes below `root` (at any depth) whose command name is `name`.
std::vector<int> descendants_named(int root, std::string_view name) {
  std::map<int, std::vector<int>> children;
  std::map<int, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    if (!(rest >> state >> parent)) continue;
    const int pid = std::stoi(dir);
    children[parent].push_back(pid);
    names[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<int> found;
  std::vector<int> queue = {root};
  while (!queue.empty()) {
    const int pid = queue.back();
    queue.pop_back();
    for (const int child : children[pid]) {
      if (names[child] == name) found.push_back(child);
      queue.push_back(child);
    }
  }
  return found;
}

// Three secondary windows beside main, all drawn the way the shell draws every view (without the
// GPU); a web process shared by views of unlike settings went down as the second one loaded.
TEST_F(DesktopLab, PagesInvokeThroughTheMessageTransportAndEveryWindowHearsEvents) {
  const std::set<std::string> labels{"main", "chatPopup_device-b", "chatPopup_device-c",
                                     "chatPopup_device-d"};
  for (const std::string device : {"device-b", "device-c", "device-d"}) {
    EXPECT_EQ(reply("open-chat-popup", {Json{{"deviceId", device}}}), kSuccess);
  }
  EXPECT_TRUE(Desktop::eventually(
      [&] { return desktop_->windows_named("Chat Popup").size() == 3U; }))
      << "a window of its own per device";
  auto events = bridge().events();
  ASSERT_TRUE(events) << events.error();
  // Give the pop-ups' pages time to load, then emit natively to every window.
  std::set<std::string> heard;
  ASSERT_TRUE(Desktop::eventually(
      [&] {
        (void)bridge().send("navigate-to-chat", {"ping"});
        while (auto pong = (*events)->wait_for_event("lab-pong", 300ms)) {
          EXPECT_EQ(pong->at("version").at("version"), "1.0.18") << pong->dump();
          EXPECT_EQ(pong->at("payload"), "ping");
          heard.insert(pong->at("label").get<std::string>());
        }
        return heard == labels;
      },
      20s))
      << app().output();
  EXPECT_EQ(heard, labels);
  // All the windows' pages run in one web process (the kernel cuts names to 15 characters).
  EXPECT_EQ(descendants_named(app().pid(), "WebKitWebProces").size(), 1U);
}

TEST_F(DesktopLab, TheShownMainWindowIsDrawn) {
  EXPECT_EQ(reply("window-show"), Json(nullptr));
  ASSERT_FALSE(window_id("Ombrelin", true).empty());
  std::string colours;
  EXPECT_TRUE(Desktop::eventually(
      [&] {
        auto shot =
            desktop_->run({"sh", "-c", "import -window root png:- | identify -format %k -"});
        colours = shot.value_or("0");
        return std::stoi(colours.empty() ? "0" : colours) > 16;
      },
      20s))
      << "colours on screen: " << colours << "\n"
      << app().output();
}

// The program's own pages, embedded in it.
class DesktopPagesLab : public DesktopLab {
 protected:
  std::string pages_dir() const override { return {}; }

  std::string float_widget() {
    std::string widget;
    Desktop::eventually([&] {
      for (const std::string& id : desktop_->windows_named("Ombrelin", true)) {
        if (size_of(id) == std::make_pair(80, 80)) widget = id;
      }
      return !widget.empty();
    });
    return widget;
  }
};

TEST_F(DesktopPagesLab, StartedNormallyItShowsItsDashboardAndQuitsFromTheTray) {
  // Nobody asks: the page's own start-up shows the window.
  const std::string main = window_id("Ombrelin", true);
  ASSERT_FALSE(main.empty()) << app().output();

  const auto device = reply("get-current-device");
  ASSERT_TRUE(device.contains("name")) << device.dump();
  const std::string name = device.at("name").get<std::string>();
  ASSERT_FALSE(name.empty());
  // The page says in its console where it is and which name it shows.
  EXPECT_TRUE(Desktop::eventually(
      [&] {
        const std::string said = app().output();
        return said.find("[Router] Showing dashboard") != std::string::npos &&
               said.find("[Dashboard] Own device name: " + name) != std::string::npos;
      },
      30s))
      << name << "\n"
      << app().output();

  std::string colours;
  EXPECT_TRUE(Desktop::eventually(
      [&] {
        auto shot = desktop_->run(
            {"sh", "-c", "import -window " + main + " png:- | identify -format %k -"});
        colours = shot.value_or("0");
        return std::atoi(colours.c_str()) > 1;
      },
      30s))
      << "colours in the window: " << colours;

  // The tray icon's menu, opened with a right click; its last item quits.
  auto tray = desktop_->start_tray();
  ASSERT_TRUE(tray) << tray.error();
  const auto menus_open = [&] {
    auto found = desktop_->run({"xdotool", "search", "--onlyvisible", "--class", "ombrelin"});
    return std::ranges::count(found.value_or(""), '\n');
  };
  const auto quit_from_the_tray = [&] {
    const auto before = menus_open();
    const auto [width, height] = size_of(*tray);
    (void)desktop_->run({"xdotool", "mousemove", "--window", *tray, std::to_string(width / 2),
                         std::to_string(height / 2), "click", "3"});
    if (!Desktop::eventually([&] { return menus_open() > before; }, 5s)) return false;
    (void)desktop_->run({"xdotool", "key", "End", "Return"});
    return app().wait_for_exit(10s).has_value();
  };
  ASSERT_TRUE(Desktop::eventually(quit_from_the_tray, 90s))
      << desktop_->run({"xwininfo", "-root", "-tree"}).value_or("") << app().output();
  EXPECT_EQ(app().wait_for_exit(), 0);
}

TEST_F(DesktopPagesLab, TheAboutPageShowsItsWindowOnceItsStartMessageArrives) {
  EXPECT_EQ(reply("show-about-dialog", {Json{{"theme", "dark"}}}), kSuccess);
  EXPECT_TRUE(Desktop::eventually(
      [&] { return !desktop_->windows_named("关于Ombrelin", true).empty(); }, 20s))
      << app().output();
  EXPECT_EQ(bridge().window("about")->at("visible"), true);
}

TEST_F(DesktopPagesLab, TheFloatWidgetIsAnOrbOnTopThatOpensIntoItsPanelOnAClick) {
  EXPECT_EQ(reply("open-float-widget", {Json{{"x", 200}, {"y", 200}, {"theme", "light"}}}),
            kSuccess);
  const std::string widget = float_widget();
  ASSERT_FALSE(widget.empty()) << app().output();
  EXPECT_NE(prop(widget, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  // The page may still be loading when the first click comes: click until it opens.
  const auto click_and_look = [&] {
    (void)desktop_->run({"xdotool", "mousemove", "--window", widget, "40", "40", "click", "1"});
    std::this_thread::sleep_for(1s);
    return size_of(widget) == std::make_pair(320, 247);
  };
  EXPECT_TRUE(Desktop::eventually(click_and_look, 30s))
      << size_of(widget).first << "x" << size_of(widget).second << "\n"
      << app().output();
}

// The desktop's own menus of the widget's cards: a right click on a card pops up a menu window
// at the pointer, and its "设备详情" opens that device's details window. An offline card keeps its
// menu (a card that cannot send is marked so, not made a disabled control that WebKit sends no
// mouse events to).
TEST_F(DesktopPagesLab, ADeviceCardsRightClickOpensTheDesktopMenuWhoseDetailsShowThatDevice) {
  // Newest first: the online device takes the panel's first cell, the offline one the second.
  const Json online{{"id", "desk-online"}, {"name", "Laptop"}, {"type", "desktop"},
                    {"platform", "linux"},  {"status", "online"}, {"ip", "10.9.9.8"},
                    {"lastSeen", 2000}};
  const Json offline{{"id", "desk-offline"}, {"name", "Phone"}, {"type", "mobile"},
                     {"platform", "android"},  {"status", "offline"}, {"ip", "10.9.9.9"},
                     {"lastSeen", 1000}};
  for (const Json& device : {online, offline}) {
    ASSERT_EQ(reply("db:devices:upsert", {device}), Json(nullptr));
  }
  EXPECT_EQ(reply("open-float-widget", {Json{{"x", 300}, {"y", 200}, {"theme", "light"}}}),
            kSuccess);
  const std::string widget = float_widget();
  ASSERT_FALSE(widget.empty()) << app().output();
  ASSERT_TRUE(Desktop::eventually(
      [&] {
        return app().output().find("[FloatWidget] Bound devices shown: 2") != std::string::npos;
      },
      30s))
      << app().output();
  const auto click_and_look = [&] {
    (void)desktop_->run({"xdotool", "mousemove", "--window", widget, "40", "40", "click", "1"});
    return Desktop::eventually([&] { return size_of(widget).first == 320; }, 2s);
  };
  ASSERT_TRUE(Desktop::eventually(click_and_look, 30s)) << app().output();

  // The panel sits 14 px inside the window under a 42 px header; two 131 px cards a row, 11 px
  // from its sides and 8 px apart, 54 px high.
  const std::pair<std::string, std::pair<int, int>> cards[] = {{"desk-online", {90, 83}},
                                                               {"desk-offline", {230, 83}}};
  for (const auto& [device, spot] : cards) {
    SCOPED_TRACE(device);
    const auto menus_before = desktop_->popup_menus_shown();
    (void)desktop_->run({"xdotool", "mousemove", "--window", widget, std::to_string(spot.first),
                         std::to_string(spot.second), "click", "3"});
    std::vector<std::string> menus;
    ASSERT_TRUE(Desktop::eventually([&] {
      menus = desktop_->popup_menus_shown();
      return menus.size() > menus_before.size();
    }, 15s)) << "no menu window came up\n"
             << app().output();
    // Both cards' menus end with 设备详情, a separator, 缩小悬浮窗 and 关闭悬浮球.
    ASSERT_TRUE(desktop_->run({"xdotool", "key", "End", "Up", "Up", "Return"}));
    EXPECT_TRUE(Desktop::eventually([&] { return desktop_->popup_menus_shown().empty(); }))
        << "the menu stayed up";
    EXPECT_TRUE(Desktop::eventually([&] {
      const auto details = bridge().window("deviceDetails_" + device);
      return details && details->at("visible") == true;
    })) << app().output();
  }
  EXPECT_TRUE(Desktop::eventually(
      [&] { return desktop_->windows_named("Device Details", true).size() == 2U; }))
      << "a details window of its own for each device";
  EXPECT_EQ(app().output().find("Gtk-WARNING"), std::string::npos) << app().output();
}

// Another program on the lab's desktop that holds the clipboard (until it changes hands) or
// reads it.
os::ChildProcess clipboard_helper(const Desktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {OMBRELIN_CLIPBOARD_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  os::SpawnOptions options;
  options.environment = {{"DISPLAY", desktop.display()}};
  options.capture_output = true;
  auto started = os::ChildProcess::spawn(argv, options);
  EXPECT_TRUE(started) << started.error();
  return std::move(*started);
}

TEST_F(DesktopLab, TheDesktopClipboardReachesThePagesAndTheirTextReachesTheDesktop) {
  // The watcher looks at the clipboard while sync is on and a device is online.
  EXPECT_EQ(reply("set-clipboard-sync", {true}), kSuccess);
  EXPECT_EQ(reply("set-clipboard-file-sync", {true}), kSuccess);
  EXPECT_EQ(reply("db:devices:upsert",
                  {Json{{"id", "device-b"}, {"name", "B"}, {"status", "online"}, {"ip", "10.9.9.9"}}}),
            Json(nullptr));
  auto events = bridge().events();
  ASSERT_TRUE(events) << events.error();

  auto text_owner = clipboard_helper(*desktop_, {"set-text", "from another program \u263a"});
  auto changed = (*events)->wait_for_event("clipboard-changed", 15s);
  ASSERT_TRUE(changed) << app().output();
  EXPECT_EQ(*changed, (Json{{"type", "text"}, {"text", "from another program \u263a"}}));

  const std::filesystem::path file = dir_ / "shared file & more.txt";
  std::ofstream(file) << "contents";
  auto files_owner = clipboard_helper(*desktop_, {"set-files", file.string()});
  changed = (*events)->wait_for_event("clipboard-changed", 15s);
  ASSERT_TRUE(changed) << app().output();
  EXPECT_EQ(*changed, (Json{{"type", "files"}, {"files", {file.string()}}}));

  EXPECT_EQ(reply("set-clipboard-content", {"written by a page"}), kSuccess);
  std::string read_back;
  EXPECT_TRUE(Desktop::eventually([&] {
    auto reader = clipboard_helper(*desktop_, {"get-text"});
    read_back = reader.read_output();
    return read_back == "written by a page";
  })) << read_back;
  EXPECT_TRUE((*events)->stays_silent("clipboard-changed", 1500ms)) << "our own text is not news";
}

// Drags with the pointer as a user does: presses on the source, moves past the drag threshold,
// moves over the target in steps (the page answers each move in its own time) and lets go.
void drag_with_the_pointer(const Desktop& desktop, std::pair<int, int> from, std::pair<int, int> to) {
  const auto move = [&](int x, int y) {
    (void)desktop.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
  };
  move(from.first, from.second);
  (void)desktop.run({"xdotool", "mousedown", "1"});
  for (int step = 1; step <= 4; ++step) move(from.first - 10 * step, from.second + 5 * step);
  for (int step = 1; step <= 8; ++step) {
    move(from.first + (to.first - from.first) * step / 8,
         from.second + (to.second - from.second) * step / 8);
  }
  std::this_thread::sleep_for(500ms);
  move(to.first + 5, to.second + 5);
  std::this_thread::sleep_for(300ms);
  (void)desktop.run({"xdotool", "mouseup", "1"});
}

TEST_F(DesktopLab, AFileDroppedFromAnotherProgramGivesThePageItsPathAndMayThenBeShown) {
  EXPECT_EQ(reply("window-show"), Json(nullptr));
  const std::string main = window_id("Ombrelin", true);
  ASSERT_FALSE(main.empty());
  const std::filesystem::path file = dir_ / "dropped here" / "a file #1.txt";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "dropped contents";
  auto events = bridge().events();
  ASSERT_TRUE(events) << events.error();

  auto source = clipboard_helper(*desktop_, {"drag-file", file.string()});
  const std::string source_window = window_id("Drag source", true);
  ASSERT_FALSE(source_window.empty());
  const auto centre_of = [&](const std::string& id) {
    auto info = desktop_->run({"xdotool", "getwindowgeometry", "--shell", id}).value_or("");
    const auto read = [&](std::string_view key) {
      const auto at = info.find("\n" + std::string(key) + "=");
      return at == std::string::npos ? 0 : std::stoi(info.substr(at + key.size() + 2));
    };
    return std::make_pair(read("X") + read("WIDTH") / 2, read("Y") + read("HEIGHT") / 2);
  };
  // The page may still be loading when the first drag comes: drag until it hears a drop.
  std::optional<Json> dropped;
  ASSERT_TRUE(Desktop::eventually(
      [&] {
        drag_with_the_pointer(*desktop_, centre_of(source_window), centre_of(main));
        dropped = (*events)->wait_for_event("lab-drop", 3s);
        return dropped.has_value();
      },
      40s))
      << app().output();
  // The view itself gives the page no files; the shell says what is dragged and dropped.
  EXPECT_EQ(dropped->at("names"), Json::array()) << dropped->dump();
  EXPECT_EQ(dropped->at("draggingFiles"), true);
  EXPECT_EQ(dropped->at("paths"), Json::array({file.string()})) << "before the page's drop event";
  // Dropped, the file is one the user chose: the page may show it.
  EXPECT_EQ(dropped->at("shown"), "dropped contents");
}

TEST_F(DesktopLab, DeletingAStorageFileMovesItToTheTrashOfTheHome) {
  const std::filesystem::path storage = app().home() / "Documents" / "Ombrelin";
  std::filesystem::create_directories(storage);
  std::ofstream(storage / "received.txt") << "from a peer";
  EXPECT_EQ(reply("delete-file", {(storage / "received.txt").string()}), kSuccess);
  EXPECT_FALSE(std::filesystem::exists(storage / "received.txt"));
  const std::filesystem::path trash = app().home() / ".local" / "share" / "Trash";
  EXPECT_TRUE(std::filesystem::exists(trash / "files" / "received.txt")) << app().output();
  EXPECT_TRUE(std::filesystem::exists(trash / "info" / "received.txt.trashinfo"));

  const std::filesystem::path outside = app().home() / "notes.txt";
  std::ofstream(outside) << "mine";
  auto refused = bridge().invoke("delete-file", {outside.string()});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("DELETE_NOT_ALLOWED"), std::string::npos) << refused.error();
  EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace ombrelin::lab
