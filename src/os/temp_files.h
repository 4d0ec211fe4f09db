// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/result.h"

namespace ombrelin::os {

// The program's own temporary folder: "ombrelin-<uid>" in TMPDIR (else /tmp), made by this user,
// mode 0700. Another user's folder or a link in its place is refused.
Result<std::filesystem::path> private_temp_dir();

// Writes `bytes` to `name` in the private temporary folder, replacing a file of that name; the new
// file is created exclusively (O_EXCL | O_NOFOLLOW, 0600), so a planted link is never written
// through. `name` must be a plain file name.
Result<std::filesystem::path> write_private_temp_file(std::string_view name,
                                                      std::string_view bytes);

// Writes `bytes` as the file `name` in a fresh folder of its own below "drops" in the private
// temporary folder, so that the file keeps its own name beside others of the same name. Only the
// `keep` newest of those folders stay. `name` must be a plain file name.
Result<std::filesystem::path> write_private_drop(std::string_view name, std::string_view bytes,
                                                 std::size_t keep);

// Removes the oldest files of the private temporary folder whose names begin with `prefix`,
// keeping the `keep` newest and every file a TempFileHold names.
void prune_private_temp_files(std::string_view prefix, std::size_t keep);

// While it lives, the files it names are never pruned: a send that still reads them holds them.
class TempFileHold {
 public:
  explicit TempFileHold(const std::vector<std::filesystem::path>& paths);
  ~TempFileHold();
  TempFileHold(const TempFileHold&) = delete;
  TempFileHold& operator=(const TempFileHold&) = delete;

 private:
  std::vector<std::string> held_;
};

// Whether `path` names a regular file directly inside the private temporary folder.
bool is_private_temp_file(const std::filesystem::path& path);

// Whether `path`, with links resolved, lies inside `folder` (not the folder itself).
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace ombrelin::os
