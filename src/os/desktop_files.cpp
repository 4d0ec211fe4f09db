// SPDX-License-Identifier: MIT
#include "os/desktop_files.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>

namespace ombrelin::os {
namespace fs = std::filesystem;
namespace {

// The file manager is usually not running yet: the bus starts it, which may take a while.
constexpr int kFileManagerTimeoutMs = 20000;

// Drops the one reference the pointer holds; unique_ptr does not call this for null.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Text that GLib allocated has to go back through g_free, not delete.
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

// Takes over the error and frees it, so the caller must not use the pointer afterwards. A null
// error still gives a text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<std::string> file_uri(const fs::path& path) {
  GError* error = nullptr;
  GText uri(g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &error));
  if (!uri) return fail(take_error(error));
  return std::string(uri.get());
}

// Only the text is lowered, so the suffix must be given in lower case: "App.DESKTOP" matches
// ".desktop".
bool ends_with_ignoring_case(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char lower, char c) {
                      // tolower is undefined for negative values, which the bytes of UTF-8 names
                      // can be where char is signed; hence the cast.
                      return std::tolower(static_cast<unsigned char>(c)) == lower;
                    });
}

Status show_items_over_dbus(const std::string& uri) {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return fail(take_error(error));
  // The "^as" format reads strings up to the null at the end of this array.
  const char* uris[] = {uri.c_str(), nullptr};
  // The call takes over the floating argument variant, so only the reply has to be released. It
  // blocks this thread until the file manager answers or the time-out passes.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    return fail(take_error(error));
  }
  return {};
}

}  // namespace

Status move_to_trash(const fs::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error) == FALSE) return fail(take_error(error));
  return {};
}

Status spawn_detached_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> pointers;
  // The pointers borrow the strings of argv, which outlive the call. The cast only suits GLib's
  // signature, and the null added below ends the list.
  for (const std::string& argument : argv)
    pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself (it forks twice), so none is left behind.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  // Success means that the program was started; how it ends is not reported. A name without a
  // slash is looked up in PATH.
  if (g_spawn_async(nullptr, pointers.data(), nullptr, flags, nullptr, nullptr, nullptr, &error) ==
      FALSE) {
    return fail(take_error(error));
  }
  return {};
}

Status reveal_in_folder(const fs::path& path) {
  if (path.empty()) return fail("no path to show");
  auto uri = file_uri(path);
  if (!uri) return uri.failure();
  // Any failure on the bus leads to xdg-open, and its error text is dropped. That way shows only
  // the folder, with no item selected: for "/tmp/a.txt" it opens "/tmp".
  if (show_items_over_dbus(*uri)) return {};
  const fs::path folder = fs::absolute(path).parent_path();
  return spawn_detached_program({"xdg-open", folder.string()});
}

bool would_run_when_opened(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link to an executable file counts as one. Folders carry execute bits
  // too, and the regular-file test keeps them out; a path that cannot be examined counts as not
  // running.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ||
         ends_with_ignoring_case(path.filename().string(), ".desktop");
}

Status open_with_default(const fs::path& path) {
  // This has to be asked before the default handler gets the path, as the handler might start the
  // program.
  if (would_run_when_opened(path)) return reveal_in_folder(path);
  auto uri = file_uri(path);
  if (!uri) return uri.failure();
  return launch_default(*uri);
}

}  // namespace ombrelin::os
