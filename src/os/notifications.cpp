// SPDX-License-Identifier: MIT
#include "os/notifications.h"

#include <canberra.h>
#include <libnotify/notify.h>

#include <map>
#include <mutex>

namespace ombrelin::os {
namespace {

constexpr const char* kAppName = "Ombrelin";
// The pages choose the identifiers; past this many the oldest kept one is let go.
constexpr std::size_t kMaxKeptNotifications = 64;

// Notifications by identifier, kept so that a later one with the same identifier updates the
// one on screen instead of stacking a new one.
struct Notifications {
  std::mutex mutex;
  std::map<std::int32_t, NotifyNotification*> by_id;
};

Notifications& notifications() {
  static Notifications* const kept = new Notifications();  // lives as long as the process
  return *kept;
}

bool notify_ready() {
  return notify_is_initted() != FALSE || notify_init(kAppName) != FALSE;
}

}  // namespace

void show_desktop_notification(const std::string& title, const std::string& body,
                               std::optional<std::int32_t> id) {
  Notifications& all = notifications();
  std::lock_guard lock(all.mutex);
  if (!notify_ready()) return;
  NotifyNotification* note = nullptr;
  if (id) {
    if (const auto found = all.by_id.find(*id); found != all.by_id.end()) {
      note = found->second;
      notify_notification_update(note, title.c_str(), body.c_str(), nullptr);
    }
  }
  if (note == nullptr) {
    note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (id) {
      if (all.by_id.size() >= kMaxKeptNotifications) {
        g_object_unref(all.by_id.begin()->second);
        all.by_id.erase(all.by_id.begin());
      }
      all.by_id.emplace(*id, note);
    }
  }
  (void)notify_notification_show(note, nullptr);
  if (!id) g_object_unref(note);
}

void play_event_sound() {
  static std::mutex mutex;
  static ca_context* context = nullptr;  // made once, lives as long as the process
  std::lock_guard lock(mutex);
  if (context == nullptr && ca_context_create(&context) != CA_SUCCESS) {
    context = nullptr;
    return;
  }
  (void)ca_context_play(context, 0, CA_PROP_EVENT_ID, "message-new-instant",
                        CA_PROP_APPLICATION_NAME, kAppName, nullptr);
}

}  // namespace ombrelin::os
