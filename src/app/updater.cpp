// SPDX-License-Identifier: MIT
#include "app/updater.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "os/process.h"
#include "os/temp_files.h"
#include "state/log.h"

namespace ombrelin::app {
namespace {

// Asks a configured service for another version of the program, fetches its package and passes it
// to an installer. The calls build on each other: check remembers the offer, download fetches the
// package that offer names, and install needs both. Offer and package share one mutex, held only
// while they are copied or replaced, so fetches, event callbacks and the installer run without it.
// The last two functions do the outside work by running curl and dpkg.
constexpr std::string_view kNothingToDownload = "No update available to download.";
constexpr std::string_view kNothingToInstall = "No update available to install.";

// The search resumes behind the inserted text, so a replacement that itself holds `from` is not
// replaced again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace

// Values go in as they are, without URL escaping: "/{{target}}/{{current_version}}" with "linux"
// and "1.2.0" gives "/linux/1.2.0".
std::string update_address(std::string_view endpoint, std::string_view version,
                           std::string_view target) {
  std::string address(endpoint);
  replace_all(address, "{{current_version}}", version);
  replace_all(address, "{{target}}", target);
  return address;
}

Updater::Updater(UpdaterConfig config, std::string_view current_version, UpdateFetch fetch,
                 PackageInstaller install)
    : endpoint_(config.endpoint),
      public_key_(config.public_key),
      current_version_(current_version),
      fetch_(std::move(fetch)),
      install_(std::move(install)) {}

Result<Json> Updater::check(std::string_view target) {
  // JSON null is a success meaning no update; failures are kept for a service that cannot be
  // reached or understood.
  if (endpoint_.empty()) return Json(nullptr);
  auto answer = fetch_(update_address(endpoint_, current_version_, target),
                       kMaxUpdateDescriptionBytes, {});
  if (!answer) return fail("the update service cannot be reached: " + answer.error());
  if (answer->find_first_not_of(" \t\r\n") == std::string::npos) return Json(nullptr);
  const auto description = parse_json(*answer, kMaxJsonDepth);
  if (!description || !description->is_object()) {
    return fail("the update service answered something unreadable");
  }
  const auto version = json_text(*description, "version");
  const auto url = json_text(*description, "url");
  const auto signature = json_text(*description, "signature");
  // Notes may be missing and become empty text, but the other three are required here, since
  // download and install rely on them later.
  if (!version || version->empty() || !url || !web_address(*url) || !signature) {
    return fail("the update service's answer lacks a version, a package address or a signature");
  }
  if (*version == current_version_) return Json(nullptr);
  Found found{*version, json_text(*description, "notes").value_or(""), *url, *signature};
  // Built before `found` is moved from below. The caller sees version and notes only; address and
  // signature stay inside.
  const Json shown{{"version", found.version}, {"notes", found.notes}};
  std::lock_guard lock(mutex_);
  found_ = std::move(found);
  // A package fetched for an earlier offer must not be paired with the new offer's signature, so
  // it has to be downloaded again.
  package_.reset();
  return shown;
}

Status Updater::download(const DownloadEvent& on_event) {
  std::optional<Found> found;
  {
    std::lock_guard lock(mutex_);
    found = found_;
  }
  if (!found) return fail(std::string(kNothingToDownload));
  on_event(Json{{"event", "Started"}});
  std::size_t told = 0;
  auto package = fetch_(found->url, kMaxUpdatePackageBytes, [&](std::size_t received) {
    // Totals that do not grow are dropped, which also keeps the unsigned subtraction below from
    // wrapping. Totals of 400 and then 1000 send chunk lengths 400 and 600.
    if (received <= told) return;
    on_event(Json{{"event", "Progress"}, {"chunkLength", received - told}});
    told = received;
  });
  if (!package) return fail("the update was not downloaded: " + package.error());
  // Covers bytes the fetch did not announce: with 1000 told and a package of 1200, a last chunk of
  // 200 is sent, so the lengths add up to the package size.
  if (package->size() > told) {
    on_event(Json{{"event", "Progress"}, {"chunkLength", package->size() - told}});
  }
  on_event(Json{{"event", "Finished"}});
  std::lock_guard lock(mutex_);
  package_ = std::move(*package);
  return {};
}

Status Updater::install() {
  std::optional<Found> found;
  std::optional<std::string> package;
  {
    std::lock_guard lock(mutex_);
    found = found_;
    package = package_;
  }
  // Both values stay stored whatever the outcome, so install can be tried again without another
  // download.
  if (!found || !package) return fail(std::string(kNothingToInstall));
  const Status installed =
      install_verified_update(as_bytes(*package), found->signature, public_key_, install_);
  if (!installed) log_err("[Updater] the update was not installed: " + installed.error());
  return installed;
}

Result<std::string> fetch_with_curl(std::string_view url, std::size_t max_bytes,
                                    const std::function<void(std::size_t)>& on_bytes) {
  auto target = os::write_private_temp_file("update-download", "");
  if (!target) return target.failure();
  const std::vector<std::string> argv = {"curl", "--fail", "--silent", "--show-error",
                                         "--location", "--proto", "=https,http", "--proto-redir",
                                         "=https,http", "--max-filesize",
                                         std::to_string(max_bytes), "--output",
                                         target->string(), "--", std::string(url)};
  auto ran = os::run_process(argv);
  std::ostringstream read;
  read << std::ifstream(*target, std::ios::binary).rdbuf();
  std::string bytes = std::move(read).str();
  std::error_code ignored;
  // Removed before any result is looked at, so failed runs leave no file behind either.
  std::filesystem::remove(*target, ignored);
  if (!ran) return ran.failure();
  if (ran->exit_code != 0) return fail("curl ended with " + std::to_string(ran->exit_code));
  // Checked on the bytes actually read, so the limit does not rest on curl's own option; exactly
  // `max_bytes` is still accepted.
  if (bytes.size() > max_bytes) return fail("the answer is too large");
  if (on_bytes) on_bytes(bytes.size());
  return bytes;
}

Status install_debian_package(ByteView package) {
  auto file = os::write_private_temp_file(
      "update.deb", as_text(package));
  if (!file) return file.failure();
  // The file must exist until dpkg has ended. A declined authorisation makes pkexec exit with a
  // nonzero code, reported below as a failure.
  auto ran = os::run_process({"pkexec", "dpkg", "--install", file->string()});
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
  if (!ran) return ran.failure();
  if (ran->exit_code != 0) return fail("the package manager ended with " + std::to_string(ran->exit_code));
  return {};
}

}  // namespace ombrelin::app
