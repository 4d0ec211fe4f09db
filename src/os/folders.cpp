// SPDX-License-Identifier: MIT
#include "os/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "config/build_config.h"

namespace ombrelin::os {
namespace fs = std::filesystem;
namespace {

// Finds the user's folders and creates private ones. Environment variables come first, with empty
// ones treated as unset; the home folder falls back to the password database, and the data and
// documents folders are built on it. The creating functions set permissions explicitly and report
// failure as a Status.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = env_path("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> user_data_home() {
  // A relative value is ignored, as it would change meaning with the working directory.
  if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  if (auto xdg = env_path("XDG_DOCUMENTS_DIR"); xdg && xdg->is_absolute()) return xdg;
  if (auto home = home_dir()) return *home / "Documents";
  return std::nullopt;
}

fs::path app_data_dir() {
  if (auto root = user_data_home()) return *root / std::string(build::kAppIdentifier);
  fs::path base = env_path("HOME").value_or(env_path("USERPROFILE").value_or(fs::path(".")));
  return base / ".ombrelin-qelvo";
}

Status create_private_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(error.message());
  // Needed for a folder that already existed too, which create_directories accepts without
  // touching its permissions.
  if (::chmod(dir.c_str(), S_IRWXU) != 0) return fail(std::strerror(errno));
  return {};
}

Status make_private_file(const fs::path& file) {
  // Without O_TRUNC, existing content is kept. The mode here applies only on creation, so fchmod
  // sets it for an older file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return fail(std::strerror(errno));
  const int changed = ::fchmod(fd, S_IRUSR | S_IWUSR);
  // close may overwrite errno, so the value from fchmod is kept first.
  const int saved_errno = errno;
  ::close(fd);
  if (changed != 0) return fail(std::strerror(saved_errno));
  return {};
}

}  // namespace ombrelin::os
