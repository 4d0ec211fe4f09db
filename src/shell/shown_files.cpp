// SPDX-License-Identifier: MIT
#include "shell/shown_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace ombrelin::shell {
namespace fs = std::filesystem;
namespace {

// Decides which local files may be shown and opens them. A path is first resolved to its link-free
// form, then checked against folders, picked files and records, and the approved form is opened
// part by part and tested to be a regular file. Picks are noted in the same resolved form, so the
// two compare like with like. A relative or missing path resolves to nothing, so it is neither
// noted nor shown.
std::optional<fs::path> resolved(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

bool within_any(const fs::path& real, const std::vector<fs::path>& folders) {
  return std::ranges::any_of(folders, [&](const fs::path& folder) {
    const auto real_folder = resolved(folder);
    return real_folder && lies_within(real, *real_folder);
  });
}

// Opens an absolute path whose every part is what it names: a link anywhere on it fails the open.
os::FileDescriptor open_without_links(const fs::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return {};
  os::FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const fs::path below = path.relative_path();
  auto part = below.begin();
  // Opens each part but the last as a folder, relative to the one before. For /a/b/c, a and b are
  // opened here and the loop ends with `part` on c, which is opened for reading below.
  for (auto next = std::next(part); folder && next != below.end(); part = next++) {
    folder = os::FileDescriptor(
        ::openat(folder.get(), part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder) return {};
  return os::FileDescriptor(::openat(folder.get(), part->c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

os::FileDescriptor open_shown_file(const ShownFiles& files, const fs::path& path) {
  const auto shown = files.shown_path(path);
  if (!shown) return {};
  os::FileDescriptor file = open_without_links(*shown);
  // The test reads the open descriptor, not the path, so it describes the very file that is
  // returned.
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return file;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path clean_folder = folder.lexically_normal();
  const fs::path clean_path = path.lexically_normal();
  auto folder_part = clean_folder.begin();
  auto path_part = clean_path.begin();
  // Whole parts are compared, so /data2/x does not lie within /data, while /data itself does.
  for (; folder_part != clean_folder.end(); ++folder_part, ++path_part) {
    // A trailing separator leaves an empty last part that any path matches.
    if (folder_part->empty() && std::next(folder_part) == clean_folder.end()) return true;
    if (path_part == clean_path.end() || *path_part != *folder_part) return false;
  }
  return true;
}

void note_picked_answer(ShownFiles& files, const Json& answer) {
  if (answer.is_string()) files.note_picked(answer.get<std::string>());
  if (!answer.is_array()) return;
  for (const Json& path : answer) {
    if (path.is_string()) files.note_picked(path.get<std::string>());
  }
}

void ShownFiles::set_sources(PlacesSource places, RecordCheck recorded) {
  std::lock_guard lock(mutex_);
  places_ = std::move(places);
  recorded_ = std::move(recorded);
}

void ShownFiles::note_picked(const fs::path& path) {
  const auto real = resolved(path);
  if (!real) return;
  std::lock_guard lock(mutex_);
  // A repeated pick keeps its old place in the queue, so picking a file again does not delay its
  // removal.
  if (std::ranges::find(picked_, *real) != picked_.end()) return;
  picked_.push_back(*real);
  if (picked_.size() > kMaxPicked) picked_.pop_front();
}

std::optional<fs::path> ShownFiles::shown_path(const fs::path& path) const {
  const auto real = resolved(path);
  if (!real) return std::nullopt;
  PlacesSource places_source;
  RecordCheck recorded;
  bool picked = false;
  {
    // The sources are copied under the lock and called after its release, so a slow one holds up
    // no other caller and may itself use this object.
    std::lock_guard lock(mutex_);
    places_source = places_;
    recorded = recorded_;
    picked = std::ranges::find(picked_, *real) != picked_.end();
  }
  const Places places = places_source ? places_source() : Places{};
  // Comes before the other checks: a picked or recorded file in one of these folders is still
  // refused.
  if (within_any(*real, places.never)) return std::nullopt;
  if (picked || within_any(*real, places.shown)) return real;
  // A record names a file, not what a link put in its place later: the path as given counts only
  // when no link lies on it.
  const bool given_is_real = path.lexically_normal() == *real;
  if (recorded && (recorded(*real) || (given_is_real && recorded(path)))) return real;
  return std::nullopt;
}

}  // namespace ombrelin::shell
