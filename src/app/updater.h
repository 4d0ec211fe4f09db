// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "identity_auth/update_signature.h"
#include "shell/update_service.h"

namespace ombrelin::app {

// Fetches `url` whole, at most `max_bytes`; `on_bytes` hears the running total as it grows.
using UpdateFetch = std::function<Result<std::string>(
    std::string_view url, std::size_t max_bytes,
    const std::function<void(std::size_t received)>& on_bytes)>;

// The largest update description and package the updater fetches.
inline constexpr std::size_t kMaxUpdateDescriptionBytes = 64U << 10U;
inline constexpr std::size_t kMaxUpdatePackageBytes = 512U << 20U;

// The updater behind the shells. The service's address is build configuration: while it is
// empty nothing is asked and there is never an update. The address may hold "{{current_version}}"
// and "{{target}}", replaced by the running version and the check's target. The service answers
// 204 / an empty body when there is nothing newer, else
//   {"version": TEXT, "notes": TEXT, "url": PACKAGE ADDRESS, "signature": BASE64 ED25519}.
// A downloaded package is handed to the installer only when its signature verifies against the
// public key built into the program; without one nothing verifies, so nothing is installed.
class Updater final : public shell::UpdateService {
 public:
  Updater(UpdaterConfig config, std::string_view current_version, UpdateFetch fetch,
          PackageInstaller install);

  Result<Json> check(std::string_view target) override;
  Status download(const DownloadEvent& on_event) override;
  Status install() override;

 private:
  struct Found {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature;
  };

  std::string endpoint_;
  std::string public_key_;
  std::string current_version_;
  UpdateFetch fetch_;
  PackageInstaller install_;
  std::mutex mutex_;
  std::optional<Found> found_;
  std::optional<std::string> package_;
};

// The address with "{{current_version}}" and "{{target}}" replaced.
std::string update_address(std::string_view endpoint, std::string_view version,
                           std::string_view target);

// Fetches with the curl program (https and http only, redirects followed, no more than asked).
Result<std::string> fetch_with_curl(std::string_view url, std::size_t max_bytes,
                                    const std::function<void(std::size_t)>& on_bytes);

// Installs a Debian package of the program through the system's authorisation prompt.
Status install_debian_package(ByteView package);

}  // namespace ombrelin::app
