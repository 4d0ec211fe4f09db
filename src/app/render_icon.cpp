// SPDX-License-Identifier: MIT
// Build tool: renders the program's SVG icon as a square PNG of one size, for the icon theme.
//   ombrelin_render_icon SOURCE.svg SIZE OUTPUT.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE.svg SIZE OUTPUT.png\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) return 2;
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (icon == nullptr || gdk_pixbuf_save(icon, argv[3], "png", &error, nullptr) == FALSE) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error != nullptr ? error->message : "cannot render");
    return 1;
  }
  g_object_unref(icon);
  return 0;
}
