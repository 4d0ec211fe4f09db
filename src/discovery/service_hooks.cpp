// SPDX-License-Identifier: MIT
#include "discovery/service_hooks.h"

#include "discovery/peer_client.h"

namespace ombrelin::discovery {

// Binds the peer exchange to the HTTP client and turns loosely typed device JSON into plain
// fields. device_fields reads a device through item_id and device_port, and a missing or mistyped
// member becomes a default instead of an error.
PeerCall network_peer_call() {
  return
      [](std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout,
         std::string_view request) { return http_request_json(address, port, timeout, request); };
}

std::uint16_t device_port(const Json& device) {
  if (!device.is_object()) return kDefaultPeerPort;
  const auto it = device.find("port");
  if (it == device.end()) return kDefaultPeerPort;
  if (it->is_number_unsigned()) return static_cast<std::uint16_t>(it->get<std::uint64_t>());
  // A value stored as signed passes only when it is not negative, so -1 gives the default port.
  // Both casts wrap larger values: 70000 becomes 4464.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint16_t>(it->get<std::int64_t>());
  }
  return kDefaultPeerPort;
}

std::optional<std::string> item_id(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  if (item.contains("id")) return json_text(item, "id");
  return json_text(item, "deviceId");
}

DeviceFields device_fields(const Json& device) {
  DeviceFields fields;
  if (!device.is_object()) return fields;
  fields.id = item_id(device).value_or("");
  fields.ip = json_text(device, "ip").value_or("");
  fields.name = json_text(device, "name").value_or("");
  fields.port = device_port(device);
  return fields;
}

}  // namespace ombrelin::discovery
