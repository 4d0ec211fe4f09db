// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "state/result.h"

namespace ombrelin::app {

// "https://" and the statistics host of the build; empty when the build names none, and then no
// report is ever sent.
std::string statistics_base_address();

// base + "/v1/public/statistics/" + app id + "/addOnly?from=" + the platform name with every byte
// but ASCII letters and digits written as %XX.
std::string usage_report_address(std::string_view base, std::string_view app_id,
                                 std::string_view platform_name);

// Start-up's part: when the database at `database_path` has no "app-statistics-reported"
// setting, starts `report_app_statistics` on a thread of its own. Nothing happens with an empty
// base address, a database that does not open, or any stored value. Tells whether a report was
// started; fails only when the thread cannot start.
Result<bool> start_usage_report(const std::filesystem::path& database_path, std::string_view base);

// Thread body: one GET of `address` through curl; on success stores
// "app-statistics-reported" = "true" through a connection of its own.
void report_app_statistics(const std::string& address, const std::filesystem::path& database_path);

}  // namespace ombrelin::app
