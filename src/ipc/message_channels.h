// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// Chat messages and texts to peers, and face-to-face mode: "send-chat-message",
// "send-text-to-device", "send-f2f-text", "request-f2f-grant", "set-f2f-active" and
// "get-f2f-active".
void add_message_channels(ChannelTable& table);

inline constexpr std::chrono::milliseconds kMessagePostTimeout{30000};
// Longer than the peer's own wait for its user (60 s).
inline constexpr std::chrono::milliseconds kF2fGrantRequestTimeout{65000};

// The id of the device at `ip`: the first bound device whose address matches (IPv4-mapped forms
// "::ffff:" aside), else the first stored device there; empty when none is found or a read fails.
std::string device_id_by_address(db::Connection& db, const std::vector<Json>& bound_devices,
                                 std::string_view ip);

}  // namespace ombrelin::ipc
