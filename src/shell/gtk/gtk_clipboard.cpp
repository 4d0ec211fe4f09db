// SPDX-License-Identifier: MIT
#include <memory>
#include <sstream>

#include "shell/gtk/gtk_parts.h"

namespace ombrelin::shell {
namespace {

// Reads and writes text, file lists and images on the desktop clipboard through GTK. Reads wait
// for the clipboard's owner to reply and return nothing when it has no fitting data. Text and
// images are handed over at once, whereas an offered file list stays in memory here: GTK calls
// give_files whenever a program asks for it, and drop_files when the clipboard gets new content.
constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";

// The numbers GTK passes back to give_files to say which form is wanted.
enum FileTarget : guint { kGnomeFiles, kUriList, kPlainText };

GtkClipboard* desktop_clipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

std::optional<std::string> path_of_uri(const char* uri) {
  // Fails for a URI that is not a local file, so callers skip web addresses in a list.
  char* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (path == nullptr) return std::nullopt;
  std::string text(path);
  g_free(path);
  return text;
}

// A relative path has no file URI and gives nothing.
std::optional<std::string> uri_of_path(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::string text(uri);
  g_free(uri);
  return text;
}

// The file list that file managers put on the clipboard: "copy" or "cut", then one URI a line.
std::optional<std::vector<std::string>> gnome_copied_files() {
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(desktop_clipboard(), gdk_atom_intern(kGnomeCopiedFiles, FALSE));
  if (data == nullptr) return std::nullopt;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  // The length is negative when the data could not be supplied; it then counts as 0 and no paths
  // come out.
  std::istringstream lines(std::string(reinterpret_cast<const char*>(bytes),
                                       static_cast<std::size_t>(std::max(length, 0))));
  gtk_selection_data_free(data);
  std::string line;
  // Read and dropped, so a cut list comes back just like a copied one.
  std::getline(lines, line);  // the operation
  std::vector<std::string> paths;
  while (std::getline(lines, line)) {
    if (auto path = path_of_uri(line.c_str())) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

// Both lists hold the same files in the same order. The URIs are made before the offer, so a bad
// path is refused then and not in the middle of a paste.
struct OfferedFiles {
  std::vector<std::string> paths;
  std::vector<std::string> uris;
};

void give_files(GtkClipboard*, GtkSelectionData* data, guint target, gpointer owner) {
  const auto* files = static_cast<OfferedFiles*>(owner);
  std::string text;
  if (target == kUriList) {
    std::vector<char*> uris;
    for (const std::string& uri : files->uris)
      uris.push_back(const_cast<char*>(uri.c_str()));
    // GTK finds the end of the array by this null.
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
    return;
  }
  if (target == kGnomeFiles) {
    // Two files give "copy", then each URI on its own line, with no line break at the end.
    text = "copy";
    for (const std::string& uri : files->uris)
      text += "\n" + uri;
    gtk_selection_data_set(data, gdk_atom_intern(kGnomeCopiedFiles, FALSE), 8,
                           reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
    return;
  }
  for (const std::string& path : files->paths)
    text += (text.empty() ? "" : "\n") + path;
  gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
}

void drop_files(GtkClipboard*, gpointer owner) {
  delete static_cast<OfferedFiles*>(owner);
}

}  // namespace

std::optional<std::string> read_clipboard_text() {
  char* text = gtk_clipboard_wait_for_text(desktop_clipboard());
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

Status write_clipboard_text(const std::string& text) {
  // GTK copies the text, so the caller's string need not outlive the call.
  gtk_clipboard_set_text(desktop_clipboard(), text.c_str(), static_cast<gint>(text.size()));
  return {};
}

std::optional<std::vector<std::string>> read_clipboard_files() {
  char** uris = gtk_clipboard_wait_for_uris(desktop_clipboard());
  // Null means no plain URI list is on offer, so the file managers' own format is tried instead.
  if (uris == nullptr) return gnome_copied_files();
  std::vector<std::string> paths;
  for (char** uri = uris; *uri != nullptr; ++uri) {
    if (auto path = path_of_uri(*uri)) paths.push_back(std::move(*path));
  }
  g_strfreev(uris);
  if (paths.empty()) return std::nullopt;
  return paths;
}

Status write_clipboard_files(const std::vector<std::string>& paths) {
  // Held here until GTK accepts it, so an early return frees it.
  auto offered = std::make_unique<OfferedFiles>();
  for (const std::string& path : paths) {
    auto uri = uri_of_path(path);
    // One path without a URI refuses the whole list, before the clipboard is touched.
    if (!uri) return fail("not an absolute path: " + path);
    offered->paths.push_back(path);
    offered->uris.push_back(std::move(*uri));
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern(kGnomeCopiedFiles, FALSE), 0, kGnomeFiles);
  gtk_target_list_add_uri_targets(list, kUriList);
  // Adds the several names that text goes by, all under one number.
  gtk_target_list_add_text_targets(list, kPlainText);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  const bool owned = gtk_clipboard_set_with_data(desktop_clipboard(), targets,
                                                 static_cast<guint>(count), give_files, drop_files,
                                                 offered.get()) != FALSE;
  // GTK keeps its own copy of the targets, so these are freed whether or not the offer was
  // accepted.
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!owned) return fail("the clipboard could not be taken");
  (void)offered.release();  // drop_files frees it when the clipboard changes hands
  return {};
}

std::optional<os::RgbaImage> read_clipboard_image() {
  GdkPixbuf* image = gtk_clipboard_wait_for_image(desktop_clipboard());
  if (image == nullptr) return std::nullopt;
  gchar* png = nullptr;
  gsize size = 0;
  // The trip through PNG lets os::decode_image produce the pixels, whatever channels or row
  // padding the pixbuf has.
  const bool saved = gdk_pixbuf_save_to_buffer(image, &png, &size, "png", nullptr, nullptr) != FALSE;
  g_object_unref(image);
  if (!saved) return std::nullopt;
  auto decoded = os::decode_image(std::string_view(png, size));
  g_free(png);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

Status write_clipboard_image(const os::RgbaImage& image) {
  // Widened before multiplying: 40,000 by 40,000 pixels take 6.4 billion bytes, too many for an
  // int. Negative sizes are refused by the next check.
  const auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) {
    return fail("the image's pixels do not match its size");
  }
  // g_bytes_new copies the pixels, so the clipboard does not depend on the caller's image. The
  // rows have no padding: 100 pixels take 400 bytes.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  gtk_clipboard_set_image(desktop_clipboard(), pixbuf);
  g_object_unref(pixbuf);
  return {};
}

}  // namespace ombrelin::shell
