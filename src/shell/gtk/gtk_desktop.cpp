// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/gtk/gtk_parts.h"
#include "state/log.h"

namespace ombrelin::shell {
namespace {

// Connects the shell to the desktop: it runs scripts in views, opens addresses, sets and reads the
// dark theme, measures monitors, publishes the icon's badge, starts file drags and shows menus and
// dialogs. Menus and dialogs run a nested main loop, so their functions return only when the user
// is done, while other events are still handled. A file drag returns at once instead, and GTK
// fetches the URI later from data kept on the source widget.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Finds themes that carry the variant in their name, such as "Adwaita-dark", in upper or lower
// case.
bool contains_dark(const char* name) {
  if (name == nullptr) return false;
  std::string lower(name);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("dark") != std::string::npos;
}

void give_dragged_uri(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer) {
  auto* dragged = static_cast<char*>(g_object_get_data(G_OBJECT(widget), "ombrelin-drag-uri"));
  // No URI has been stored on this widget, so the request is left without data.
  if (dragged == nullptr) return;
  char* uris[] = {dragged, nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// The icon a file manager shows for the file, from its content type.
void show_file_icon(GdkDragContext* drag, const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (info == nullptr) return;
  // The icon belongs to info, so it is handed over before info is released.
  if (GIcon* icon = g_file_info_get_icon(info)) gtk_drag_set_icon_gicon(drag, icon, 0, 0);
  g_object_unref(info);
}

}  // namespace

void evaluate(WebKitWebView* view, const std::string& script) {
  // No callback is given, so neither the script's result nor an error in it is reported.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    return fail("cannot open the address: " + take_error(error));
  }
  return {};
}

// The Unity launcher entry protocol, which docks and panels read for a count on the icon.
void publish_launcher_badge(const std::string& app_id, std::optional<std::int64_t> count) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the badge is silently left out.
  if (bus == nullptr) return;
  // g_variant_new uses up the builder and the signal takes the resulting floating variant, so
  // neither is freed here.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // No count is sent as 0 with count-visible false, which takes an earlier number off the icon. A
  // count that is really 0 is still sent as visible.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value() ? TRUE : FALSE));
  const std::string app_uri = "application://" + app_id + ".desktop";
  (void)g_dbus_connection_emit_signal(
      bus, nullptr, "/org/ombrelin/launcher", "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
  g_object_unref(bus);
}

void apply_dark_preference(WindowTheme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (theme == WindowTheme::system) {
    // Drops our own choice, so the setting follows the desktop's again.
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    return;
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme",
               theme == WindowTheme::dark ? TRUE : FALSE, nullptr);
}

bool desktop_prefers_dark() {
  gboolean prefer_dark = FALSE;
  char* theme_name = nullptr;
  // This is the setting that apply_dark_preference writes, so after a forced choice the answer no
  // longer reflects the desktop's wish alone.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &theme_name, nullptr);
  const bool dark = prefer_dark != FALSE || contains_dark(theme_name);
  g_free(theme_name);
  return dark;
}

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports scaled units and Monitor holds device pixels: a work area of 1920 by 1053 at scale
  // 2 becomes 3840 by 2106. run_popup_menu converts the other way.
  return Monitor{Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                 static_cast<double>(scale)};
}

Status begin_file_drag(GtkWidget* source, const std::string& path, const std::string& icon,
                       guint button) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    gtk_target_list_unref(targets);
    return fail("not a local path");
  }
  // The widget owns the URI from here, since the drop target asks for it after this function has
  // returned. The next drag replaces it and frees the old one.
  g_object_set_data_full(G_OBJECT(source), "ombrelin-drag-uri", uri, g_free);
  // The mark keeps the handler to one connection per widget, however many drags start from it.
  if (g_object_get_data(G_OBJECT(source), "ombrelin-drag-connected") == nullptr) {
    g_object_set_data(G_OBJECT(source), "ombrelin-drag-connected", GINT_TO_POINTER(1));
    g_signal_connect(source, "drag-data-get", G_CALLBACK(give_dragged_uri), nullptr);
  }
  // The null event and the -1, -1 tell GTK that the press and its position are not known.
  GdkDragContext* drag = gtk_drag_begin_with_coordinates(
      source, targets, GDK_ACTION_COPY, static_cast<gint>(button), nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (drag == nullptr) return fail("the drag could not start");
  // An icon that is missing or cannot be loaded gives null, and the file's own icon is used
  // instead.
  GdkPixbuf* image = icon.empty() ? nullptr : gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
  if (image != nullptr) {
    gtk_drag_set_icon_pixbuf(drag, image, 0, 0);
    g_object_unref(image);
  } else {
    show_file_icon(drag, path);
  }
  return {};
}

namespace {

// Lives on the stack of run_popup_menu while the menu's handlers write to it.
struct PopupRun {
  GMainLoop* loop = nullptr;
  std::string chosen;
};

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

// The right press that asked for the menu, as GTK wants it to pick the pointer the menu grabs: the
// page's request comes through the message transport, long after GTK's own event has gone.
std::unique_ptr<GdkEvent, EventFree> menu_trigger(GdkWindow* area) {
  std::unique_ptr<GdkEvent, EventFree> press(gdk_event_new(GDK_BUTTON_PRESS));
  // Freeing the event also releases its window, so the event needs a reference of its own.
  press->button.window = GDK_WINDOW(g_object_ref(area));
  press->button.button = GDK_BUTTON_SECONDARY;
  press->button.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(area));
  if (seat != nullptr) gdk_event_set_device(press.get(), gdk_seat_get_pointer(seat));
  return press;
}

}  // namespace

// Returns the id of the chosen item, or an empty string when the menu is dismissed, has no items
// or the widget has no window yet.
std::string run_popup_menu(GtkWidget* widget, const std::vector<PopupMenuItem>& items, Point at) {
  GdkWindow* area = gtk_widget_get_window(widget);
  if (area == nullptr || items.empty()) return {};
  GtkWidget* menu = gtk_menu_new();
  // Our own reference keeps the menu valid through its destruction, until the unref at the end.
  g_object_ref_sink(menu);
  PopupRun popup;
  popup.loop = g_main_loop_new(nullptr, FALSE);
  for (const PopupMenuItem& item : items) {
    // An item without an id is a separator, and its label is not used.
    if (item.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(entry), "ombrelin-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                       static_cast<PopupRun*>(data)->chosen = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(activated), "ombrelin-id"));
                     }),
                     &popup);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  // The chosen item is activated after the menu deactivates, so the loop ends one turn later.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     // The idle call holds its own reference to the loop, so the loop is still
                     // valid if the call comes late.
                     g_idle_add_full(
                         G_PRIORITY_LOW,
                         +[](gpointer loop) -> gboolean {
                           g_main_loop_quit(static_cast<GMainLoop*>(loop));
                           return G_SOURCE_REMOVE;
                         },
                         g_main_loop_ref(static_cast<PopupRun*>(data)->loop),
                         reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
                   }),
                   &popup);
  gtk_widget_show_all(menu);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  // The point comes in device pixels and GTK wants scaled units: 300, 200 at scale 2 becomes 150,
  // 100.
  const GdkRectangle spot{at.x / scale, at.y / scale, 1, 1};
  const auto trigger = menu_trigger(area);
  gtk_menu_popup_at_rect(GTK_MENU(menu), area, &spot, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger.get());
  // A menu that could not be shown may never send "deactivate", and the loop would then wait for
  // ever.
  if (gtk_widget_get_visible(menu)) g_main_loop_run(popup.loop);
  // Disconnected before the menu is destroyed, so that no late signal reaches popup once it has
  // left the stack.
  g_signal_handlers_disconnect_by_data(menu, &popup);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  g_main_loop_unref(popup.loop);
  return popup.chosen;
}

// Calls answer exactly once, before returning. A message box answers null, and so does a file
// dialog that is cancelled. Commands other than dialog_message and dialog_save get a dialog for
// opening.
void run_dialog(GtkWindow* parent, const std::string& command, const Json& args,
                std::function<void(Result<Json>)> answer) {
  const std::string title = json_text(args, "title").value_or("");
  if (command == "dialog_message") {
    // The message goes in as an argument of "%s", so percent signs in it are shown as they are.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                               json_text(args, "message").value_or("").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    answer(Json(nullptr));
    return;
  }
  const bool saving = command == "dialog_save";
  // directory and multiple have no effect when saving, and count as false when args is not an
  // object.
  const bool folders = !saving && args.is_object() && args.value("directory", false) == true;
  const bool multiple = !saving && args.is_object() && args.value("multiple", false) == true;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent,
                                  saving    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, multiple ? TRUE : FALSE);
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (const auto name = json_text(args, "defaultPath")) {
      gtk_file_chooser_set_current_name(files, name->c_str());
    }
  }
  Json chosen = nullptr;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // Both the list and its names belong to us: each name is freed once the JSON has its copy,
    // then the list itself.
    GSList* names = gtk_file_chooser_get_filenames(files);
    Json paths = Json::array();
    for (GSList* it = names; it != nullptr; it = it->next) {
      paths.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
    // With multiple set the answer is an array even for one file; otherwise it is a single path as
    // a string.
    if (!paths.empty()) chosen = multiple ? paths : paths.front();
  }
  g_object_unref(chooser);
  answer(std::move(chosen));
}

}  // namespace ombrelin::shell
