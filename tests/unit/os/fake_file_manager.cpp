// SPDX-License-Identifier: MIT
// A file manager as the session bus starts it on demand: owns org.freedesktop.FileManager1,
// writes the URIs of the first ShowItems call to the file named by its argument, answers and ends.
//   fake_file_manager OUTPUT
#include <gio/gio.h>

#include <fstream>
#include <string>

namespace {

// Serves one D-Bus interface until it has answered a ShowItems call. The callbacks are given no
// user data, so main puts the output path and the loop in globals before it asks for the name.
// Once the bus is connected, on_bus puts the object on it, and calls then arrive in on_call while
// the loop runs. A handled ShowItems call or a lost name quits the loop, and main then flushes the
// connection and gives the name up.
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

std::string output_path;
GMainLoop* loop = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  // The iterator is allocated here and must be freed, while the & strings stay owned by the
  // parameters. The second argument is unpacked only because the signature requires it.
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  std::ofstream out(output_path);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) out << uri << "\n";
  g_variant_iter_free(uris);
  // Closing before the answer puts the whole list on disk by the time the caller sees its call
  // succeed.
  out.close();
  g_dbus_method_invocation_return_value(invocation, nullptr);
  g_main_loop_quit(loop);
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // GLib runs this callback before it requests the name, so no caller can reach the name while the
  // object is still absent.
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  output_path = argv[1];
  loop = g_main_loop_new(nullptr, FALSE);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1",
                                     G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, nullptr,
                                     [](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(loop); },
                                     nullptr, nullptr);
  g_main_loop_run(loop);
  // Lets the answer leave before the connection goes.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  return 0;
}
