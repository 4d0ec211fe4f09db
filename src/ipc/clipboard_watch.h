// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "state/app_state.h"
#include "state/guarded.h"
#include "state/json.h"

namespace ombrelin::ipc {

// Texts the program itself put on the clipboard, so that the watcher does not report them back.
// Holding more than 20 empties the set, the text just added included.
class OwnClipboardSet {
 public:
  void record(const std::string& text);
  // A poisoned set counts as not holding the text, so the change is reported.
  bool contains(const std::string& text);
  void clear();

 private:
  Guarded<std::set<std::string>> texts_;
};

inline OwnClipboardSet OWN_CLIPBOARD_TEXTS;
inline OwnClipboardSet OWN_CLIPBOARD_FILES;  // file lists, their paths joined with ","

// The entries that name an existing regular file (links followed), in order.
std::vector<std::string> keep_existing_files(const std::vector<std::string>& paths);

// What one pass saw: the existing regular files of the clipboard's file list (empty when it holds
// none), and its text only when there were no files (nothing when unreadable).
struct ClipboardSeen {
  std::vector<std::string> files;
  std::optional<std::string> text;
  // Every entry of the file list, existing or not, joined with ",": empty when there is none.
  std::string listed;
};

// The watcher's memory between passes.
struct ClipboardMemory {
  std::string last_text;
  std::string last_files;  // the paths joined with ","
};

// The memory of a watcher that starts with `seen` on the clipboard: nothing there is reported.
ClipboardMemory clipboard_start_memory(const std::optional<std::vector<std::string>>& all_files,
                                       const std::optional<std::string>& text);

// One pass over what the clipboard holds: updates `memory`, and gives the payload of the
// "clipboard-changed" event to emit, if any.
std::optional<Json> clipboard_pass(ClipboardMemory& memory, const ClipboardSeen& seen,
                                   bool file_sync, OwnClipboardSet& own_texts,
                                   OwnClipboardSet& own_files);

inline constexpr std::chrono::milliseconds kClipboardWatchPeriod{500};

// Starts the watcher: every period a thread checks the settings and the devices (the clipboard
// is looked at only while sync is on and a device is online), then the clipboard is read and the
// pass runs on the shell's main loop. Runs until the process ends.
Status start_clipboard_watch(shell::Shell& shell, AppState& state,
                             std::chrono::milliseconds period = kClipboardWatchPeriod);

}  // namespace ombrelin::ipc
