// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

#include "state/json.h"
#include "state/result.h"

namespace ombrelin::shell {

// The shell's updater, as the pages reach it through "updater_check", "updater_download" and
// "updater_install". The calls may take long: shells make them off their main thread.
class UpdateService {
 public:
  using DownloadEvent = std::function<void(const Json& event)>;

  virtual ~UpdateService() = default;
  // Null when there is nothing to update, else {"version", "notes"}. `target` names the platform
  // and the language, as the update service reads them.
  virtual Result<Json> check(std::string_view target) = 0;
  // Downloads the update the last check found, telling {"event": "Started"[, "contentLength"]},
  // {"event": "Progress", "chunkLength"[, "contentLength"]} and {"event": "Finished"}.
  virtual Status download(const DownloadEvent& on_event) = 0;
  // Installs the downloaded update; the pages restart the program afterwards.
  virtual Status install() = 0;
};

// The event the pages' download follows.
inline constexpr std::string_view kUpdaterDownloadEvent = "updater-download";

}  // namespace ombrelin::shell
