// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/local_address.h"
#include "state/app_state.h"
#include "state/json.h"

namespace ombrelin::discovery {

// The port of the peer service, announced in the device information.
inline constexpr std::uint16_t kServicePort = 38888;

// What the hardware and system say about this device; fixed for the life of the process.
struct DeviceFacts {
  std::string device_type;  // "laptop_windows" or "desktop_windows": the peers' words for them
  std::string model;
  std::string os;
};

// Asks the system once; DEVICE_FACTS calls it on first use.
DeviceFacts probe_device_model();

// Computed on first use by whichever thread comes first; the others wait for that one result.
class DeviceFactsOnce {
 public:
  const DeviceFacts& operator*() const;
  const DeviceFacts* operator->() const { return &**this; }
};
inline constexpr DeviceFactsOnce DEVICE_FACTS;

// The firmware's product name, trimmed; "Linux PC" when it is missing, blank or not UTF-8.
std::string model_from_dmi(const std::optional<std::string>& product_name);
// "laptop_windows" when any number in the text is a portable chassis code.
std::string device_type_from_chassis(const std::optional<std::string>& chassis_types);

// The machine's name; never fails.
std::string computer_name();
std::string computer_name_from(const std::optional<std::string>& host_name,
                               const std::optional<std::string>& environment_name);

// The name this device presents: the stored device name (possibly empty), or the computer's
// name when that value's lock is poisoned.
std::string device_display_name(AppState& state);

enum class AddressList { included, left_out };

// The device information object: {"data": {...}, "service": "ombrelin", "success": true}. Replies
// that drop "ips" leave it out here, so that the list is never built for nothing.
Json device_info_json(AppState& state, const AddressFacts& facts = system_address_facts(),
                      AddressList ips = AddressList::included);
// Removes "ips" from a device information's "data" object, for replies that omit it.
void drop_ips_field(Json& data);

}  // namespace ombrelin::discovery
