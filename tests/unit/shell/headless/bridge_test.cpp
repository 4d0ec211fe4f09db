// SPDX-License-Identifier: MIT
#include "shell/headless/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lab/bridge_client.h"
#include "shell/headless/headless_shell.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the bridge asks of it and answers as told.
class RecordingHost final : public BridgeHost {
 public:
  // Notes the call under the lock but answers after releasing it, so neither the answer function
  // nor the reply runs with the mutex held. The call is copied into the list because the answer
  // still needs it. With no answer function set, the reply is a success holding JSON null.
  void call_command(CommandCall call, CommandReply reply) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(call);
    }
    reply(answer ? answer(call) : Result<Json>(Json(nullptr)));
  }
  // Gives each subscriber a queue of its own and keeps a share of it, which is how emit() reaches
  // the stream later.
  std::shared_ptr<EventQueue> subscribe_events() override {
    std::lock_guard lock(mutex);
    queues.push_back(std::make_shared<EventQueue>(100));
    return queues.back();
  }
  // One fixed window with a different value for x, y, width and height, so that swapped fields
  // would show in the JSON.
  std::vector<WindowSnapshot> window_list() override {
    return {WindowSnapshot{.label = "main",
                           .visible = true,
                           .focused = true,
                           .decorations = false,
                           .always_on_top = false,
                           .x = 1,
                           .y = 2,
                           .width = 900,
                           .height = 670,
                           .badge_count = std::nullopt}};
  }
  Status raise_exit_request() override {
    ++exit_requests;
    return {};
  }

  // Reaches only the queues that exist at this moment; a stream that subscribes later gets nothing
  // of this event.
  void emit(const std::string& name, const Json& payload) {
    std::lock_guard lock(mutex);
    for (const auto& queue : queues)
      queue->push({name, payload});
  }

  // Guards the calls and the queues. The answer function is read without it, so a test sets it
  // before sending its first request.
  std::mutex mutex;
  std::function<Result<Json>(const CommandCall&)> answer;
  std::vector<CommandCall> calls;
  std::vector<std::shared_ptr<EventQueue>> queues;
  std::atomic<int> exit_requests{0};
};

class BridgeTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use the bridge
  // pointer without checking it.
  void SetUp() override {
    auto started = Bridge::start(host, socket_path);
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
  }

  // The order of these members matters. The socket path is built from the folder and the client
  // from the path, while the host is declared before the bridge that calls it and so is destroyed
  // after it. The client exists before SetUp() has started the bridge.
  testing::TempDir dir;
  fs::path socket_path = dir / "bridge.sock";
  RecordingHost host;
  std::unique_ptr<Bridge> bridge;
  lab::BridgeClient client{socket_path};
};

TEST_F(BridgeTest, TheSocketIsPrivateAndGoesWithTheBridge) {
  EXPECT_EQ(fs::status(socket_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  bridge->stop();
  EXPECT_FALSE(fs::exists(socket_path));
}

TEST_F(BridgeTest, CommandsCarryTheirArgumentsAndCallingWindow) {
  // Sends the arguments back as the result, so the reply shows what reached the host; the channel
  // "broken" gives an error instead.
  host.answer = [](const CommandCall& call) -> Result<Json> {
    if (call.arguments.value("channel", "") == "broken") return fail("it broke");
    return Json{{"echo", call.arguments}};
  };
  auto reply = client.invoke("get-thing", Json::array({1, "two"}), "chat-popup");
  ASSERT_TRUE(reply) << reply.error();
  // The channel and its list travel as one object: invoking get-thing with 1 and "two" arrives as
  // args [1,"two"] beside channel "get-thing".
  EXPECT_EQ(*reply, (Json{{"echo", {{"args", {1, "two"}}, {"channel", "get-thing"}}}}));
  EXPECT_EQ(host.calls.back().command, "ipc_invoke");
  EXPECT_EQ(host.calls.back().window, "chat-popup");

  auto sent = client.send("log", Json::array({"hello"}));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(host.calls.back().command, "ipc_send");
  EXPECT_EQ(host.calls.back().window, "main") << "the window defaults to main";

  auto failed = client.invoke("broken");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "it broke");
}

TEST_F(BridgeTest, RepliesAreCompactJsonWithSortedKeys) {
  host.answer = [](const CommandCall&) -> Result<Json> { return Json{{"b", 1}, {"a", nullptr}}; };
  // A raw request, because the order of keys and the absence of spaces can be seen only in the
  // body's text, not in parsed JSON. The host builds the object with b first, yet a must come
  // first in the body.
  auto response = client.request("POST", "/invoke", R"({"channel":"x","args":[]})");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":{"a":null,"b":1}})");
  EXPECT_NE(response->head.find("Content-Type: application/json"), std::string::npos);
}

TEST_F(BridgeTest, RequestsThatFitNoRouteAreRefused) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view body;
    int status;
  };
  // A known path with the wrong method gives 405, an unknown path 404, and the right method with a
  // body that does not parse 400.
  const Case cases[] = {
      {"GET", "/invoke", "", 405},
      {"POST", "/windows", "{}", 405},
      {"GET", "/shell/exit-request", "", 405},
      {"POST", "/events", "{}", 405},
      {"GET", "/nowhere", "", 404},
      {"POST", "/invoke", "not json", 400},
      {"PUT", "/shell/clipboard", "{}", 405},
      {"POST", "/shell/clipboard", "not json", 400},
  };
  for (const Case& c : cases) {
    auto response = client.request(c.method, c.path, c.body);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, c.status) << c.method << " " << c.path;
    // The status is not all a client gets: each refusal also carries a JSON object with an error
    // key.
    EXPECT_TRUE(parse_json(response->body)->contains("error"));
  }
  // Holds for the unparsable POST to /invoke too: its body is refused before any command is made
  // of it.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(BridgeTest, WindowsAndExitRequests) {
  auto windows = client.windows();
  ASSERT_TRUE(windows) << windows.error();
  // The flat numbers of the snapshot come out nested, x and y under position and the width and
  // height under size, and a missing badge count is written as null rather than left out.
  EXPECT_EQ(*windows, Json::array({Json{{"alwaysOnTop", false},
                                        {"badgeCount", nullptr},
                                        {"decorations", false},
                                        {"focused", true},
                                        {"label", "main"},
                                        {"position", {{"x", 1}, {"y", 2}}},
                                        {"size", {{"height", 670}, {"width", 900}}},
                                        {"visible", true}}}));
  ASSERT_TRUE(client.exit_request());
  EXPECT_EQ(host.exit_requests, 1);
}

TEST_F(BridgeTest, EventsStreamFromTheMomentTheHeadArrives) {
  auto events = client.events();
  ASSERT_TRUE(events) << events.error();
  // Sent with no pause after events() returns, so the subscription must be in place by then.
  // Otherwise emit() would find no queue and the waits below would run out.
  host.emit("on-external-file-share", Json::array({"/tmp/a b.txt"}));
  host.emit("confirm-quit-request", nullptr);
  EXPECT_EQ((*events)->wait_for_event("on-external-file-share", 5s), Json::array({"/tmp/a b.txt"}));
  EXPECT_EQ((*events)->wait_for_event("confirm-quit-request", 5s), Json(nullptr));

  bridge->stop();
  EXPECT_TRUE((*events)->wait_closed(5s)) << "stopping ends the open streams";
}

TEST_F(BridgeTest, ARequestCutOffMidwayIsDroppedWithoutHarm) {
  {
    // The head promises 100 bytes of body but only 6 follow before the block ends and drops the
    // socket, so the bridge is left with a request it can never complete.
    auto socket = os::connect_unix(socket_path);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send_all("POST /invoke HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"chan"));
  }
  EXPECT_TRUE(client.windows()) << "the bridge keeps serving";
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(BridgeTest, AShellWithoutAClipboardOfItsOwnSaysSo) {
  // RecordingHost overrides nothing for the clipboard, so the answer comes from what BridgeHost
  // does by default.
  auto read = client.request("GET", "/shell/clipboard");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(parse_json(read->body)->value("error", ""), "the clipboard is the desktop's here");
}

// Tests read and write the headless shell's own clipboard, the one the program's channels and its
// clipboard watcher use.
TEST(HeadlessClipboardBridge, TestsPutWhatTheProgramReadsAndReadWhatItWrote) {
  testing::TempDir dir;
  HeadlessShell shell({.windows = {}, .bridge_socket = {}, .restart_args = {}}, {});
  auto bridge = Bridge::start(shell, dir / "bridge.sock");
  ASSERT_TRUE(bridge) << bridge.error();
  lab::BridgeClient client(dir / "bridge.sock");
  // Turns a failed request into an error object and an unreadable body into a plain string, so the
  // result can be compared with an expected value without first checking that there is one.
  const auto put = [&](const Json& content) {
    auto response = client.request("POST", "/shell/clipboard", content.dump());
    if (!response) return Json{{"error", response.error()}};
    return parse_json(response->body).value_or(Json("not JSON"));
  };
  const auto read = [&] {
    auto response = client.request("GET", "/shell/clipboard");
    return response ? parse_json(response->body).value_or(Json("not JSON")) : Json(nullptr);
  };
  const Json done = {{"ok", nullptr}};

  EXPECT_EQ(read(), (Json{{"ok", Json::object()}})) << "empty at first";
  EXPECT_EQ(put({{"text", "copied \u263a"}}), done);
  EXPECT_EQ(shell.clipboard_text(), "copied \u263a");
  EXPECT_EQ(put({{"files", {"/a/one.txt", "/b/two.png"}}}), done);
  EXPECT_EQ(shell.clipboard_text(), std::nullopt) << "one kind at a time";
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{"/a/one.txt", "/b/two.png"}));

  // Two pixels of four bytes make the 8 bytes given as the length. The second pixel is not fully
  // opaque, so a round trip that lost or applied the alpha would change the bytes.
  const os::RgbaImage image{2, 1, std::string("\x01\x02\x03\xff\x04\x05\x06\x80", 8)};
  ASSERT_TRUE(shell.set_clipboard_image(image));
  const Json held = read();
  ASSERT_TRUE(held.contains("ok")) << held.dump();
  const std::string data_url = held["ok"].value("image", "");
  EXPECT_TRUE(data_url.starts_with("data:image/png;base64,")) << data_url;
  // Takes the image off the clipboard first, so the pixels compared below can only have come from
  // the put.
  ASSERT_TRUE(shell.set_clipboard_text("replaced"));
  EXPECT_EQ(put({{"image", data_url}}), done) << "an image read back goes back in as it was";
  EXPECT_EQ(shell.clipboard_image()->pixels, image.pixels);

  // Gives the refused contents below something to leave untouched.
  ASSERT_TRUE(shell.set_clipboard_files({"/c/three"}));
  EXPECT_EQ(read(), (Json{{"ok", {{"files", {"/c/three"}}}}}));
  // In turn: no kind at all, an empty list, a list with a number in it, a path that is not in a
  // list, another image type, text that is not base64, base64 that holds no PNG, and a value that
  // is not an object.
  for (const Json& wrong : {Json::object(), Json{{"files", Json::array()}},
                            Json{{"files", {"/a", 1}}}, Json{{"files", "/a"}},
                            Json{{"image", "data:image/jpeg;base64,AAAA"}},
                            Json{{"image", "data:image/png;base64,@@"}},
                            Json{{"image", "data:image/png;base64,AAAA"}}, Json(7)}) {
    EXPECT_TRUE(put(wrong).contains("error")) << wrong.dump();
  }
  EXPECT_EQ(shell.clipboard_files(), std::vector<std::string>{"/c/three"}) << "left as it was";
  (*bridge)->stop();
}

}  // namespace
}  // namespace ombrelin::shell
