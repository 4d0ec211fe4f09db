// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The peer queries, pairing and the bound-device channels: "probe-ip", "fetch-device-info",
// "check-device-heartbeat", "send-pair-request", "device-unbind", "update-bound-devices",
// "notify-device-list-changed" and "device-meta:update".
void add_device_channels(ChannelTable& table);

// Step time-outs of the peer calls.
inline constexpr std::chrono::milliseconds kProbeTimeout{1500};
inline constexpr std::chrono::milliseconds kDeviceInfoTimeout{2000};
inline constexpr std::chrono::milliseconds kHeartbeatTimeout{1500};
// Longer than the peer's own wait for its user (60 s), so a late accept there cannot leave the
// pairing stored on one side only.
inline constexpr std::chrono::milliseconds kPairRequestTimeout{65000};

// The peer's port from an argument: a whole number from 0 to 65535, else 38888.
std::uint16_t port_arg(const Args& args, std::size_t position);

// The "data" member of a peer's answer when it is an object that has one, else the answer.
Json unwrap_data_field(const Json& answer);

// A device information answer as the pages take it: {"data": D, "device": D, "success": true},
// with D's face-to-face flag under both of its names.
Json probe_reply(const Json& answer);

// GET `path` of a peer's service.
Result<Json> http_get_peer(std::string_view ip, std::uint16_t port, std::string_view path,
                           std::chrono::milliseconds timeout);

}  // namespace ombrelin::ipc
