// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrelin::os {

// Desktop notifications through libnotify. A notification shown with the identifier of an
// earlier one replaces it on screen; failures (no notification service) are dropped.
void show_desktop_notification(const std::string& title, const std::string& body,
                               std::optional<std::int32_t> id);

// Plays the desktop's "new message" event sound through libcanberra; silent where there is none.
void play_event_sound();

}  // namespace ombrelin::os
