// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "os/file_descriptor.h"
#include "shell/headless/event_queue.h"
#include "shell/shell.h"
#include "shell/shown_files.h"
#include "shell/update_service.h"
#include "transport/http_request.h"

namespace ombrelin::shell {

// What the page server needs of the shell behind it.
class PageServerHost {
 public:
  virtual ~PageServerHost() = default;
  // Hands "ipc_invoke" or "ipc_send" to the program; the reply comes once, from any thread.
  virtual void call_command(CommandCall call, CommandReply reply) = 0;
  // Every event emitted from now on, until the queue is closed or dropped.
  virtual std::shared_ptr<EventQueue> subscribe_events() = 0;
  virtual std::vector<WindowSnapshot> window_list() = 0;
  virtual Status emit_event(std::string_view event, const Json& payload) = 0;
  // Emits to the pages of one window only.
  virtual Status emit_event_to(std::string_view target, std::string_view event,
                               const Json& payload) = 0;
  virtual Status restart() = 0;
  // A browser opened the page of window `label`: without a display the tab is that window, so its
  // record is made when it does not exist yet.
  virtual Status open_window(std::string_view label, std::string_view page) = 0;
  // The next answer a test queued for a dialog; nothing means the user cancelled it.
  virtual std::optional<Json> take_dialog_answer() = 0;
  // The events that hand a page just opened the messages kept for its window, oldest first.
  virtual std::vector<ShellEvent> window_messages(std::string_view label) = 0;
};

// A file of the pages, as it is served.
struct PageAsset {
  std::string mime;
  std::string bytes;
};

struct PageServerConfig {
  // Where the full address, token included, is written (mode 0600).
  std::filesystem::path url_file;
  // The shell commands the pages may call besides "ipc_invoke" and "ipc_send".
  std::set<std::string, std::less<>> page_commands;
  // The embedded file at a path such as "/index.html".
  std::function<std::optional<PageAsset>(std::string_view path)> assets;
  // The MIME type of a local file by its extension (without the dot); empty for unknown.
  std::function<std::string(std::string_view extension)> file_mime;
  // The local files /shell/file may serve; none without it. Dialog answers are noted as picked.
  std::shared_ptr<ShownFiles> shown_files;
  // The updater behind "updater_check", "updater_download" and "updater_install"; without it
  // there is never an update.
  std::shared_ptr<UpdateService> updates;
};

// What a request is answered with: a whole reply, an event stream, or a part of a local file.
struct PageReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct PageEventStream {
  std::shared_ptr<EventQueue> events;
  std::string window;  // events meant for another window are left out
  std::vector<ShellEvent> first = {};  // sent before the queue's
};
struct PageFileReply {
  PageReply head;  // status and headers; the body comes from the file
  os::FileDescriptor file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
using PageAnswer = std::variant<PageReply, PageEventStream, PageFileReply>;

// The page server's routes, apart from any transport. The run's token opens the door: "GET
// /?token=TOKEN[&window=LABEL]" hands the browser a session of that window, a credential of its
// own in the path ("/w/SESSION/<page>"), under which the page and its shell facilities are served
// and every call counts as that window's, whatever the page says. No cookie is set: a cookie is
// not bound to a port, so every server on this machine would receive it. Tools may carry the
// token itself ("Authorization: Bearer TOKEN") and name the window. Requests that name another
// host, or that a browser says come from another site (Origin, Sec-Fetch-Site), are refused with
// 403 like those without a credential.
//   GET  /?token=TOKEN[&window=LABEL]   a session of the window; sends the browser to its page
//   GET  [/w/SESSION]/<file>            an embedded file of the pages
//   POST [/w/SESSION]/shell/invoke      {"command", "args"[, "window"]} -> {"ok": V} | {"error": T}
//   GET  [/w/SESSION]/shell/events      Server-Sent Events, `data: {"event", "payload"}` each; the
//                                       messages kept for the window come first
//   GET  [/w/SESSION]/shell/file?path=ABSOLUTE   a local file the pages may show, with byte ranges
//   POST [/w/SESSION]/shell/drop?name=NAME  the bytes of a file dropped on the page, kept in our
//                                           temporary folder -> {"ok": ABSOLUTE PATH}
class PageRoutes {
 public:
  PageRoutes(PageServerHost& host, PageServerConfig config, std::string token);

  // The address requests must name in their Host header, "127.0.0.1:PORT"; until it is set every
  // request is refused.
  void set_own_host(std::string host);
  // Answers one request. A command call waits for the program's reply unless `stop` is called.
  PageAnswer answer(const http::HttpRequest& request);
  // Ends the waits for command replies: they answer 503.
  void stop() { stopping_ = true; }

  const std::string& token() const { return token_; }

 private:
  bool from_this_site(const http::HttpRequest& request) const;
  bool bearer_authorized(const http::HttpRequest& request) const;
  std::optional<std::string> session_window(std::string_view credential) const;
  Result<std::string> session_for(const std::string& window);
  PageAnswer route(const http::HttpRequest& request, std::string_view path,
                   const std::optional<std::string>& session);
  PageAnswer enter(const http::HttpRequest& request);
  PageAnswer asset(std::string_view path) const;
  PageReply invoke(const http::HttpRequest& request, const std::optional<std::string>& session);
  Result<Json> call(const std::string& command, Json args, std::string window);
  Result<Json> call_program(CommandCall call);
  Result<Json> call_shell(std::string_view command, const Json& args, std::string_view window);
  PageAnswer local_file(const http::HttpRequest& request) const;
  PageReply dropped_file(const http::HttpRequest& request) const;
  Result<Json> update(std::string_view command, const Json& args, std::string_view window);

  PageServerHost& host_;
  PageServerConfig config_;
  std::string token_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string own_host_;
  std::map<std::string, std::string, std::less<>> sessions_;  // window label -> credential
};

// A browser cannot tell the page where a dropped file lies, so its bytes come to the page server,
// one request a file: the largest file that can be dropped, and how many dropped files are kept.
inline constexpr std::size_t kMaxDroppedFileBytes = 64U << 20U;
inline constexpr std::size_t kKeptDroppedFiles = 64;

// Which bytes of a file of `size` bytes a Range header asks for. A header that is absent, not
// understood or asks for several ranges gets the whole file.
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
ByteRange choose_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// The page a window shows, by its label: "main" shows "/index.html", "chatPopup_<id>" shows
// "/chatPopup.html", and so on; nothing for a label no page belongs to.
std::optional<std::string> page_for_window(std::string_view label);

// A run's token: 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_page_token();

}  // namespace ombrelin::shell
