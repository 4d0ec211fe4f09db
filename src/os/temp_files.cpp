// SPDX-License-Identifier: MIT
#include "os/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "os/file_descriptor.h"

namespace ombrelin::os {
namespace fs = std::filesystem;
namespace {

fs::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  // A relative TMPDIR would depend on the current directory, so only an absolute one is used.
  if (dir != nullptr && *dir == '/') return dir;
  return "/tmp";
}

Status check_own_private_dir(const fs::path& dir) {
  struct stat info {};
  // lstat looks at a link itself rather than its target, so a link to a folder fails the next
  // test.
  if (::lstat(dir.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail("the temporary folder is not a folder: " + dir.string());
  if (info.st_uid != ::geteuid()) return fail("the temporary folder belongs to another user");
  // The owner is checked first, so only this user's own folder is changed: 0755 becomes 0700, and
  // 0700 is left alone.
  if ((info.st_mode & 0777) != S_IRWXU && ::chmod(dir.c_str(), S_IRWXU) != 0) {
    return fail(std::strerror(errno));
  }
  return {};
}

// A slash or ".." could lead out of the folder, and a zero byte would cut the name short when
// passed to the system as a C string.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(std::strerror(errno));
    // A write may take fewer bytes than asked; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Result<fs::path> private_temp_dir() {
  const fs::path dir = temp_root() / ("ombrelin-" + std::to_string(::geteuid()));
  // An existing entry is accepted here whatever it is, and the check below decides whether it can
  // be used.
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  if (const Status checked = check_own_private_dir(dir); !checked) return checked.failure();
  return dir;
}

Result<fs::path> write_private_temp_file(std::string_view name, std::string_view bytes) {
  if (!plain_file_name(name)) return fail("not a plain file name");
  auto dir = private_temp_dir();
  if (!dir) return dir.failure();
  const fs::path file = *dir / std::string(name);
  // Unlinking removes a link itself, not its target. O_EXCL then makes the open fail if something
  // has taken the name again in between.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  FileDescriptor fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd) return fail(std::strerror(errno));
  if (const Status written = write_all(fd.get(), bytes); !written) {
    (void)::unlink(file.c_str());
    return written.failure();
  }
  return file;
}

namespace {

Result<fs::path> own_private_subfolder(const fs::path& parent, std::string_view name) {
  const fs::path dir = parent / std::string(name);
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  if (const Status checked = check_own_private_dir(dir); !checked) return checked.failure();
  return dir;
}

// Removes all but the `keep` newest folders directly inside `parent`.
void prune_folders(const fs::path& parent, std::size_t keep) {
  // The time comes first in the pair, so sorting in descending order puts the newest first; equal
  // times fall back to the path.
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    // is_directory follows links, hence the separate test that leaves linked folders out.
    if (entry.is_directory(error) && !entry.is_symlink(error))
      found.emplace_back(entry.last_write_time(error), entry.path());
  }
  if (found.size() <= keep) return;
  std::ranges::sort(found, std::greater<>());
  for (std::size_t i = keep; i < found.size(); ++i)
    fs::remove_all(found[i].second, error);
}

}  // namespace

Result<fs::path> write_private_drop(std::string_view name, std::string_view bytes,
                                    std::size_t keep) {
  if (!plain_file_name(name)) return fail("not a plain file name");
  auto dir = private_temp_dir();
  if (!dir) return dir.failure();
  auto drops = own_private_subfolder(*dir, "drops");
  if (!drops) return drops.failure();
  // Pruning first leaves room for the new folder: with `keep` 3, two old ones stay and the new one
  // makes three. 0 and 1 both leave just the new one.
  prune_folders(*drops, keep == 0 ? 0 : keep - 1);
  std::string folder = (*drops / "XXXXXX").string();
  // mkdtemp replaces the X's in `folder` itself, so the string holds the real path afterwards.
  if (::mkdtemp(folder.data()) == nullptr) return fail(std::strerror(errno));
  const fs::path file = fs::path(folder) / std::string(name);
  FileDescriptor fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd) return fail(std::strerror(errno));
  if (const Status written = write_all(fd.get(), bytes); !written) {
    std::error_code error;
    fs::remove_all(folder, error);
    return written.failure();
  }
  return file;
}

namespace {

struct HeldFiles {
  std::mutex mutex;
  // A multiset, because several holds may name the same file and each adds its own entry.
  std::multiset<std::string> paths;
};

HeldFiles& held_files() {
  static HeldFiles held;
  return held;
}

std::string held_key(const fs::path& path) {
  // Works on the text alone, turning "/tmp/a/../b" into "/tmp/b" without resolving links, so a
  // hold matches only if its path is otherwise spelled as the pruning finds it.
  return path.lexically_normal().string();
}

bool is_held(const fs::path& path) {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  return held.paths.contains(held_key(path));
}

}  // namespace

TempFileHold::TempFileHold(const std::vector<fs::path>& paths) {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  for (const fs::path& path : paths) {
    held_.push_back(held_key(path));
    held.paths.insert(held_.back());
  }
}

TempFileHold::~TempFileHold() {
  HeldFiles& held = held_files();
  std::lock_guard lock(held.mutex);
  for (const std::string& key : held_) {
    // Erasing by iterator drops one entry; erasing by key would also end other holds on the same
    // file.
    if (const auto found = held.paths.find(key); found != held.paths.end()) held.paths.erase(found);
  }
}

void prune_private_temp_files(std::string_view prefix, std::size_t keep) {
  auto dir = private_temp_dir();
  if (!dir) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(*dir, error)) {
    if (!entry.is_regular_file(error) || !entry.path().filename().string().starts_with(prefix)) {
      continue;
    }
    found.emplace_back(entry.last_write_time(error), entry.path());
  }
  if (found.size() <= keep) return;
  std::ranges::sort(found, std::greater<>());
  for (std::size_t i = keep; i < found.size(); ++i) {
    // Held files count in the ranking but are skipped here, so more than `keep` may remain: with
    // `keep` 2 and the oldest of five held, three stay.
    if (!is_held(found[i].second)) fs::remove(found[i].second, error);
  }
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  fs::path real_folder = fs::weakly_canonical(folder, error);
  if (error || real_folder.empty()) return false;
  // A trailing slash adds an empty last element that would match nothing in `real_path`; "/a/b/"
  // becomes "/a/b".
  if (!real_folder.has_filename()) real_folder = real_folder.parent_path();
  const fs::path real_path = fs::weakly_canonical(path, error);
  if (error) return false;
  // Compares whole path elements, so "/a/bc" is not inside "/a/b". The path must also have an
  // element left over, which rules out the folder itself.
  const auto [folder_end, path_at] = std::ranges::mismatch(real_folder, real_path);
  return folder_end == real_folder.end() && path_at != real_path.end();
}

bool is_private_temp_file(const fs::path& path) {
  auto dir = private_temp_dir();
  if (!dir) return false;
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  // The resolved parent must be the folder itself, so files in subfolders and links leading
  // elsewhere give false. The second test of `error` covers resolving the folder.
  return !error && real.parent_path() == fs::weakly_canonical(*dir, error) && !error &&
         fs::is_regular_file(real, error);
}

}  // namespace ombrelin::os
