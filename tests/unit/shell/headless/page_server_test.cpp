// SPDX-License-Identifier: MIT
#include "shell/headless/page_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "lab/bridge_client.h"
#include "os/temp_files.h"
#include "unit/support/captured_log.h"
#include "unit/support/file_bytes.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The served page carries the text "div id", which the test of forbidden paths looks for in every
// refusal to show that no page content came with it.
constexpr std::string_view kIndex = "<!doctype html><div id=\"app\"></div>";

// Records what the page server asks of it and answers as told.
class RecordingPageHost final : public PageServerHost {
 public:
  // The call is stored before the reply goes out, so a test that has its answer can already find
  // the call in the list. Echoing the arguments lets a test tell a reply made here from one the
  // page server made itself.
  void call_command(CommandCall call, CommandReply reply) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(call);
    }
    // The lock is released by now: the reply runs code of the server, and if that came back into
    // this host while the mutex was held, it would deadlock.
    reply(Json{{"echo", call.arguments}});
  }
  // Each subscriber gets a queue of its own. The host keeps a share of it, so a test can push an
  // event straight into a stream that is already open.
  std::shared_ptr<EventQueue> subscribe_events() override {
    std::lock_guard lock(mutex);
    queues.push_back(std::make_shared<EventQueue>(100));
    return queues.back();
  }
  // Main is set as visible and focused, while about keeps the defaults of the snapshot. The focus
  // queries depend on this difference, and a label not listed here, such as "gone", makes them
  // fail.
  std::vector<WindowSnapshot> window_list() override {
    WindowSnapshot main;
    main.label = "main";
    main.visible = true;
    main.focused = true;
    WindowSnapshot about;
    about.label = "about";
    return {main, about};
  }
  // Without a target the event is meant for every window; it goes to all queues made so far, and a
  // later subscriber does not get it.
  Status emit_event(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    for (const auto& queue : queues)
      queue->push({std::string(event), payload});
    return {};
  }
  // The targeted event still goes into every queue, with the target attached. Keeping it from the
  // wrong window is left to whoever reads the queue, which is what the stream tests check.
  Status emit_event_to(std::string_view target, std::string_view event,
                       const Json& payload) override {
    std::lock_guard lock(mutex);
    for (const auto& queue : queues)
      queue->push({std::string(event), payload, std::string(target)});
    return {};
  }
  // Openings are kept in order and repeats are not merged, so a test can address them by position.
  Status open_window(std::string_view label, std::string_view page) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(label, page);
    return {};
  }
  Status restart() override {
    ++restarts;
    return {};
  }
  // Answers leave in the order they were queued, one per dialog. An empty queue gives nullopt,
  // which the page sees as a null answer, the same as a cancelled dialog.
  std::optional<Json> take_dialog_answer() override {
    std::lock_guard lock(mutex);
    if (dialog_answers.empty()) return std::nullopt;
    Json answer = dialog_answers.front();
    dialog_answers.erase(dialog_answers.begin());
    return answer;
  }
  // Notes the label that was asked for, even when nothing is kept for it, so a test can check
  // which window the server took the stream to belong to.
  std::vector<ShellEvent> window_messages(std::string_view label) override {
    std::lock_guard lock(mutex);
    asked_messages.emplace_back(label);
    const auto it = kept.find(std::string(label));
    return it == kept.end() ? std::vector<ShellEvent>{} : it->second;
  }

  // Guards the containers below. The server calls this host while the test's thread waits for a
  // response, so tests take the lock too when they read or fill them. It must not be held across a
  // request that reaches the host, or both sides wait for each other.
  std::mutex mutex;
  std::vector<CommandCall> calls;
  std::vector<std::shared_ptr<EventQueue>> queues;
  std::vector<Json> dialog_answers;
  std::vector<std::pair<std::string, std::string>> opened;
  // Keyed by window label. A test fills it before opening the stream, since the messages are asked
  // for when a stream starts.
  std::map<std::string, std::vector<ShellEvent>> kept;
  std::vector<std::string> asked_messages;
  int restarts = 0;
};

// Shared by the fixture and the updater test, which adds to the result before starting its own
// server.
PageServerConfig config_in(const fs::path& dir) {
  PageServerConfig config;
  config.url_file = dir / "page-server.url";
  // The shell commands a page may use. Names such as "dialog_save" are left out on purpose of the
  // refusal test, and ipc_invoke and ipc_send are absent because they go to the program's
  // call_command without needing a grant here.
  config.page_commands = {"dialog_open", "dialog_message", "opener_open_url", "window_is_focused",
                          "emit",        "emit_to",        "process_restart", "updater_check"};
  // Two assets exist; any other path gives nullopt, which the server turns into 404. There is no
  // "/about.html", so tests check the redirect to it but do not fetch it.
  config.assets = [](std::string_view path) -> std::optional<PageAsset> {
    if (path == "/index.html") return PageAsset{"text/html; charset=utf-8", std::string(kIndex)};
    if (path == "/assets/app.js") return PageAsset{"text/javascript", "export {};"};
    return std::nullopt;
  };
  config.file_mime = [](std::string_view extension) {
    return extension == "txt" ? std::string("text/plain") : std::string();
  };
  // The pages may show what is in "shown", apart from its "data" folder, what was picked, and
  // the files the records name ("recorded.txt").
  fs::create_directories(dir / "shown" / "data");
  config.shown_files = std::make_shared<ShownFiles>();
  // Both functions copy the directory path, because they are kept in the configuration and called
  // long after the reference passed in may be gone. The "never" folder lies inside the shown one,
  // so a file in "data" matches both lists and the refusal has to win.
  config.shown_files->set_sources(
      [dir] { return ShownFiles::Places{.shown = {dir / "shown"}, .never = {dir / "shown" / "data"}}; },
      [dir](const fs::path& path) { return path == dir / "recorded.txt"; });
  return config;
}

// Gives each test a running server with its own directory, host and token, and small HTTP helpers
// that speak to it over a real socket.
class PageServerTest : public ::testing::Test {
 protected:
  // Learns the address from the file the server wrote, as an outside program would. This needs the
  // file to be complete by the time start returns.
  void SetUp() override {
    auto started = PageServer::start(host, config_in(dir.path()));
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    std::ifstream in(dir / "page-server.url");
    std::getline(in, url);
    // The token is the last thing in the address, so everything after the six characters of
    // "token=" belongs to it: "/?token=ab12" gives "ab12".
    token = url.substr(url.find("token=") + 6);
  }

  // Opens a new connection for each request. Every line in the headers argument has to end with
  // its own line break, because the blank line that closes the head is added right after them.
  Result<lab::HttpResponse> request(std::string_view method, std::string_view target,
                                    std::string_view headers = {}, std::string_view body = {}) {
    auto socket = os::connect_tcp("127.0.0.1", server->port(), 2s);
    if (!socket) return socket.failure();
    (void)socket->set_receive_timeout(5s);
    // The server's own Host line is added unless the caller brings one, so a test of foreign hosts
    // sends exactly one Host header and not two.
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" +
                       (headers.find("Host:") == std::string_view::npos ? own_host() : "") +
                       std::string(headers);
    // An empty body sends no Content-Length at all, so a POST without a body reaches the server
    // without that header.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return lab::http_exchange(*socket, text + "\r\n" + std::string(body));
  }

  // Ends with a line break, so it can be joined with other header lines or passed alone.
  std::string bearer() const { return "Authorization: Bearer " + token + "\r\n"; }
  // The port is part of the value: the server refuses a Host that names the right address without
  // it.
  std::string own_host() const {
    return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  }

  // The path prefix of the session the page of `window` is handed when the browser enters.
  std::string session_of(std::string_view window) {
    // Enters with the run's token and takes the session from the redirect. The failure texts in
    // angle brackets are not valid paths, so a broken entry shows up in the caller's next check.
    // The label is put into the address unencoded and must not need escaping.
    const auto entered = request("GET", "/?token=" + token + "&window=" + std::string(window));
    if (!entered || entered->status != 303) return "<no session>";
    std::string location;
    std::istringstream lines(entered->head);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Location: ")) location = line.substr(10);
    }
    // The search starts behind "/w/", so it finds the slash that ends the session. For "/w/" with
    // 64 characters and "/index.html" that is position 67, and the first 67 characters are
    // returned. With no Location the text is empty and nothing is found.
    const std::size_t page = location.find('/', 3);
    return page == std::string::npos ? "<no page>" : location.substr(0, page);
  }

  // The reply to one page command under a session, as {"ok": ...} or {"error": ...}.
  Json invoke_as(std::string_view session, const Json& body) {
    // No Authorization header is sent: the session in the path is the only credential, and it also
    // decides which window is speaking.
    auto response = request("POST", std::string(session) + "/shell/invoke", {}, to_json_text(body));
    // A failure becomes a plain JSON string, which cannot equal the expected object, so the
    // comparison in the test fails and prints the reason.
    if (!response || response->status != 200) return Json("no reply");
    return parse_json(response->body).value_or(Json("not JSON"));
  }

  // The event stream at `target`, once its header has arrived (it is subscribed by then).
  std::unique_ptr<lab::EventCollector> open_stream(std::string_view target,
                                                   std::string_view headers = {}) {
    auto socket = os::connect_tcp("127.0.0.1", server->port(), 2s);
    if (!socket) return nullptr;
    if (!socket->send_all("GET " + std::string(target) + " HTTP/1.1\r\n" + own_host() +
                          std::string(headers) + "\r\n")) {
      return nullptr;
    }
    // The head is read one byte at a time, so that reading stops exactly at the blank line. A
    // larger read could swallow the first events, and the collector that takes over the socket
    // would not see them.
    std::string head;
    char byte = 0;
    while (!head.ends_with("\r\n\r\n")) {
      auto got = socket->receive_within(std::span(&byte, 1), 5s);
      if (!got || *got != 1) return nullptr;
      head += byte;
    }
    // Also requires the content type to be the first header, right after the status line.
    if (!head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream")) return nullptr;
    return std::make_unique<lab::EventCollector>(std::move(*socket), "");
  }

  // The reply to one page command, as {"ok": ...} or {"error": ...}.
  Json invoke(const Json& body) {
    // Uses the run's token instead of a session. Here the window is taken from the body's "window"
    // field, and is "main" when that is missing.
    auto response = request("POST", "/shell/invoke", bearer(), to_json_text(body));
    if (!response || response->status != 200) return Json("no reply");
    return parse_json(response->body).value_or(Json("not JSON"));
  }

  testing::TempDir dir;
  // Built with the fixture, before SetUp starts the server, so the line logged at start is
  // captured.
  testing::CapturedLog log;
  RecordingPageHost host;
  // Declared after the directory, the log and the host. Members are destroyed in reverse order, so
  // the server goes first, while the host it calls still exists.
  std::unique_ptr<PageServer> server;
  std::string url;
  std::string token;
};

// Matches the name with its exact letter case and returns the first hit. A missing header gives an
// empty string, the same as an empty value.
std::string header_of(const lab::HttpResponse& response, std::string_view name) {
  std::istringstream lines(response.head);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines are split at the line feed, which leaves the carriage return of an HTTP line at the
    // end of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The colon must follow at once, so "Content" does not match "Content-Type". The size test
    // comes first and keeps the index within the line.
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
      // Skips the colon and the one space after it: for "Location: /w/ab" the name has 8
      // characters and the value starts at 10.
      return line.substr(name.size() + 2);
    }
  }
  return {};
}

TEST_F(PageServerTest, TheAddressFileIsPrivateAndTheLogNeverShowsTheToken) {
  EXPECT_EQ(token.size(), 64U);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=" + token);
  EXPECT_EQ(fs::status(dir / "page-server.url").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // The whole output is compared, so the address must appear without its token and any further
  // line fails the test too.
  EXPECT_EQ(log.lines(LogStream::out),
            std::vector<std::string>{
                "[Shell] pages at http://127.0.0.1:" + std::to_string(server->port()) + "/"});
  // Stopping removes the file, so the token does not stay on disk after the run.
  server->stop();
  EXPECT_FALSE(fs::exists(dir / "page-server.url"));
}

TEST_F(PageServerTest, EveryTokenIsNew) {
  EXPECT_NE(new_page_token(), new_page_token());
  EXPECT_EQ(new_page_token().size(), 64U);
}

// Sends the credential missing, altered or in the wrong place. Each case must give 403, also for a
// path that does not exist, so the credential is checked before anything about the path is told.
TEST_F(PageServerTest, WithoutTheTokenEveryPathIsForbidden) {
  std::ofstream(dir / "note.txt") << "private";
  const std::string file_target = "/shell/file?path=" + (dir / "note.txt").string();
  const std::string wrong = std::string(token.size(), '0');
  // A true prefix of the token, one character short. Together with the token plus one character it
  // catches a comparison that stops at the shorter length.
  const std::string shorter = token.substr(0, 63);
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
  };
  // The token in the query counts for a GET of "/" and not for HEAD, for a page or for a file. In
  // a header it needs the Bearer scheme; cookies and other headers do not count. Behind "/w/" a
  // session is required, so even the right token is refused there.
  const Case cases[] = {
      {"GET", "/", ""},
      {"GET", "/?window=main", ""},
      {"GET", "/?token=", ""},
      {"GET", "/?token=" + wrong, ""},
      {"GET", "/?token=" + shorter, ""},
      {"GET", "/?token=" + token + "0", ""},
      {"HEAD", "/?token=" + token, ""},
      {"GET", "/index.html", ""},
      {"GET", "/index.html?token=" + token, ""},
      {"GET", "/assets/app.js", ""},
      {"GET", "/no/such/file", ""},
      {"POST", "/shell/invoke", ""},
      {"GET", "/shell/events?window=main", ""},
      {"GET", file_target, ""},
      {"GET", file_target + "&token=" + token, ""},
      {"GET", "/index.html", "Authorization: Bearer " + wrong + "\r\n"},
      {"GET", "/index.html", "Authorization: Bearer\r\n"},
      {"GET", "/index.html", "Authorization: Basic " + token + "\r\n"},
      {"GET", "/index.html", "Authorization: " + token + "\r\n"},
      {"GET", "/index.html", "Cookie: ombrelin_page_token=" + wrong + "\r\n"},
      {"GET", "/index.html", "Cookie: other=" + token + "\r\n"},
      {"GET", "/index.html", "Cookie: ombrelin_page_token=\r\n"},
      {"GET", "/index.html", "X-Token: " + token + "\r\n"},
      {"GET", "/w/" + token + "/index.html", ""},
      {"GET", "/w/" + wrong + "/index.html", ""},
      {"GET", "/w//index.html", ""},
      {"GET", "/w/", ""},
      {"POST", "/w/" + token + "/shell/invoke", ""},
  };
  for (const Case& c : cases) {
    const auto response = request(c.method, c.target, c.headers, c.method == "POST" ? "{}" : "");
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, 403) << c.method << " " << c.target << " " << c.headers;
    // "private" is the content of the note and "div id" comes from the index page, so neither may
    // leak through the text of a refusal.
    EXPECT_EQ(response->body.find("private"), std::string::npos);
    EXPECT_EQ(response->body.find("div id"), std::string::npos);
  }
  std::lock_guard lock(host.mutex);
  // No refused request got as far as the host: no command was run and no event queue was
  // subscribed.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.queues.empty());
}

// Follows a browser's way in: the token is exchanged for a redirect to an address holding a
// session, and the page is then loaded under that session without any header.
TEST_F(PageServerTest, TheTokenInTheAddressHandsTheWindowASessionOfItsOwn) {
  const auto entered = request("GET", "/?token=" + token);
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->status, 303);
  const std::string location = header_of(*entered, "Location");
  EXPECT_TRUE(location.starts_with("/w/")) << location;
  EXPECT_TRUE(location.ends_with("/index.html?window=main")) << location;
  EXPECT_EQ(header_of(*entered, "Set-Cookie"), "") << "no credential that other ports receive";
  const std::string main = session_of("main");
  EXPECT_EQ(location.substr(0, main.size()), main) << "entering again keeps the session";
  // Three characters for "/w/" and 64 for the session itself.
  EXPECT_EQ(main.size(), 3U + 64U) << main;
  EXPECT_EQ(main.find(token), std::string::npos) << "the session is not the run's token";

  const auto page = request("GET", main + "/index.html?window=main");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kIndex);
  EXPECT_EQ(header_of(*page, "Content-Type"), "text/html; charset=utf-8");
  // The session is part of the address, so the page must not pass that address on as a referrer.
  EXPECT_EQ(header_of(*page, "Referrer-Policy"), "no-referrer");

  const auto missing = request("GET", main + "/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The run's token is accepted at "/" in the header as well as in the query.
  const auto again = request("GET", "/?window=about", bearer());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 303);
  const std::string about = session_of("about");
  EXPECT_EQ(header_of(*again, "Location"), about + "/about.html?window=about");
  EXPECT_NE(about, main);

  // The token is right here, so the answer is 404 for a label without a page and not 403.
  const auto unknown = request("GET", "/?window=nothing&token=" + token);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // Without a display the browser's tab is the window: entering makes its record.
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.opened[0], (std::pair<std::string, std::string>{"main", "/index.html"}));
  // Four entries came before the unknown label, two for main and two for about, and each is
  // recorded. Index 3 is therefore the second entry for about.
  EXPECT_EQ(host.opened[3], (std::pair<std::string, std::string>{"about", "/about.html"}));
}

// Under a session the "window" field of the body is ignored, so a page cannot pass itself off as
// another window. With the run's token the same field is honoured.
TEST_F(PageServerTest, ASessionSpeaksOnlyForItsOwnWindow) {
  const std::string about = session_of("about");
  const Json args = {{"channel", "db:kv:get"}, {"args", {"set-e2e-personal-key"}}};
  EXPECT_EQ(invoke_as(about, {{"command", "ipc_invoke"}, {"args", args}, {"window", "main"}}),
            (Json{{"ok", {{"echo", args}}}}));
  // Main is focused and about is not, so false shows that the session's window was looked up and
  // not the one named in the body.
  EXPECT_EQ(invoke_as(about, {{"command", "window_is_focused"}, {"window", "main"}}),
            (Json{{"ok", false}}));
  // Its page cannot answer the main window's prompts, by any command.
  for (const std::string_view command : {"emit", "emit_to"}) {
    for (const std::string_view event : {"pair-response-7", "f2f-response-7"}) {
      const Json reply = invoke_as(
          about,
          {{"command", command},
           {"args", {{"event", event}, {"target", "main"}, {"payload", {{"accepted", true}}}}}});
      EXPECT_EQ(reply, (Json{{"error", "only the main window may emit " + std::string(event)}}))
          << command;
    }
  }
  // The same event is accepted from the main window's session, so the refusals above depend on who
  // emits it.
  EXPECT_EQ(invoke_as(session_of("main"),
                      {{"command", "emit"}, {"args", {{"event", "pair-response-7"}}}}),
            (Json{{"ok", nullptr}}));
  std::lock_guard lock(host.mutex);
  // Only ipc_invoke is a call to the program; the emits and the focus query are handled by the
  // server and do not appear here.
  ASSERT_EQ(host.calls.size(), 1U);
  EXPECT_EQ(host.calls[0].window, "about");
}

TEST_F(PageServerTest, RequestsFromAnotherSiteOrHostAreForbidden) {
  const std::string main = session_of("main");
  const std::string port = std::to_string(server->port());
  // Any port other than the server's own will do; the special case for 1 avoids port 0.
  const std::string other_port = std::to_string(server->port() == 1 ? 2 : server->port() - 1);
  const std::string headers[] = {
      "Host: localhost:" + port + "\r\n",
      "Host: 127.0.0.1\r\n",
      "Host: 127.0.0.1:" + other_port + "\r\n",
      "Host: attacker.example:" + port + "\r\n",
      "Origin: http://127.0.0.1:" + other_port + "\r\n",
      "Origin: http://localhost:" + port + "\r\n",
      "Origin: null\r\n",
      "Sec-Fetch-Site: same-site\r\n",
      "Sec-Fetch-Site: cross-site\r\n",
  };
  // A valid command that would answer 200, so a refusal is not caused by the body.
  const Json body = {{"command", "ipc_invoke"}, {"args", {{"channel", "x"}, {"args", {}}}}};
  for (const std::string& header : headers) {
    // Tries both credentials, the session in the path and the token alone.
    for (const std::string& target : {main + "/shell/invoke", std::string("/shell/invoke")}) {
      const auto response = request("POST", target, header + bearer(), to_json_text(body));
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 403) << target << " " << header;
    }
    const auto entered = request("GET", "/?token=" + token, header);
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->status, 403) << header;
  }
  // What a browser sends for the page's own requests passes.
  const auto own = request("POST", main + "/shell/invoke",
                           "Origin: http://127.0.0.1:" + port +
                               "\r\nSec-Fetch-Site: same-origin\r\n",
                           to_json_text(body));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  std::lock_guard lock(host.mutex);
  // The 18 refused posts, nine headers on two targets, left no call behind; the single one is from
  // the page's own request.
  EXPECT_EQ(host.calls.size(), 1U);
}

// A label is either an exact name or a known name, an underscore and an id that is not empty.
// "chatPopup_device-1" gives "/chatPopup.html", while "chatPopup_" has no id and gives nothing.
// Letter case counts, so "Main" has no page.
TEST(PageForWindow, EachLabelShowsItsPage) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"main", "/index.html"},
      {"chatPopup_device-1", "/chatPopup.html"},
      {"chatSearch_device-1", "/chatSearch.html"},
      {"floatWidget", "/floatWidget.html"},
      {"imagePreview", "/imagePreview.html"},
      {"deviceDetails_device-1", "/deviceDetails.html"},
      {"markdownEditor_7", "/markdownEditor.html"},
      {"about", "/about.html"},
      {"chatPopup_", std::nullopt},
      {"mainx", std::nullopt},
      {"Main", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, page] : cases)
    EXPECT_EQ(page_for_window(label), page) << label;
}

TEST_F(PageServerTest, ProgramCommandsReachTheProgramWithTheCallingWindow) {
  const Json args = {{"channel", "get-app-version"}, {"args", Json::array()}};
  EXPECT_EQ(invoke({{"command", "ipc_invoke"}, {"args", args}, {"window", "about"}}),
            (Json{{"ok", {{"echo", args}}}}));
  EXPECT_EQ(invoke({{"command", "ipc_send"}, {"args", args}}), (Json{{"ok", {{"echo", args}}}}));
  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.calls.size(), 2U);
  EXPECT_EQ(host.calls[0].command, "ipc_invoke");
  EXPECT_EQ(host.calls[0].window, "about");
  EXPECT_EQ(host.calls[1].command, "ipc_send");
  // The second call named no window, so it was recorded as coming from main.
  EXPECT_EQ(host.calls[1].window, "main");
}

TEST_F(PageServerTest, ShellCommandsOutsideTheGrantAreRefused) {
  for (const std::string_view command :
       {"dialog_save", "process_exit", "clipboard_read", "dialog:open", ""}) {
    // A refusal is still HTTP 200 with an "error" member, since invoke reports any other status as
    // "no reply". The name is quoted as it was sent, so "dialog:open" is not taken for the granted
    // "dialog_open".
    EXPECT_EQ(invoke({{"command", command}}),
              (Json{{"error", "command " + std::string(command) + " not allowed"}}));
  }
  // Being granted the command is not enough, the address is checked as well. The scheme is
  // compared without regard to case, so "HTTPS" passes and "file" does not.
  EXPECT_EQ(invoke({{"command", "opener_open_url"}, {"args", {{"url", "file:///etc/passwd"}}}}),
            (Json{{"error", "not allowed to open this address"}}));
  EXPECT_EQ(invoke({{"command", "opener_open_url"}, {"args", {{"url", "HTTPS://example.org"}}}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke({{"command", "process_restart"}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(host.restarts, 1);
}

TEST_F(PageServerTest, DialogsAnswerCancelledUnlessAnswersWereQueued) {
  EXPECT_EQ(invoke({{"command", "dialog_open"}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke({{"command", "dialog_message"}}), (Json{{"ok", nullptr}}));
  {
    std::lock_guard lock(host.mutex);
    // Two answers for three dialogs: the first gives a list, the second a single path, each passed
    // on in the form it was queued, and the third falls back to null.
    host.dialog_answers = {Json::array({"/tmp/a", "/tmp/b"}), Json("/tmp/c")};
  }
  EXPECT_EQ(invoke({{"command", "dialog_open"}}), (Json{{"ok", {"/tmp/a", "/tmp/b"}}}));
  EXPECT_EQ(invoke({{"command", "dialog_open"}}), (Json{{"ok", "/tmp/c"}}));
  EXPECT_EQ(invoke({{"command", "dialog_open"}}), (Json{{"ok", nullptr}}));
}

TEST_F(PageServerTest, WindowQueriesAndTheUpdater) {
  EXPECT_EQ(invoke({{"command", "window_is_focused"}, {"window", "main"}}), (Json{{"ok", true}}));
  EXPECT_EQ(invoke({{"command", "window_is_focused"}, {"window", "about"}}), (Json{{"ok", false}}));
  // An unknown window is an error and not simply "not focused".
  EXPECT_EQ(invoke({{"command", "window_is_focused"}, {"window", "gone"}}),
            (Json{{"error", "window not found: gone"}}));
  // The fixture configures no updater, and the check then answers null, as if there were no
  // update.
  EXPECT_EQ(invoke({{"command", "updater_check"}}), (Json{{"ok", nullptr}}));
}

// An updater that offers one version and downloads it in two pieces.
struct OfferingUpdates final : UpdateService {
  // Keeps each target as it arrived, so the test can see that it was passed through unchanged.
  Result<Json> check(std::string_view target) override {
    targets.emplace_back(target);
    return Json{{"version", "9.9.9"}, {"notes", ""}};
  }
  // Both events are reported before this returns, so they are already on their way when the page
  // gets its answer.
  Status download(const DownloadEvent& on_event) override {
    on_event(Json{{"event", "Started"}});
    on_event(Json{{"event", "Finished"}});
    return {};
  }
  // Fails with a text that the page must receive word for word.
  Status install() override { return fail("the update package's signature does not verify"); }
  std::vector<std::string> targets;
};

// Starts its own server instead of using the fixture, because the grant and the updater have to be
// in the configuration before the start.
TEST(PageServerUpdates, TheShellsUpdaterAnswersAndItsDownloadIsToldToTheCallingWindow) {
  testing::TempDir dir;
  RecordingPageHost host;
  auto updates = std::make_shared<OfferingUpdates>();
  PageServerConfig config = config_in(dir.path());
  config.page_commands.insert({"updater_download", "updater_install"});
  // The test keeps a share of the updater to read the recorded targets after the server has used
  // it.
  config.updates = updates;
  auto server = PageServer::start(host, std::move(config));
  ASSERT_TRUE(server) << server.error();
  std::string url;
  std::getline(std::ifstream(dir / "page-server.url"), url);
  const std::string token = url.substr(url.find("token=") + 6);
  // Subscribes at the host itself, so the events are seen with their target and without a stream's
  // filter. It has to come before the download, because the host pushes to the queues that exist
  // at that moment.
  const auto events = host.subscribe_events();
  const auto invoke = [&](const Json& body) {
    auto socket = os::connect_tcp("127.0.0.1", (*server)->port(), 2s);
    if (!socket) return Json("no connection");
    (void)socket->set_receive_timeout(5s);
    const std::string text = to_json_text(body);
    auto response = lab::http_exchange(
        *socket, "POST /shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string((*server)->port()) + "\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
    return response ? parse_json(response->body).value_or(Json("not JSON")) : Json("no reply");
  };

  // The ampersand in the target must arrive as part of the value and not be split like a query.
  EXPECT_EQ(invoke({{"command", "updater_check"}, {"args", {{"target", "linux-qelvo&lang=en"}}}}),
            (Json{{"ok", {{"version", "9.9.9"}, {"notes", ""}}}}));
  EXPECT_EQ(updates->targets, std::vector<std::string>{"linux-qelvo&lang=en"});
  // The calling window is about, so the progress events must carry about as their target.
  EXPECT_EQ(invoke({{"command", "updater_download"}, {"window", "about"}}), (Json{{"ok", nullptr}}));
  for (const char* expected : {"Started", "Finished"}) {
    const auto event = events->pop(2s);
    ASSERT_TRUE(event) << expected;
    EXPECT_EQ(event->name, "updater-download");
    EXPECT_EQ(event->target, "about");
    EXPECT_EQ(event->payload, (Json{{"event", expected}}));
  }
  EXPECT_EQ(invoke({{"command", "updater_install"}}),
            (Json{{"error", "the update package's signature does not verify"}}));
}

TEST_F(PageServerTest, RefusesBodiesThatAreNotCommandsOrNestTooDeep) {
  // Builds a value inside the given number of arrays: depth 2 gives "[[1]]".
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // The outer object and "args" are two levels already, so 62 arrays reach a depth of 64, which is
  // accepted. One more makes 65 and is refused with 400.
  const std::string within =
      R"({"command":"ipc_invoke","args":{"channel":"x","args":)" + nested(62) + "}}";
  const std::string beyond =
      R"({"command":"ipc_invoke","args":{"channel":"x","args":)" + nested(63) + "}}";
  // Brackets inside a string do not count as depth. The last four are not JSON or lack a command
  // that is a string, and get 400 instead of an "error" reply.
  const std::pair<std::string, int> cases[] = {
      {within, 200},
      {beyond, 400},
      {R"({"command":"ipc_invoke","x":"[[[[)" + std::string(100, '[') + "\"}", 200},
      {std::string(100000, '['), 400},
      {"not json", 400},
      {"[]", 400},
      {R"({"command": 5})", 400},
      {R"({"args": {}})", 400},
  };
  for (const auto& [body, status] : cases) {
    const auto response = request("POST", "/shell/invoke", bearer(), body);
    ASSERT_TRUE(response);
    // Prints just the start of the body, since one case is 100000 characters long.
    EXPECT_EQ(response->status, status) << body.substr(0, 80);
  }
}

TEST_F(PageServerTest, EventsReachTheStreamAndPagesCanEmit) {
  // The stream is subscribed before the first emit, so no event can be missed.
  auto stream = open_stream("/shell/events?window=main", bearer());
  ASSERT_TRUE(stream);
  lab::EventCollector& events = *stream;
  // Events for another window stay away from this stream.
  EXPECT_EQ(invoke({{"command", "emit_to"},
                    {"args", {{"target", "about"}, {"event", "ping"}, {"payload", 1}}}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke({{"command", "emit_to"},
                    {"args", {{"target", "main"}, {"event", "ping"}, {"payload", 2}}}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke({{"command", "emit"}, {"args", {{"event", "ping"}, {"payload", 3}}}}),
            (Json{{"ok", nullptr}}));
  // The first event to arrive is 2, so the one for about was filtered out; 3 follows because an
  // event without a target reaches each stream.
  EXPECT_EQ(events.wait_for_event("ping", 5s), Json(2));
  EXPECT_EQ(events.wait_for_event("ping", 5s), Json(3));
  // Stopping the server must also end the streams that are still open.
  server->stop();
  EXPECT_TRUE(events.wait_closed(5s));
}

// A page opened for a window is handed the messages kept for that window before anything else,
// whatever window its address names; a message posted later follows on the same stream.
TEST_F(PageServerTest, AWindowsStreamStartsWithTheMessagesKeptForIt) {
  const auto message = [](int seq, std::string_view type) {
    return ShellEvent{"shell.window-message",
                      Json{{"seq", seq}, {"message", {{"type", type}}}},
                      "markdownEditor_a"};
  };
  {
    std::lock_guard lock(host.mutex);
    // Set before the stream is opened, as the kept messages are fetched at that point.
    host.kept["markdownEditor_a"] = {message(1, "init"), message(4, "theme")};
  }
  const std::string editor = session_of("markdownEditor_a");
  // The address names main on purpose; the session belongs to the editor and decides.
  auto stream = open_stream(editor + "/shell/events?window=main");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->wait_for_event("shell.window-message", 5s), message(1, "init").payload);
  EXPECT_EQ(stream->wait_for_event("shell.window-message", 5s), message(4, "theme").payload);
  {
    std::lock_guard lock(host.mutex);
    // Asked once, and for the session's label, so the "window=main" in the address had no effect.
    EXPECT_EQ(host.asked_messages, std::vector<std::string>{"markdownEditor_a"});
    // Pushed into every queue, just as the host's own emit does. The lock ends with this block,
    // before the test waits on the stream.
    for (const auto& queue : host.queues) queue->push(message(5, "again"));
  }
  EXPECT_EQ(stream->wait_for_event("shell.window-message", 5s), message(5, "again").payload);

  auto main = open_stream(session_of("main") + "/shell/events");
  ASSERT_TRUE(main);
  {
    std::lock_guard lock(host.mutex);
    // This reaches main's queue too, so silence on its stream proves the filter and not a missing
    // event.
    for (const auto& queue : host.queues) queue->push(message(6, "not for main"));
  }
  EXPECT_TRUE(main->stays_silent("shell.window-message", 300ms));
}

// A header that is malformed, names several ranges or uses another unit is ignored and the whole
// file is sent. A well-formed range that starts at or behind the end cannot be satisfied.
TEST(ChooseByteRange, FollowsTheRangeHeader) {
  using Kind = ByteRange::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t length;
  };
  // For 10 bytes, "2-100" is cut to 8 bytes from 2, "-3" means the last three from 7, and "-30" is
  // cut to all ten but still counts as a part. A number too large for 64 bits is treated as
  // malformed. An empty file satisfies no range.
  const Case cases[] = {
      {std::nullopt, 10, Kind::whole, 0, 10},
      {"bytes=0-3", 10, Kind::part, 0, 4},
      {"bytes=2-", 10, Kind::part, 2, 8},
      {"bytes=2-100", 10, Kind::part, 2, 8},
      {"bytes=9-9", 10, Kind::part, 9, 1},
      {"bytes=-3", 10, Kind::part, 7, 3},
      {"bytes=-30", 10, Kind::part, 0, 10},
      {"Bytes=1-2", 10, Kind::part, 1, 2},
      {"bytes = 1-2", 10, Kind::whole, 0, 10},
      {"bytes=10-", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=10-20", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=5-2", 10, Kind::whole, 0, 10},
      {"bytes=0-1,4-5", 10, Kind::whole, 0, 10},
      {"bytes=a-b", 10, Kind::whole, 0, 10},
      {"bytes=-", 10, Kind::whole, 0, 10},
      {"bytes=+1-2", 10, Kind::whole, 0, 10},
      {"bytes=99999999999999999999-", 10, Kind::whole, 0, 10},
      {"items=0-1", 10, Kind::whole, 0, 10},
  };
  for (const Case& c : cases) {
    const ByteRange range = choose_byte_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header.value_or("<none>");
    // For an unsatisfiable range the start and length are not compared, so the zeros in those rows
    // are placeholders.
    if (c.kind != Kind::unsatisfiable) {
      EXPECT_EQ(range.first, c.first) << c.header.value_or("<none>");
      EXPECT_EQ(range.length, c.length) << c.header.value_or("<none>");
    }
  }
}

TEST_F(PageServerTest, ServesLocalFilesWithRangesAndOnlyRegularFiles) {
  const fs::path note = dir / "shown" / "a note.txt";
  std::ofstream(note) << "0123456789";
  std::string target = session_of("main") + "/shell/file?path=" + note.string();
  // A space would end the target in the request line. One replacement is enough for the one space
  // in the file name.
  target.replace(target.find(' '), 1, "%20");
  const auto whole = request("GET", target);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(header_of(*whole, "Content-Type"), "text/plain");
  EXPECT_EQ(header_of(*whole, "Accept-Ranges"), "bytes");
  // Should a served file be opened as a page of its own, the sandbox keeps scripts in it from
  // running.
  EXPECT_EQ(header_of(*whole, "Content-Security-Policy"), "sandbox; default-src 'none'");

  const auto part = request("GET", target, "Range: bytes=3-5\r\n");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a range are included, so 3-5 is three bytes.
  EXPECT_EQ(part->body, "345");
  EXPECT_EQ(header_of(*part, "Content-Range"), "bytes 3-5/10");

  const auto beyond = request("GET", target, "Range: bytes=10-\r\n");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  // A 416 names no range, just the full size, so the client can ask again correctly.
  EXPECT_EQ(header_of(*beyond, "Content-Range"), "bytes */10");

  // A named pipe would block a reader until a writer comes: it is refused at once.
  ASSERT_EQ(::mkfifo((dir / "shown" / "pipe").c_str(), 0600), 0);
  std::ofstream(dir / "shown" / "data" / "ombrelin.db") << "private";
  std::ofstream(dir / "elsewhere.txt") << "private";
  // The link lies in the shown folder but leads out of it, so checking the name alone would serve
  // the other file.
  fs::create_symlink(dir / "elsewhere.txt", dir / "shown" / "link.txt");
  // Files that are absent, forbidden or not regular all give 404, so the answer does not tell
  // which it was. The address file is among them because it holds the token. A path that is
  // missing or relative is a bad request, 400.
  const std::pair<std::string, int> refused[] = {
      {"/shell/file?path=" + (dir / "shown" / "pipe").string(), 404},
      {"/shell/file?path=" + (dir / "shown").string(), 404},
      {"/shell/file?path=" + (dir / "shown" / "absent").string(), 404},
      {"/shell/file?path=" + (dir / "shown" / "data" / "ombrelin.db").string(), 404},
      {"/shell/file?path=" + (dir / "shown" / "link.txt").string(), 404},
      {"/shell/file?path=" + (dir / "elsewhere.txt").string(), 404},
      {"/shell/file?path=" + (dir / "page-server.url").string(), 404},
      {"/shell/file?path=/etc/passwd", 404},
      {"/shell/file?path=relative.txt", 400},
      {"/shell/file", 400},
  };
  for (const auto& [refused_target, status] : refused) {
    // Sent with a valid token, so each refusal is about the path and not the credential.
    const auto response = request("GET", refused_target, bearer());
    ASSERT_TRUE(response) << refused_target;
    EXPECT_EQ(response->status, status) << refused_target;
    EXPECT_EQ(response->body.find("private"), std::string::npos);
  }

  // A file the user picked in a dialog may be shown from then on.
  {
    std::lock_guard lock(host.mutex);
    host.dialog_answers = {Json::array({(dir / "elsewhere.txt").string()})};
  }
  // The answer passes through the server on its way to the page, and that is what admits the file:
  // the same path gave 404 in the table above.
  EXPECT_EQ(invoke({{"command", "dialog_open"}}), (Json{{"ok", {(dir / "elsewhere.txt").string()}}}));
  const auto picked = request("GET", "/shell/file?path=" + (dir / "elsewhere.txt").string(), bearer());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->status, 200);
  EXPECT_EQ(picked->body, "private");
}

// The recorded file lies outside "shown" and is served because the second source function accepts
// its exact path.
TEST_F(PageServerTest, ARecordedFileReplacedByALinkIsNotServed) {
  const fs::path recorded = dir / "recorded.txt";
  std::ofstream(recorded) << "received";
  const std::string target = "/shell/file?path=" + recorded.string();
  auto served = request("GET", target, bearer());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "received");

  // The record names the path; a link put there later leads to another file of the user.
  std::ofstream(dir / "private.txt") << "private";
  // The file must go first, since a link cannot be created where something already exists. The
  // source function still accepts the path afterwards, so the refusal has to come from noticing
  // the link.
  fs::remove(recorded);
  fs::create_symlink(dir / "private.txt", recorded);
  served = request("GET", target, bearer());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 404);
  EXPECT_EQ(served->body.find("private"), std::string::npos);
}

TEST_F(PageServerTest, DroppedFilesAreKeptUnderTheirNamesAndMayBeShownThen) {
  // Points the temporary directory into the test's own, where the dropped file is expected to
  // land.
  testing::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
  const std::string session = session_of("main");
  // The length is given because the text holds a zero byte: 7 characters, the zero and 5 more make
  // 13. Without it the string would end after "dropped", and a truncated copy could go unnoticed.
  const std::string bytes = std::string("dropped\0bytes", 13);
  const auto dropped = request("POST", session + "/shell/drop?name=a%20photo.jpg", {}, bytes);
  ASSERT_TRUE(dropped);
  ASSERT_EQ(dropped->status, 200) << dropped->body;
  const Json answer = parse_json(dropped->body).value_or(Json());
  ASSERT_TRUE(answer.contains("ok")) << dropped->body;
  // The server picks the folder and reports the full path; the name keeps its decoded form, with
  // the space.
  const fs::path kept = answer["ok"].get<std::string>();
  EXPECT_EQ(kept.filename(), "a photo.jpg");
  EXPECT_TRUE(os::is_inside(kept, dir.path()));
  EXPECT_EQ(testing::file_bytes(kept), bytes);
  std::string target = session + "/shell/file?path=" + kept.string();
  while (target.find(' ') != std::string::npos) target.replace(target.find(' '), 1, "%20");
  // The file was not picked in a dialog or recorded; dropping it is what allows it to be shown.
  const auto shown = request("GET", target);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, bytes);

  // A name that is missing, empty or decodes to "../escape" is refused with an "error" member in a
  // 200 reply, like a failed command. The wrong method is an HTTP error, 405.
  const std::pair<std::string, int> refused[] = {
      {"POST /shell/drop?name=..%2Fescape", 200},
      {"POST /shell/drop?name=", 200},
      {"POST /shell/drop", 200},
      {"GET /shell/drop?name=a.txt", 405},
  };
  for (const auto& [line, status] : refused) {
    // Splits the method from the path: in "POST /shell/drop" the space is at 4, and the path from
    // 5 on is put behind the session.
    const std::size_t space = line.find(' ');
    const auto response =
        request(line.substr(0, space), session + line.substr(space + 1), {}, "x");
    ASSERT_TRUE(response) << line;
    EXPECT_EQ(response->status, status) << line;
    EXPECT_NE(response->body.find("error"), std::string::npos) << line;
  }
  // With neither a session nor a token the drop is refused before its name or body matters.
  const auto without = request("POST", "/shell/drop?name=a.txt", {}, "x");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 403);
}

}  // namespace
}  // namespace ombrelin::shell
