// SPDX-License-Identifier: MIT
#include "discovery/device_info.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "config/build_config.h"
#include "os/system_facts.h"
#include "state/clock.h"
#include "state/text.h"

namespace ombrelin::discovery {
namespace {

// Works out what this device tells its peers about itself and packs it into one JSON object. The
// hardware facts are probed once, through DEVICE_FACTS, and reused; the name, addresses, activity
// flag and time are read again for each object. The functions that interpret system values take
// them as arguments and answer missing or unusable input with a fixed default instead of an error.
constexpr std::string_view kOs = "Linux";
constexpr std::string_view kDefaultModel = "Linux PC";
constexpr std::string_view kDefaultComputerName = "Linux Device";
constexpr std::string_view kDesktop = "desktop_windows";
constexpr std::string_view kLaptop = "laptop_windows";
// SMBIOS chassis types: portable, laptop, notebook, sub-notebook, tablet, convertible, detachable.
constexpr std::array<std::uint32_t, 7> kPortableChassis = {8, 9, 10, 14, 30, 31, 32};

bool is_valid_utf8(std::string_view text) {
  // utf8_lossy replaces invalid sequences, so a text that comes back unchanged was valid.
  return utf8_lossy(text) == text;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string model_from_dmi(const std::optional<std::string>& product_name) {
  if (!product_name || !is_valid_utf8(*product_name)) return std::string(kDefaultModel);
  const std::string_view trimmed = trim(*product_name);
  return trimmed.empty() ? std::string(kDefaultModel) : std::string(trimmed);
}

// Reads whole runs of digits and ignores what stands between them. In "3, 10" the 3 is not a
// portable code but the 10 is, so the answer is the laptop word; "100" is one number and does not
// match 10.
std::string device_type_from_chassis(const std::optional<std::string>& chassis_types) {
  if (!chassis_types || !is_valid_utf8(*chassis_types)) return std::string(kDesktop);
  std::string_view rest = *chassis_types;
  while (!rest.empty()) {
    const auto digits_end = std::ranges::find_if_not(rest, is_ascii_digit);
    const std::string_view piece(rest.begin(), digits_end);
    rest.remove_prefix(piece.size());
    if (piece.empty()) {
      // Stepping over the non-digit is what moves the loop on; an empty piece alone removes
      // nothing.
      rest.remove_prefix(1);
      continue;
    }
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), code);
    // A number too large for 32 bits is reported as an error and skipped, and the search goes on
    // with the next one.
    if (error == std::errc() &&
        std::ranges::find(kPortableChassis, code) != kPortableChassis.end()) {
      return std::string(kLaptop);
    }
  }
  return std::string(kDesktop);
}

DeviceFacts probe_device_model() {
  return DeviceFacts{device_type_from_chassis(os::dmi_chassis_type()),
                     model_from_dmi(os::dmi_product_name()), std::string(kOs)};
}

const DeviceFacts& DeviceFactsOnce::operator*() const {
  // A function-local static is initialised once even when several threads arrive together, and it
  // is shared by all objects of this class.
  static const DeviceFacts facts = probe_device_model();
  return facts;
}

std::string computer_name_from(const std::optional<std::string>& host_name,
                               const std::optional<std::string>& environment_name) {
  // The two sources are treated differently: a host name that is not UTF-8 is repaired and used,
  // while such a name from the environment is passed over for the default.
  if (host_name && !host_name->empty()) return utf8_lossy(*host_name);
  if (environment_name && !environment_name->empty() && is_valid_utf8(*environment_name)) {
    return *environment_name;
  }
  return std::string(kDefaultComputerName);
}

std::string computer_name() {
  return computer_name_from(os::host_name(), os::host_name_from_environment());
}

std::string device_display_name(AppState& state) {
  auto name = state.device_name.read();
  if (!name) return computer_name();
  return **name;
}

Json device_info_json(AppState& state, const AddressFacts& facts, AddressList ips) {
  const DeviceFacts& device = *DEVICE_FACTS;
  Json data = {
      {"f2fActive", state.f2f_active.load()},
      {"id", state.device_id},
      {"ip", local_lan_ip(facts)},
      {"lastSeen", now_millis()},
      {"model", device.model},
      {"name", device_display_name(state)},
      {"platform", device.os},
      {"port", kServicePort},
      {"status", "online"},
      {"type", device.device_type},
      {"version", build::kAppVersion},
  };
  // Added afterwards so that a reply without the list has no "ips" key at all, not an empty one.
  if (ips == AddressList::included) data["ips"] = ranked_lan_ips(facts);
  return Json{{"data", std::move(data)}, {"service", "ombrelin"}, {"success", true}};
}

void drop_ips_field(Json& data) {
  // A value that is not an object is left alone, and erasing an absent key changes nothing.
  if (data.is_object()) data.erase("ips");
}

}  // namespace ombrelin::discovery
