// SPDX-License-Identifier: MIT
// Apart from the rest: Xlib's headers define names (Status, ButtonPress) that our code uses.
#include <gdk/gdkx.h>

namespace ombrelin::shell {

guint32 x11_server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace ombrelin::shell
