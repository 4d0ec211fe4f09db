// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ombrelin::os {

// The machine's host name as the system reports it; none when the query fails.
std::optional<std::string> host_name();
// The HOSTNAME environment variable, when set.
std::optional<std::string> host_name_from_environment();

inline const std::filesystem::path kDmiFolder = "/sys/class/dmi/id";

// The raw contents of the firmware's product name and chassis type; none when unreadable (no
// DMI tables, as in many virtual machines and on ARM boards).
std::optional<std::string> dmi_product_name(const std::filesystem::path& dmi = kDmiFolder);
std::optional<std::string> dmi_chassis_type(const std::filesystem::path& dmi = kDmiFolder);

}  // namespace ombrelin::os
