// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

#include "os/file_descriptor.h"
#include "shell/gtk/gtk_parts.h"
#include "state/log.h"

namespace ombrelin::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPageScheme = "ombrelin";
constexpr const char* kFileScheme = "ombrelin-file";
constexpr std::string_view kPageHost = "app";
// The most of a file one ranged answer carries; media players ask again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 8ULL * 1024 * 1024;

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

void finish_error(WebKitURISchemeRequest* request, int status, const std::string& text) {
  GError* error = g_error_new_literal(
      G_IO_ERROR, status == 404 ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_response(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                     const std::string& mime, int status,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  soup_message_headers_replace(soup_headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers with `bytes` (owned by the stream) and the given status and headers.
void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime,
                  int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto size = static_cast<gint64>(bytes.size());
  auto* held = new std::string(std::move(bytes));  // freed with the GBytes
  GBytes* data = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
  g_bytes_unref(data);
  finish_response(request, stream.get(), size, mime, status, headers);
}

// The whole file, read as the page takes it in; `fd` is owned by the stream.
void finish_stream(WebKitURISchemeRequest* request, int fd, std::uint64_t size,
                   const std::string& mime,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  GObjectPtr<GInputStream> stream(g_unix_input_stream_new(fd, TRUE));
  finish_response(request, stream.get(), static_cast<gint64>(size), mime, 200, headers);
}

void serve_page(WebKitURISchemeRequest* request, const PageAssetSource& assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool ours = parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
                    std::string_view(g_uri_get_host(parsed)) == kPageHost;
  const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
  if (parsed != nullptr) g_uri_unref(parsed);
  if (!ours || !assets) return finish_error(request, 404, "not found");
  auto asset = assets(path.empty() || path == "/" ? "/index.html" : path);
  if (!asset) return finish_error(request, 404, "not found: " + path);
  const std::string mime = asset->mime;
  finish_bytes(request, std::move(asset->bytes), mime, 200,
               {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-cache"}});
}

std::string mime_of(const fs::path& path) {
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  char* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

Result<std::string> read_span(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got =
        ::pread(fd, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

void serve_file(WebKitURISchemeRequest* request, const ShownFiles* shown_files) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string encoded = raw_path != nullptr ? raw_path : "";
  if (encoded.starts_with('/')) encoded.erase(0, 1);
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  const fs::path path = decoded != nullptr ? decoded : "";
  g_free(decoded);
  if (!path.is_absolute()) return finish_error(request, 404, "no such file");
  os::FileDescriptor file =
      shown_files != nullptr ? open_shown_file(*shown_files, path) : os::FileDescriptor();
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) return finish_error(request, 404, "no such file");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const char* range_header = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    range_header = soup_message_headers_get_one(headers, "Range");
  }
  const std::string mime = mime_of(path);
  const ByteRange range = choose_byte_range(
      range_header != nullptr ? std::optional<std::string_view>(range_header) : std::nullopt, size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    return finish_bytes(
        request, "", mime, 416,
        {{"Content-Range", "bytes */" + std::to_string(size)}, {"Accept-Ranges", "bytes"}});
  }
  // A received file may be a page of its own: it never runs in our origin.
  const std::vector<std::pair<std::string, std::string>> common = {
      {"Accept-Ranges", "bytes"},
      {"Access-Control-Allow-Origin", "*"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "sandbox; default-src 'none'"}};
  if (range.kind == ByteRange::Kind::whole) {
    return finish_stream(request, file.release(), size, mime, common);
  }
  auto bytes = read_span(file.get(), range.first, std::min(range.length, kMaxRangeBytes));
  if (!bytes || bytes->empty()) return finish_error(request, 404, "cannot read the file");
  auto headers = common;
  headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + bytes->size() - 1) + "/" +
                                            std::to_string(size));
  finish_bytes(request, std::move(*bytes), mime, 206, headers);
}

// Drawn without the GPU: compositing through it costs the web process over 100 MB for pages that
// are mostly still. Views that share a web process must share their settings too: views of one
// process with different acceleration policies bring it down.
WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The pages' console on standard output, for looking into a page by hand.
  if (g_getenv("OMBRELIN_PAGE_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  return settings;
}

}  // namespace

Result<std::unique_ptr<WebPages>> WebPages::create(const fs::path& data_dir,
                                                   PageAssetSource assets,
                                                   std::shared_ptr<ShownFiles> shown_files) {
  std::unique_ptr<WebPages> pages(new WebPages());
  const fs::path web_data = data_dir / "webview";
  pages->data_ = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                 "base-cache-directory",
                                                 (web_data / "cache").c_str(), nullptr);
  pages->context_ = webkit_web_context_new_with_website_data_manager(pages->data_);
  pages->settings_ = new_settings();
  pages->assets_ = std::make_unique<PageAssetSource>(std::move(assets));
  webkit_web_context_register_uri_scheme(
      pages->context_, kPageScheme,
      [](WebKitURISchemeRequest* request, gpointer source) {
        serve_page(request, *static_cast<PageAssetSource*>(source));
      },
      pages->assets_.get(), nullptr);
  webkit_web_context_register_uri_scheme(
      pages->context_, kFileScheme,
      [](WebKitURISchemeRequest* request, gpointer shown) {
        serve_file(request, static_cast<const ShownFiles*>(shown));
      },
      shown_files.get(), nullptr);
  pages->shown_files_ = std::move(shown_files);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(pages->context_);
  for (const char* scheme : {kPageScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  return pages;
}

WebPages::~WebPages() {
  if (first_view_ != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(first_view_), reinterpret_cast<gpointer*>(&first_view_));
  if (settings_ != nullptr) g_object_unref(settings_);
  if (context_ != nullptr) g_object_unref(context_);
  if (data_ != nullptr) g_object_unref(data_);
}

namespace {

// Our pages stay in the window; a link the user follows to the web opens in the browser.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (target.starts_with("ombrelin://app/") || target == "about:blank")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) != FALSE &&
      (target.starts_with("https://") || target.starts_with("http://"))) {
    (void)open_uri(std::string(target));
  }
  return TRUE;
}

gboolean log_load_failure(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  log_err(std::string("[Shell] a page failed to load: ") + (uri != nullptr ? uri : "") + ": " +
          (error != nullptr ? error->message : ""));
  return FALSE;
}

// The view gives a page no files for a drop (it withholds file access in drops), so the drop's
// URI list tells us what was dropped: the paths are noted as picked (so the page may show and send
// them) and put where the page's shell module finds them, window.__ombrelin.droppedPaths, before
// the page's drop event runs; draggingFiles tells whether the latest drag over the page carries
// files (the page forgets it on the drop). The view asks for the data while the drag moves over
// it, or, at the latest, on the drop.
struct DropOnView {
  ShownFiles* shown = nullptr;
  const GdkDragContext* drag = nullptr;  // compared only, never used
  std::vector<std::string> paths;
  bool dropped = false;  // the drop came before its data
};

constexpr std::size_t kMaxDroppedPaths = 1024;

std::vector<std::string> local_paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  char** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (char** uri = uris; *uri != nullptr && paths.size() < kMaxDroppedPaths; ++uri) {
    char* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;
    // The page holds text; a name that is not UTF-8 could not be handed back to us intact.
    if (g_utf8_validate(path, -1, nullptr) != FALSE) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

void tell_dragging_files(WebKitWebView* view, bool dragging) {
  evaluate(view, std::string("(window.__ombrelin = window.__ombrelin || {}).draggingFiles = ") +
                     (dragging ? "true;" : "false;"));
}

void hand_dropped_paths(WebKitWebView* view, DropOnView& drop) {
  Json paths = Json::array();
  for (const std::string& path : drop.paths) {
    if (drop.shown != nullptr) drop.shown->note_picked(path);
    paths.push_back(path);
  }
  evaluate(view, "(window.__ombrelin = window.__ombrelin || {}).droppedPaths = " + paths.dump() +
                     ";");
  drop.dropped = false;
}

void take_drop_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                    guint, guint, gpointer user) {
  auto& drop = *static_cast<DropOnView*>(user);
  auto* view = WEBKIT_WEB_VIEW(widget);
  const bool new_drag = drop.drag != drag;
  if (new_drag) {
    drop.drag = drag;
    drop.paths.clear();
    drop.dropped = false;
  }
  std::vector<std::string> paths;
  if (gtk_selection_data_get_length(data) >= 0) paths = local_paths_of(data);
  if (paths.empty()) {  // another of the drag's kinds of data, or no files at all
    if (new_drag) tell_dragging_files(view, false);
    return;
  }
  drop.paths = std::move(paths);
  if (drop.dropped) {
    hand_dropped_paths(view, drop);
  } else {
    tell_dragging_files(view, true);
  }
}

gboolean note_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint, gpointer user) {
  auto& drop = *static_cast<DropOnView*>(user);
  if (drop.drag == drag && !drop.paths.empty()) {
    hand_dropped_paths(WEBKIT_WEB_VIEW(widget), drop);
  } else {
    drop.drag = drag;
    drop.paths.clear();
    drop.dropped = true;
  }
  return FALSE;  // the view performs the drop itself
}

// Connected before the view's own handlers, so the paths are with the page before the drop.
void learn_dropped_paths(WebKitWebView* view, ShownFiles* shown) {
  auto owned = std::make_unique<DropOnView>();
  owned->shown = shown;
  DropOnView* drop = owned.release();  // the view owns it from here and deletes it with itself
  g_object_set_data_full(G_OBJECT(view), "ombrelin-drop", drop,
                         [](gpointer data) { delete static_cast<DropOnView*>(data); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(take_drop_data), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(note_drop), drop);
}

}  // namespace

WebKitWebView* WebPages::new_view(const std::vector<std::string>& scripts, bool transparent) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const std::string& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // Every view is related to the first one still open, so that all windows share one web process
  // (each of its own would cost about 200 MB); each keeps its own content manager, which carries
  // its window's scripts and message handler.
  auto* view = first_view_ != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                  "settings", settings_, "user-content-manager",
                                                  manager, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "settings", settings_, "user-content-manager",
                                                  manager, nullptr));
  if (first_view_ == nullptr) {
    first_view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&first_view_));
  }
  g_object_unref(manager);  // the view holds it
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(log_load_failure), nullptr);
  learn_dropped_paths(view, shown_files_.get());
  return view;
}

}  // namespace ombrelin::shell
