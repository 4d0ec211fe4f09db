// SPDX-License-Identifier: MIT
#include "app/usage_report.h"

#include <cstdio>

#include "config/build_config.h"
#include "db/connection.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "os/process.h"
#include "state/log.h"
#include "state/task.h"

namespace ombrelin::app {
namespace {

// Sends a single usage report by curl and records its success in the database, so that later
// starts send none. The start-up side checks that the setting is absent and builds the address;
// the request then runs on a detached thread, which stores the setting only after curl succeeds.
// Both sides share just this setting's key and open their own database connections.
constexpr std::string_view kReportedSetting = "app-statistics-reported";
constexpr std::string_view kTag = "[Statistics]";
constexpr std::string_view kReportFailed = "[Statistics] Report failed";
constexpr std::string_view kReported = "[Statistics] Reported successfully";
constexpr std::string_view kRequestTimeoutSeconds = "60";

// Plain ASCII ranges keep the answer independent of the locale and defined for negative char
// values.
bool ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (ascii_alphanumeric(c)) {
      out += c;
    } else {
      // Room for the percent sign, two hex digits and the terminator; a space becomes "%20".
      char escaped[4];
      // Without the cast a byte such as 0xC3 could be sign-extended to FFFFFFC3 and cut to "%FF"
      // by the buffer size.
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out;
}

// Only an absent setting makes the report due; a failed open or read means no report this time.
bool report_due(const std::filesystem::path& database_path) {
  auto db = db::Connection::open(database_path);
  if (!db) return false;
  auto reported = db::get_setting(*db, kReportedSetting);
  // The outer result tells whether the read worked, the inner optional whether the setting exists.
  // Even a stored "false" counts as reported.
  return reported && !reported->has_value();
}

// Errors are dropped: if the setting cannot be stored, the report simply stays due and a later
// start sends it again.
void remember_reported(const std::filesystem::path& database_path) {
  auto db = db::Connection::open(database_path);
  if (db) (void)db::upsert_setting(*db, kReportedSetting, "true");
}

}  // namespace

std::string statistics_base_address() {
  if (build::kStatisticsHost.empty()) return {};
  return "https://" + std::string(build::kStatisticsHost);
}

std::string usage_report_address(std::string_view base, std::string_view app_id,
                                 std::string_view platform_name) {
  return std::string(base) + "/v1/public/statistics/" + std::string(app_id) +
         "/addOnly?from=" + percent_encoded(platform_name);
}

Result<bool> start_usage_report(const std::filesystem::path& database_path,
                                std::string_view base) {
  // The base is tested first, so an empty one does not even open the database.
  if (base.empty() || !report_due(database_path)) return false;
  const std::string address =
      usage_report_address(base, build::kStatisticsAppId, discovery::DEVICE_FACTS->os);
  // Address and path are captured by copy because the thread can outlive this call and its
  // reference parameters.
  auto spawned = spawn_detached(
      kTag, [address, database_path] { report_app_statistics(address, database_path); });
  if (!spawned) return spawned.failure();
  return true;
}

void report_app_statistics(const std::string& address, const std::filesystem::path& database_path) {
  // --fail turns an HTTP error status into a failed run, as a failed request should be.
  auto ran = os::run_process({"curl", "--silent", "--show-error", "--fail", "--location",
                                    "--max-time", std::string(kRequestTimeoutSeconds), "--output",
                                    "/dev/null", address});
  if (!ran) return;
  // An HTTP error or the time limit ends here with the setting still absent, so a later start
  // tries again.
  if (ran->exit_code != 0) {
    log_out(kReportFailed);
    return;
  }
  remember_reported(database_path);
  log_out(kReported);
}

}  // namespace ombrelin::app
