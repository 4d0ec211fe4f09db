// SPDX-License-Identifier: MIT
#include "os/network_info.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ombrelin::os {
namespace {

// Looks up the connected Wi-Fi network's name and picks the language of the pages. The name is
// reached by a chain of blocking D-Bus calls: the list of devices, the type of each, its active
// access point, then that point's SSID. A failed call or an unexpected type ends the chain for
// that device and the next is tried. The language comes from a plain text search in the locale.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr std::uint32_t kWifiDeviceType = 2;
// Bounds a single call, not the whole lookup, which makes up to three calls per device after
// listing them.
constexpr int kCallTimeoutMs = 2000;

struct BusUnref {
  void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One property of an object of NetworkManager; nothing when the call fails.
Variant property(GDBusConnection* bus, const char* object, const char* interface,
                 const char* name) {
  // The reply is a tuple around a variant, hence the "(v)" type. The no-auto-start flag keeps the
  // question from launching the service.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, object, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* inner = nullptr;
  // Unpacking "v" yields a new reference, so the inner value outlives the reply released next; the
  // returned Variant owns it.
  g_variant_get(reply, "(v)", &inner);
  g_variant_unref(reply);
  return Variant(inner);
}

std::vector<std::string> device_paths(GDBusConnection* bus) {
  std::vector<std::string> paths;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, "/org/freedesktop/NetworkManager", kService, "GetDevices", nullptr,
      G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return paths;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(ao)", &iter);
  const char* path = nullptr;
  // With "&o" the path points into the reply's own memory, so it is copied into a string before
  // the reply is released.
  while (g_variant_iter_next(iter, "&o", &path))
    paths.emplace_back(path);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return paths;
}

std::optional<std::string> ssid_of_device(GDBusConnection* bus, const std::string& device) {
  const Variant type = property(bus, device.c_str(), "org.freedesktop.NetworkManager.Device",
                                "DeviceType");
  // The type is checked before the value is read, since the getter requires a uint32.
  if (!type || !g_variant_is_of_type(type.get(), G_VARIANT_TYPE_UINT32) ||
      g_variant_get_uint32(type.get()) != kWifiDeviceType) {
    return std::nullopt;
  }
  const Variant access_point = property(
      bus, device.c_str(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
  if (!access_point || !g_variant_is_of_type(access_point.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::nullopt;
  }
  const std::string point = g_variant_get_string(access_point.get(), nullptr);
  // D-Bus has no null object path; "/" stands for no active access point.
  if (point == "/") return std::nullopt;
  const Variant ssid =
      property(bus, point.c_str(), "org.freedesktop.NetworkManager.AccessPoint", "Ssid");
  if (!ssid || !g_variant_is_of_type(ssid.get(), G_VARIANT_TYPE_BYTESTRING)) return std::nullopt;
  gsize length = 0;
  // An SSID is raw bytes, not necessarily UTF-8 or zero-terminated, so it is taken with its
  // length. The array belongs to `ssid` and is copied on return.
  const auto* bytes = static_cast<const char*>(
      g_variant_get_fixed_array(ssid.get(), &length, sizeof(guchar)));
  if (bytes == nullptr || length == 0) return std::nullopt;
  return std::string(bytes, length);
}

std::string lowered(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

std::optional<std::string> wifi_network_name() {
  std::unique_ptr<GDBusConnection, BusUnref> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  if (!bus) return std::nullopt;
  for (const std::string& device : device_paths(bus.get())) {
    // The first device that yields a name wins, in the order NetworkManager lists them.
    if (auto name = ssid_of_device(bus.get(), device)) return name;
  }
  return std::nullopt;
}

std::string messages_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next one is tried.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string ui_language_for_locale(std::string_view locale) {
  const std::string lower = lowered(locale);
  // Must come before the general "zh" test, which would match these too: "zh_TW.UTF-8" becomes
  // "zh_tw.utf-8" and gives "zh-TW", while "zh_CN.UTF-8" falls through to "zh-CN".
  if (lower.find("zh_tw") != std::string::npos || lower.find("zh-hant") != std::string::npos ||
      lower.find("hant") != std::string::npos) {
    return "zh-TW";
  }
  if (lower.find("zh") != std::string::npos) return "zh-CN";
  return "en";
}

}  // namespace ombrelin::os
