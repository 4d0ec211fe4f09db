// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The settings the pages push: most are stored under the channel's own name, a few also take
// effect at once; "set-storage-path", "set-show-unread-badge" and "get-e2e-enabled" have their own
// steps.
void add_settings_channels(ChannelTable& table);

// How a pushed value is stored: a JSON string as its own text, any other value as its JSON text.
std::string stored_text(const Json& value);

// Whether a pushed value switches something on: a boolean as it is, else only the text "true".
bool switch_reading(const Json& value);

// The badge count that a stored "set-badge-count" text asks for: a signed decimal integer, double
// quotes around it allowed, of at least 1; nothing otherwise.
std::optional<std::int64_t> badge_count_from_text(const std::optional<std::string>& stored);

// Only the main window's settings view holds the personal key: a write of it (or of its stored
// setting) from any other window is refused, as its reading is. Success for every other key.
Status personal_key_writable(const ChannelContext& context, std::string_view key);

}  // namespace ombrelin::ipc
