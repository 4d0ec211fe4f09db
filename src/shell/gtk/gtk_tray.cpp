// SPDX-License-Identifier: MIT
#include <cairo.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <map>

#include "shell/gtk/gtk_parts.h"
#include "state/log.h"

namespace ombrelin::shell {
namespace {

namespace fs = std::filesystem;

// Draws the tray's icons as PNG files, shows one tray icon on the desktop and attaches a menu to
// it. Tray::create writes the three images first, then asks the session bus which kind of icon to
// use, AppIndicator or GtkStatusIcon. Tray::set_menu builds the GTK menu and stores the two
// callbacks; until it has run, clicks on the icon do nothing. GTK signals come back through the
// static handlers of Impl, which get the Impl pointer as user data and pass a chosen entry's id,
// or the left click, to those callbacks.
constexpr int kTrayIconSize = 36;
constexpr int kItemIconSize = 32;

// Desktop icon names for the menu's own icon names; the two dots are drawn by us.
const std::map<std::string, std::string, std::less<>> kThemedIcons = {
    {"share", "folder-publicshare"},     {"favorites", "starred"},
    {"history", "document-open-recent"}, {"devices", "computer"},
    {"settings", "preferences-system"},  {"show", "window-new"},
    {"quit", "system-shutdown"},
};

struct Rgb {
  double r, g, b;
};

// The application's mark: a round canopy over a handle, on a blue disc.
Status draw_mark(const fs::path& file) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTrayIconSize, kTrayIconSize);
  cairo_t* cr = cairo_create(surface);
  // With a size of 36 the centre is 18. The disc has radius 17, which leaves one pixel free at the
  // edge, and the canopy has radius 10 around (18, 20).
  const double c = kTrayIconSize / 2.0;
  cairo_arc(cr, c, c, c - 1, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.16, 0.45, 0.86);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Cairo's y axis points down, so the angles from pi to 2 pi run over the top and give the upper
  // half of the circle. Closing the path adds the flat lower edge.
  cairo_arc(cr, c, c + 2, c - 8, M_PI, 2 * M_PI);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_line_width(cr, 2.5);
  cairo_move_to(cr, c, c + 2);
  cairo_line_to(cr, c, c + 10);
  cairo_arc_negative(cr, c - 3, c + 10, 3, 0, M_PI);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // The drawing calls are not checked one by one. If the surface could not be made, cairo hands
  // back an inert one and this write returns its error.
  const cairo_status_t written = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return fail("cannot write the tray icon");
  return {};
}

// Draws a filled circle on a transparent square: at 32 pixels the centre is (16, 16) and the
// radius 8. Colour parts run from 0 to 1.
Status draw_dot(const fs::path& file, Rgb colour) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kItemIconSize, kItemIconSize);
  cairo_t* cr = cairo_create(surface);
  cairo_arc(cr, kItemIconSize / 2.0, kItemIconSize / 2.0, kItemIconSize / 4.0, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_fill(cr);
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return fail("cannot write a tray icon");
  return {};
}

// "CmdOrCtrl+Shift+S" as GTK reads accelerators.
std::string gtk_accelerator(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      out += std::string(part);
      break;
    }
    if (part == "CmdOrCtrl" || part == "Ctrl")
      out += "<Primary>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt")
      out += "<Alt>";
    start = plus + 1;
  }
  return out;
}

// Whether a StatusNotifier host (a panel that shows AppIndicator icons) is on the session bus.
bool status_notifier_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Blocks the calling thread for up to 1000 ms. An error or timeout gives null, which counts as
  // no host, so create then takes the GtkStatusIcon path.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean present = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &present);
    g_variant_unref(owner);
  }
  g_object_unref(bus);
  return present != FALSE;
}

}  // namespace

struct Tray::Impl {
  // Exactly one of the two: AppIndicator where a StatusNotifier host exists, else an XEmbed icon,
  // which alone reports left clicks.
  AppIndicator* indicator = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  GtkWidget* menu = nullptr;
  fs::path icon_dir;
  std::string icon_prefix;
  std::function<void(const std::string&)> on_item;
  std::function<void()> on_left_click;
  GtkAccelGroup* accelerators = nullptr;

  static void left_click(GtkStatusIcon*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->on_left_click) impl->on_left_click();
  }

  // The menu opens on the right button only.
  static void right_click(GtkStatusIcon*, guint, guint, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The menu is null until the first set_menu. Without a trigger event GTK uses the event it is
    // currently handling.
    if (impl->menu != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), nullptr);
  }

  static void chosen(GtkMenuItem* item, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The id was attached to the entry by set_menu under this same key; both places must keep the
    // same string.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ombrelin-id"));
    if (id != nullptr && impl->on_item) impl->on_item(id);
  }
};

Result<std::unique_ptr<Tray>> Tray::create(const std::string& app_id, const fs::path& icon_dir) {
  std::error_code error;
  // The error code is not read here: if the directory is unusable, the write in draw_mark fails
  // and create returns that failure.
  fs::create_directories(icon_dir, error);
  // The prefix goes into the file names, the indicator's id and its icon name, and set_menu uses
  // it again to find the dots.
  const std::string prefix = app_id.empty() ? "ombrelin" : app_id;
  if (auto drawn = draw_mark(icon_dir / (prefix + "-tray.png")); !drawn) return drawn.failure();
  if (auto drawn = draw_dot(icon_dir / (prefix + "-online.png"), {0.2, 0.75, 0.3}); !drawn) {
    return drawn.failure();
  }
  if (auto drawn = draw_dot(icon_dir / (prefix + "-offline.png"), {0.6, 0.6, 0.6}); !drawn) {
    return drawn.failure();
  }
  std::unique_ptr<Tray> tray(new Tray());
  tray->impl_ = std::make_unique<Impl>();
  tray->impl_->icon_dir = icon_dir;
  tray->impl_->icon_prefix = prefix;
  tray->impl_->accelerators = gtk_accel_group_new();
  // The signal handlers keep this address. It stays valid when the Tray pointer is moved, because
  // Impl has its own heap allocation.
  Impl& impl = *tray->impl_;
  if (!status_notifier_host_present()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    impl.status_icon = gtk_status_icon_new_from_file((icon_dir / (prefix + "-tray.png")).c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (impl.status_icon == nullptr) return fail("cannot create the tray icon");
    g_signal_connect(impl.status_icon, "activate", G_CALLBACK(&Impl::left_click), &impl);
    g_signal_connect(impl.status_icon, "popup-menu", G_CALLBACK(&Impl::right_click), &impl);
    return tray;
  }
  // The icon is given as a name without ".png" and is looked up in icon_dir, so it must match the
  // file draw_mark wrote.
  impl.indicator =
      app_indicator_new_with_path(prefix.c_str(), (prefix + "-tray").c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (impl.indicator == nullptr) return fail("cannot create the tray icon");
  // A new indicator starts out passive, which keeps it hidden.
  app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

// Also runs when create gives up halfway, so each handle may still be null. The icon objects are
// released before the menu they show, and all of this happens while Impl still exists.
Tray::~Tray() {
  if (!impl_) return;
  if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
  if (impl_->status_icon != nullptr) g_object_unref(impl_->status_icon);
  if (impl_->menu != nullptr) gtk_widget_destroy(impl_->menu);
  if (impl_->accelerators != nullptr) g_object_unref(impl_->accelerators);
}

void Tray::set_menu(const TrayMenu& menu, std::function<void(const std::string&)> on_item,
                    std::function<void()> on_left_click) {
  impl_->on_item = std::move(on_item);
  impl_->on_left_click = std::move(on_left_click);
  // The new menu is built completely while the old one stays in place; the swap comes at the end.
  GtkWidget* gtk_menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(gtk_menu), impl_->accelerators);
  for (const TrayMenuItem& item : menu) {
    if (item.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* image = nullptr;
    if (item.icon == "online" || item.icon == "offline") {
      image = gtk_image_new_from_file(
          (impl_->icon_dir / (impl_->icon_prefix + "-" + item.icon + ".png")).c_str());
    } else if (const auto themed = kThemedIcons.find(item.icon); themed != kThemedIcons.end()) {
      // An icon name that is neither a dot nor in the table leaves image null, and the entry then
      // shows its text only.
      image = gtk_image_new_from_icon_name(themed->second.c_str(), GTK_ICON_SIZE_MENU);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* entry = gtk_image_menu_item_new_with_label(item.text.c_str());
    if (image != nullptr) {
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(entry), image);
      // Without this GTK may hide the image, depending on the desktop's settings for menu icons.
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(entry), TRUE);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
    if (!item.accelerator.empty()) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(gtk_accelerator(item.accelerator).c_str(), &key, &modifiers);
      // The parser sets the key to 0 when it cannot read the text. The entry is then still added,
      // just without a shortcut.
      if (key != 0) {
        gtk_widget_add_accelerator(entry, "activate", impl_->accelerators, key, modifiers,
                                   GTK_ACCEL_VISIBLE);
      }
    }
    // The entry owns this copy of the id and frees it when it is destroyed, so the id does not
    // depend on the caller's menu after the call.
    g_object_set_data_full(G_OBJECT(entry), "ombrelin-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(&Tray::Impl::chosen), impl_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
  }
  gtk_widget_show_all(gtk_menu);
  // The indicator gets the new menu before the old one is destroyed, so it is never left with a
  // destroyed menu. The status icon needs no such step, since right_click reads impl->menu at each
  // click.
  if (impl_->indicator != nullptr) app_indicator_set_menu(impl_->indicator, GTK_MENU(gtk_menu));
  if (impl_->menu != nullptr) gtk_widget_destroy(impl_->menu);
  impl_->menu = gtk_menu;
}

}  // namespace ombrelin::shell
