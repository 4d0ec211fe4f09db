// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "web_assets/embedded_assets.h"

namespace ombrelin::lab {

// Why the pages cannot be tested in a browser here (no front end built in, no chromium or no
// playwright-core beside the browser tests), or nothing when they can.
inline std::optional<std::string> browser_tests_unavailable(const std::filesystem::path& browser_tests) {
  if (web_assets::embedded_pack().find("/index.html") == nullptr) {
    return "built without the front end (web/)";
  }
  if (!std::filesystem::exists("/usr/bin/chromium") ||
      !std::filesystem::exists(browser_tests / "node_modules" / "playwright-core")) {
    return "chromium or playwright-core is missing: run scripts/install-deps.sh";
  }
  return std::nullopt;
}

}  // namespace ombrelin::lab
