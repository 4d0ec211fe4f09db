// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "os/file_descriptor.h"
#include "state/json.h"

namespace ombrelin::shell {

// The local files the pages may be shown (the page server's /shell/file, the GTK shell's file
// scheme): what lies in the folders the program names (the storage folder, its temporary files),
// what the user picked in a dialog or dropped on a window, and what the program's records name;
// never anything in the folders it keeps apart (the data folder with the database and the key).
// Paths are compared once every link is resolved, so a link cannot lead out of a shown folder.
class ShownFiles {
 public:
  struct Places {
    std::vector<std::filesystem::path> shown;  // everything below them may be shown
    std::vector<std::filesystem::path> never;  // nothing below them, whatever else says
  };
  using PlacesSource = std::function<Places()>;
  // Whether the program's records name the file. It is asked for the resolved path, and for the
  // path as given only when no link lies on it.
  using RecordCheck = std::function<bool(const std::filesystem::path&)>;

  // Until the sources are set only picked files are shown.
  void set_sources(PlacesSource places, RecordCheck recorded);
  // A file the user picked in a dialog or dropped on a window; the oldest are forgotten beyond
  // kMaxPicked.
  void note_picked(const std::filesystem::path& path);
  // The resolved path to open when the file may be shown.
  std::optional<std::filesystem::path> shown_path(const std::filesystem::path& path) const;

  static constexpr std::size_t kMaxPicked = 4096;

 private:
  mutable std::mutex mutex_;
  PlacesSource places_;
  RecordCheck recorded_;
  std::deque<std::filesystem::path> picked_;  // resolved
};

// The file the pages may be shown at `path`, opened for reading: its resolved path is opened one
// part at a time without following any link, so a link put in place after the check is refused.
// Only a regular file opens (non-blocking, so a named pipe cannot hold the caller); nothing else.
os::FileDescriptor open_shown_file(const ShownFiles& files, const std::filesystem::path& path);

// Notes the paths of a dialog's answer (null, a path or a list of paths) as picked.
void note_picked_answer(ShownFiles& files, const Json& answer);

// Whether `path` is `folder` or lies below it; both are taken as they are, without resolving.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace ombrelin::shell
