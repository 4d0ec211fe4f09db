// SPDX-License-Identifier: MIT
#include "shell/headless/page_routes.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <future>

#include "identity_auth/random.h"
#include "os/temp_files.h"
#include "state/text.h"

namespace ombrelin::shell {
namespace {

using namespace std::chrono_literals;

// Stands in for the window when a request names none: in the query for the entry page and the
// event stream, in the body for an invoke.
constexpr std::string_view kDefaultWindow = "main";
// How often a waiting command call looks at `stopping_`; a stop is noticed at most about this much
// later.
constexpr auto kStopCheckInterval = 200ms;
// Both the parser of session paths and the redirect in `enter` use this prefix, so the two stay in
// step.
constexpr std::string_view kSessionPrefix = "/w/";
// Sessions are made only for holders of the run's token, one per window label.
constexpr std::size_t kMaxSessions = 256;

// The pages by the label of the window that shows them: exact labels, then label prefixes.
struct WindowPage {
  // The whole label, or just its beginning when `prefix` is set.
  std::string_view label;
  bool prefix;
  std::string_view page;
};
// The first match wins. Each page starts with a slash because `enter` appends it straight to the
// session credential.
constexpr std::array kWindowPages = {
    WindowPage{"main", false, "/index.html"},
    WindowPage{"floatWidget", false, "/floatWidget.html"},
    WindowPage{"imagePreview", false, "/imagePreview.html"},
    WindowPage{"about", false, "/about.html"},
    WindowPage{"chatPopup_", true, "/chatPopup.html"},
    WindowPage{"chatSearch_", true, "/chatSearch.html"},
    WindowPage{"deviceDetails_", true, "/deviceDetails.html"},
    WindowPage{"markdownEditor_", true, "/markdownEditor.html"},
};

// Addresses the opener may hand to the system.
constexpr std::array<std::string_view, 4> kOpenableSchemes = {"mailto:", "tel:", "http://",
                                                              "https://"};

// Marked no-store because replies carry live state and command results that a browser must not
// serve again from its cache.
PageReply json_reply(int status, const Json& body) {
  return PageReply{status,
                   {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                   to_json_text(body)};
}

// For requests refused as such. A command that ran and failed is reported by `invoke` with status
// 200 instead.
PageReply error_reply(int status, std::string_view text) {
  return json_reply(status, Json{{"error", text}});
}

PageReply forbidden() {
  return error_reply(403, "forbidden");
}

// The lengths are compared first because CRYPTO_memcmp reads `token.size()` bytes from both sides.
// An empty token matches nothing, not even an empty guess.
bool same_token(std::string_view given, std::string_view token) {
  return given.size() == token.size() && !token.empty() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The fallback covers only an absent name: "?window=" yields the empty string, not the fallback.
std::string query_value(const http::HttpRequest& request, std::string_view name,
                        std::string_view fallback = {}) {
  const auto it = request.query.find(std::string(name));
  return it == request.query.end() ? std::string(fallback) : it->second;
}

// Works byte by byte, so a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative, which std::isalnum does not accept and which would make the
    // shift below index outside `kHex`.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// "/a/b.TXT" gives "txt". In "/a.b/c" the last dot lies before the last slash and belongs to a
// directory, so the result is empty.
std::string extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return ascii_lower(path.substr(dot + 1));
}

// Without a display nobody answers a dialog: it counts as cancelled (null). What a dialog
// answers was picked by the user, and the pages may show it.
Json dialog_answer(PageServerHost& host, ShownFiles* shown_files) {
  Json answer = host.take_dialog_answer().value_or(Json(nullptr));
  // Noted before the answer is returned, so a page that asks for the file at once does not get
  // ahead of the note.
  if (shown_files != nullptr) note_picked_answer(*shown_files, answer);
  return answer;
}

// Serves both emit and emit_to. The event name is checked against the calling window before the
// two part, so naming a target does not get around that check.
Status emit(PageServerHost& host, std::string_view window, std::string_view command,
            const Json& args) {
  const auto event = json_text(args, "event");
  if (!event)
    return fail("invalid args for " + std::string(command) + ": \"event\" must be a string");
  if (!window_may_emit(window, *event)) return fail(prompt_answer_refusal(*event));
  // An event without a payload is still sent, with null in its place.
  const Json payload = args.value("payload", Json());
  if (command == "emit") return host.emit_event(*event, payload);
  const auto target = json_text(args, "target");
  if (!target) return fail("invalid args for emit_to: \"target\" must be a string");
  return host.emit_event_to(*target, *event, payload);
}

// Success carries no value, so `invoke` sends it to the page as {"ok": null}.
Result<Json> null_or_failure(const Status& status) {
  if (!status) return status.failure();
  return Json(nullptr);
}

Result<Json> open_url(const Json& args) {
  const auto url = json_text(args, "url");
  if (!url) return fail("invalid args for opener_open_url: \"url\" must be a string");
  const std::string lowered = ascii_lower(*url);
  const bool allowed = std::ranges::any_of(
      kOpenableSchemes, [&](std::string_view scheme) { return lowered.starts_with(scheme); });
  if (!allowed) return fail("not allowed to open this address");
  // Nothing to open it with without a display.
  return Json(nullptr);
}

// Takes decimal digits alone: a sign, a blank, an empty text or a number beyond 64 bits gives
// nothing.
std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product itself could wrap. With 1844674407370955161
    // read so far, a next digit 5 just fits as UINT64_MAX, while a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "/w/SESSION/rest" as the session's credential and "/rest".
struct SessionPath {
  // Both views point into the path given to `split_session`, so that string must outlive them.
  std::string_view credential;
  std::string_view rest;
};
// "/w/abc/index.html" splits into "abc" and "/index.html". "/w/abc" has an empty rest, which
// `answer` refuses.
std::optional<SessionPath> split_session(std::string_view path) {
  if (!path.starts_with(kSessionPrefix)) return std::nullopt;
  const std::string_view after = path.substr(kSessionPrefix.size());
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return SessionPath{after, {}};
  return SessionPath{after.substr(0, slash), after.substr(slash)};
}

}  // namespace

// A header that cannot be read as one byte range is ignored and the whole file is sent; only a
// readable range that covers no byte is unsatisfiable. For 1000 bytes, "bytes=200-299" gives first
// 200 and length 100, "bytes=900-" gives 900 and 100, "bytes=-50" gives 950 and 50, and
// "bytes=1000-" is unsatisfiable.
ByteRange choose_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  const ByteRange whole{ByteRange::Kind::whole, 0, size};
  const ByteRange unsatisfiable{ByteRange::Kind::unsatisfiable, 0, 0};
  if (!header) return whole;
  std::string_view spec = trim(*header);
  // substr shortens its count on a short header instead of throwing, and such a header then fails
  // the comparison. Past this line at least six characters are there to cut off.
  if (ascii_lower(spec.substr(0, 6)) != "bytes=") return whole;
  spec = trim(spec.substr(6));
  // Several ranges would need a multipart reply; the whole file answers them, as HTTP allows.
  if (spec.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));
  // Without a first position the number counts bytes from the end of the file.
  if (first_text.empty()) {
    const auto suffix = digits(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // A suffix longer than the file means all of it: "bytes=-5000" on 1000 bytes starts at 0.
    // Without the cap, `size - length` would wrap.
    const std::uint64_t length = std::min(*suffix, size);
    return {ByteRange::Kind::part, size - length, length};
  }
  const auto first = digits(first_text);
  if (!first) return whole;
  // For an empty file `size - 1` would wrap. The 0 used instead never reaches a reply, because any
  // first position is then past the end.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = digits(last_text);
    // A reversed range such as "5-2" is invalid rather than unsatisfiable. It is compared with the
    // end as given, before that end is cut down to the file.
    if (!given || *given < *first) return whole;
    last = std::min(last, *given);
  }
  // Must precede the subtraction below: "bytes=20-30" on 10 bytes has `last` cut to 9, and 9 - 20
  // would wrap to a huge length.
  if (*first >= size) return unsatisfiable;
  return {ByteRange::Kind::part, *first, last - *first + 1};
}

std::optional<std::string> page_for_window(std::string_view label) {
  for (const WindowPage& entry : kWindowPages) {
    // A prefix needs something after it: "chatPopup_7" has a page, "chatPopup_" alone has none.
    const bool matches = entry.prefix
                             ? label.starts_with(entry.label) && label.size() > entry.label.size()
                             : label == entry.label;
    if (matches) return std::string(entry.page);
  }
  return std::nullopt;
}

// 32 random bytes become 64 lowercase hex digits, which can stand in a path or a header without
// escaping.
std::string new_page_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : random_bytes(32)) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0xF];
  }
  return token;
}

PageRoutes::PageRoutes(PageServerHost& host, PageServerConfig config, std::string token)
    : host_(host), config_(std::move(config)), token_(std::move(token)) {}

// Until this has been called with a non-empty host, `from_this_site` turns every request away. The
// lock lets it be set while requests are being answered.
void PageRoutes::set_own_host(std::string host) {
  std::lock_guard lock(mutex_);
  own_host_ = std::move(host);
}

// Another server's page may send requests here (a form's blind POST, an image, a script) and
// a name that resolves to 127.0.0.1 may lead a browser here under another host: neither is ours.
bool PageRoutes::from_this_site(const http::HttpRequest& request) const {
  std::string own;
  {
    std::lock_guard lock(mutex_);
    own = own_host_;
  }
  const auto host = http::header_value(request, "host");
  // The host is compared as one string, so it has to be set just as browsers send it, including a
  // port that is not the default.
  if (own.empty() || !host || *host != own) return false;
  // A missing Origin is accepted, since browsers leave it out of ordinary page loads. When present
  // it must be ours; the "null" of a sandboxed page is refused.
  if (const auto origin = http::header_value(request, "origin")) {
    if (*origin != "http://" + own) return false;
  }
  if (const auto site = http::header_value(request, "sec-fetch-site")) {
    // Browsers send "none" when the user opens an address directly, as with a typed or bookmarked
    // one. "same-site" is refused because another port on this host counts as that.
    if (*site != "same-origin" && *site != "none") return false;
  }
  return true;
}

bool PageRoutes::bearer_authorized(const http::HttpRequest& request) const {
  const auto header = http::header_value(request, "authorization");
  if (!header) return false;
  const std::string_view value = *header;
  // The scheme is matched without regard to case, the token exactly. A value shorter than seven
  // characters fails the first comparison, so the second substr cannot throw.
  return ascii_lower(value.substr(0, 7)) == "bearer " &&
         same_token(trim(value.substr(7)), token_);
}

// The map is keyed by window, so finding a credential means walking through it. The label is
// returned as a copy that stays valid once the lock is released.
std::optional<std::string> PageRoutes::session_window(std::string_view credential) const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> found;
  // Every credential is compared in full, so the time taken does not tell how close a guess was.
  for (const auto& [window, session] : sessions_) {
    if (same_token(credential, session)) found = window;
  }
  return found;
}

// A window entered again gets its existing credential, so pages already open under it keep
// working. The limit therefore turns away only windows without a session.
Result<std::string> PageRoutes::session_for(const std::string& window) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(window); it != sessions_.end()) return it->second;
  if (sessions_.size() >= kMaxSessions) return fail("too many windows");
  return sessions_.emplace(window, new_page_token()).first->second;
}

// The origin check comes first, whatever credentials follow. After it there are three ways in: the
// run's token in the query of "/", a session in the path, or the token in the Authorization
// header.
PageAnswer PageRoutes::answer(const http::HttpRequest& request) {
  if (!from_this_site(request)) return forbidden();
  // A browser opening an address cannot be told to add an Authorization header, so the token is
  // accepted in the query, but only here.
  if (request.path == "/" && request.method == "GET" && request.query.contains("token")) {
    if (!same_token(query_value(request, "token"), token_)) return forbidden();
    return enter(request);
  }
  if (const auto session = split_session(request.path)) {
    auto window = session_window(session->credential);
    // A path under the session prefix is settled here and never falls through to the bearer check.
    if (!window || session->rest.empty()) return forbidden();
    return route(request, session->rest, window);
  }
  if (!bearer_authorized(request)) return forbidden();
  return route(request, request.path, std::nullopt);
}

// `session` names the window of the session the request came under; without one the caller holds
// the run's token and may name the window.
PageAnswer PageRoutes::route(const http::HttpRequest& request, std::string_view path,
                             const std::optional<std::string>& session) {
  // Within a session "/" is looked up as an asset instead, so a page cannot use it to enter
  // another window.
  if (path == "/" && !session && request.method == "GET") return enter(request);
  if (path == "/shell/invoke") {
    if (request.method != "POST") return error_reply(405, "use POST");
    return invoke(request, session);
  }
  if (path == "/shell/events") {
    if (request.method != "GET") return error_reply(405, "use GET");
    // Subscribed before the kept messages are read: a message posted in between comes twice
    // rather than never, and the page tells the second by its number.
    auto events = host_.subscribe_events();
    // The session's window outranks the query, so a page cannot ask for the messages of another
    // window.
    std::string window = session.value_or(query_value(request, "window", kDefaultWindow));
    auto kept = host_.window_messages(window);
    return PageEventStream{std::move(events), std::move(window), std::move(kept)};
  }
  if (path == "/shell/file") {
    if (request.method != "GET") return error_reply(405, "use GET");
    return local_file(request);
  }
  if (path == "/shell/drop") {
    if (request.method != "POST") return error_reply(405, "use POST");
    return dropped_file(request);
  }
  if (request.method != "GET") return error_reply(405, "use GET");
  return asset(path);
}

// Sends the browser on to the page of the window under its session, so the token leaves the
// address bar at once.
PageAnswer PageRoutes::enter(const http::HttpRequest& request) {
  const std::string window = query_value(request, "window", kDefaultWindow);
  const auto page = page_for_window(window);
  if (!page) return error_reply(404, "no page for the window " + window);
  // The window is opened before a session is made, so a failure here does not use up one of the
  // limited sessions.
  if (auto opened = host_.open_window(window, *page); !opened) {
    return error_reply(500, opened.error());
  }
  const auto session = session_for(window);
  if (!session) return error_reply(503, session.error());
  // 303 has the browser fetch the new address with GET. For "chatPopup_7" that is
  // "/w/SESSION/chatPopup.html?window=chatPopup_7".
  return PageReply{303,
                   {{"Location", std::string(kSessionPrefix) + *session + *page +
                                     "?window=" + percent_encode(window)},
                    {"Cache-Control", "no-store"},
                    {"Referrer-Policy", "no-referrer"}},
                   {}};
}

PageAnswer PageRoutes::asset(std::string_view path) const {
  // The asset source may be unset; every asset is then simply not found.
  auto found = config_.assets ? config_.assets(path) : std::nullopt;
  if (!found) return error_reply(404, "not found");
  return PageReply{200,
                   {{"Content-Type", std::move(found->mime)},
                    {"Cache-Control", "no-cache"},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Referrer-Policy", "no-referrer"}},
                   std::move(found->bytes)};
}

// Status 400 means the request could not be understood. Once a command is called the status is
// 200, and the page tells success from failure by the "ok" or "error" key.
PageReply PageRoutes::invoke(const http::HttpRequest& request,
                             const std::optional<std::string>& session) {
  auto body = parse_json(request.body, kMaxJsonDepth);
  if (!body || !body->is_object()) return error_reply(400, "the body is not a JSON object");
  const auto command = json_text(*body, "command");
  if (!command) return error_reply(400, "\"command\" must be a string");
  Json args = body->contains("args") ? (*body)["args"] : Json::object();
  // The window in the body counts only for a caller without a session, who holds the run's token.
  std::string window =
      session.value_or(json_text(*body, "window").value_or(std::string(kDefaultWindow)));
  const Result<Json> outcome = call(*command, std::move(args), std::move(window));
  if (!outcome) return json_reply(200, Json{{"error", outcome.error()}});
  return json_reply(200, Json{{"ok", *outcome}});
}

// The two ipc commands go to the program without consulting `page_commands`. Any other has to be
// listed there and also be known to `call_shell`.
Result<Json> PageRoutes::call(const std::string& command, Json args, std::string window) {
  if (command == "ipc_invoke" || command == "ipc_send") {
    return call_program(CommandCall{command, std::move(args), std::move(window)});
  }
  if (!config_.page_commands.contains(command)) {
    return fail("command " + command + " not allowed");
  }
  return call_shell(command, args, window);
}

// Turns the callback of `call_command` into a blocking call: the request's thread waits until the
// reply arrives or the server stops. There is no other time limit.
Result<Json> PageRoutes::call_program(CommandCall call) {
  // Shared with the callback because the reply may come after this function has given up at a
  // stop; the promise must still exist then. The reply may be given only once, as a second
  // set_value throws.
  auto promised = std::make_shared<std::promise<Result<Json>>>();
  std::future<Result<Json>> outcome = promised->get_future();
  host_.call_command(std::move(call),
                     [promised](Result<Json> reply) { promised->set_value(std::move(reply)); });
  while (outcome.wait_for(kStopCheckInterval) != std::future_status::ready) {
    if (stopping_) return fail("the page server is stopping");
  }
  return outcome.get();
}

Result<Json> PageRoutes::call_shell(std::string_view command, const Json& args,
                                    std::string_view window) {
  // The three kinds of dialog draw on the same queue of answers, so answers must be queued in the
  // order the dialogs are asked for.
  if (command == "dialog_open" || command == "dialog_save" || command == "dialog_message") {
    return dialog_answer(host_, config_.shown_files.get());
  }
  if (command == "emit" || command == "emit_to") return null_or_failure(emit(host_, window, command, args));
  if (command == "opener_open_url") return open_url(args);
  // Nothing shows a folder or a notification without a display.
  if (command == "opener_reveal" || command == "notify") return Json(nullptr);
  // A label that is not in the list is a failure rather than "not focused".
  if (command == "window_is_focused") {
    for (const WindowSnapshot& snapshot : host_.window_list()) {
      if (snapshot.label == window) return Json(snapshot.focused);
    }
    return fail("window not found: " + std::string(window));
  }
  if (command == "process_restart") return null_or_failure(host_.restart());
  if (command.starts_with("updater_")) return update(command, args, window);
  return fail("command " + std::string(command) + " not found");
}

// Without an update service a check succeeds with null, while downloading or installing fails.
Result<Json> PageRoutes::update(std::string_view command, const Json& args,
                                std::string_view window) {
  UpdateService* updates = config_.updates.get();
  if (command == "updater_check") {
    return updates != nullptr ? updates->check(json_text(args, "target").value_or(""))
                              : Result<Json>(Json(nullptr));
  }
  if (updates == nullptr) return fail("no update is available");
  if (command == "updater_download") {
    // Progress goes only to the window that asked, and an event that cannot be delivered does not
    // end the download. The callback refers to this call's own parameters, so `download` must not
    // keep it after returning.
    return null_or_failure(updates->download([&](const Json& event) {
      (void)host_.emit_event_to(window, kUpdaterDownloadEvent, event);
    }));
  }
  if (command == "updater_install") return null_or_failure(updates->install());
  return fail("command " + std::string(command) + " not found");
}

// The request body is the file's content as it stands and the query gives its name. The page gets
// back the path of the kept copy, which it can use with "/shell/file".
PageReply PageRoutes::dropped_file(const http::HttpRequest& request) const {
  const std::string name = query_value(request, "name");
  auto kept = os::write_private_drop(name, request.body, kKeptDroppedFiles);
  if (!kept) return json_reply(200, Json{{"error", "the dropped file was not kept: " + kept.error()}});
  // The user handed the page this file, as if picked in a dialog.
  if (config_.shown_files) config_.shown_files->note_picked(*kept);
  return json_reply(200, Json{{"ok", kept->string()}});
}

PageAnswer PageRoutes::local_file(const http::HttpRequest& request) const {
  const std::string path = query_value(request, "path");
  if (path.empty() || path.front() != '/') return error_reply(400, "the path must be absolute");
  // Without a record of shown files no file is opened at all, and the answer is 404.
  os::FileDescriptor file =
      config_.shown_files ? open_shown_file(*config_.shown_files, path) : os::FileDescriptor();
  struct stat status {};
  // A file that may not be shown and one that does not exist get the same reply, so a page cannot
  // probe for paths. The size is read from the open descriptor, so it belongs to the very file
  // that is sent, even if the path has since been given to another.
  if (!file || ::fstat(file.get(), &status) != 0) return error_reply(404, "not found");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::string mime = config_.file_mime ? config_.file_mime(extension_of(path)) : std::string();
  if (mime.empty()) mime = "application/octet-stream";
  PageReply head{200,
                 {{"Content-Type", std::move(mime)},
                  {"Accept-Ranges", "bytes"},
                  {"Cache-Control", "no-cache"},
                  {"X-Content-Type-Options", "nosniff"},
                  // A received file may be a page of its own: it never runs in our origin.
                  {"Content-Security-Policy", "sandbox; default-src 'none'"}},
                 {}};
  const auto range_header = http::header_value(request, "range");
  // The view points into `range_header`, which has to live through the call; the result holds only
  // numbers.
  const ByteRange range = choose_byte_range(
      range_header ? std::optional<std::string_view>(*range_header) : std::nullopt, size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    PageReply refused = error_reply(416, "range not satisfiable");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  if (range.kind == ByteRange::Kind::part) {
    head.status = 206;
    // The end position in Content-Range is inclusive, hence the minus one: first 200 and length
    // 100 of 1000 read "bytes 200-299/1000". A part is never empty, so this cannot wrap.
    head.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                   std::to_string(range.first + range.length - 1) +
                                                   "/" + std::to_string(size));
  }
  // The open descriptor moves into the reply, which then owns it. The content is not read here,
  // only the range to send is passed on.
  return PageFileReply{std::move(head), std::move(file), range.first, range.length};
}

}  // namespace ombrelin::shell
