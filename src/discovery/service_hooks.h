// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/json.h"
#include "state/result.h"

namespace ombrelin::discovery {

// One JSON exchange with a peer: address, port, time-out and the whole request; the answer, or
// why none came. The network's is http_request_json; tests hand in scripted peers.
using PeerCall =
    std::function<Result<Json>(std::string_view address, std::uint16_t port,
                               std::chrono::milliseconds timeout, std::string_view request)>;
PeerCall network_peer_call();

// Tells every window of an event; a failure to tell is not the sender's concern.
using EmitEvent = std::function<void(std::string_view event, const Json& payload)>;

inline constexpr std::uint16_t kDefaultPeerPort = 38888;

// A device's "port" member: the low 16 bits of a non-negative integer, else the service port.
std::uint16_t device_port(const Json& device);

// A device object's identity: "id" when the key is present (a text, else none), otherwise
// "deviceId".
std::optional<std::string> item_id(const Json& item);

// The members of a device object that discovery works with.
struct DeviceFields {
  std::string id;  // "id" when the key is present, else "deviceId"; empty when not a text
  std::string ip;
  std::string name;
  std::uint16_t port = kDefaultPeerPort;
};
DeviceFields device_fields(const Json& device);

}  // namespace ombrelin::discovery
