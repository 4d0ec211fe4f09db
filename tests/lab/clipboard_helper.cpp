// SPDX-License-Identifier: MIT
// Another program on the lab's desktop, as a user's file manager or editor: puts text or files on
// the GTK clipboard and holds it until ended, prints the clipboard's text, or shows a window
// titled "Drag source" from which the file can be dragged (with the pointer, by xdotool).
//   clipboard_helper set-text TEXT
//   clipboard_helper set-files PATH...
//   clipboard_helper get-text
//   clipboard_helper drag-file PATH
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string copied_files;  // "copy", then one URI a line
std::vector<std::string> uris;

void give_files(GtkClipboard*, GtkSelectionData* data, guint target, gpointer) {
  if (target == 1) {
    std::vector<char*> list;
    for (std::string& uri : uris)
      list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
    return;
  }
  gtk_selection_data_set(data, gdk_atom_intern("x-special/gnome-copied-files", FALSE), 8,
                         reinterpret_cast<const guchar*>(copied_files.data()),
                         static_cast<gint>(copied_files.size()));
}

// Holds the clipboard until it changes hands or the helper is ended.
int hold(GtkClipboard* clipboard) {
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) {
                     static int changes = 0;
                     if (++changes > 1) gtk_main_quit();  // the first one is our own
                   }),
                   nullptr);
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

std::string dragged_uri;

void give_dragged_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                       gpointer) {
  char* list[] = {dragged_uri.data(), nullptr};
  gtk_selection_data_set_uris(data, list);
}

// A window at the screen's right whose whole area drags the file; says "ready" once shown and
// "ended" when a drag of it ends, then stays until ended.
int offer_drag(const char* path) {
  char* uri = g_filename_to_uri(path, nullptr, nullptr);
  if (uri == nullptr) return 2;
  dragged_uri = uri;
  g_free(uri);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), 1080, 40);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("file"));
  gtk_container_add(GTK_CONTAINER(window), area);
  const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_dragged_file), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::puts("ended");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     std::puts("ready");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || gtk_init_check(&argc, &argv) == FALSE) return 2;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string_view mode = argv[1];
  if (mode == "get-text") {
    char* text = gtk_clipboard_wait_for_text(clipboard);
    std::fputs(text != nullptr ? text : "", stdout);
    g_free(text);
    return text != nullptr ? 0 : 1;
  }
  if (mode == "set-text" && argc == 3) {
    gtk_clipboard_set_text(clipboard, argv[2], -1);
    return hold(clipboard);
  }
  if (mode == "set-files" && argc >= 3) {
    copied_files = "copy";
    for (int i = 2; i < argc; ++i) {
      char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      if (uri == nullptr) return 2;
      uris.emplace_back(uri);
      copied_files += std::string("\n") + uri;
      g_free(uri);
    }
    const GtkTargetEntry targets[] = {
        {const_cast<char*>("x-special/gnome-copied-files"), 0, 0},
        {const_cast<char*>("text/uri-list"), 0, 1},
    };
    gtk_clipboard_set_with_data(clipboard, targets, 2, give_files, nullptr, nullptr);
    return hold(clipboard);
  }
  if (mode == "drag-file" && argc == 3) return offer_drag(argv[2]);
  return 2;
}
