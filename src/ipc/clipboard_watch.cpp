// SPDX-License-Identifier: MIT
#include "ipc/clipboard_watch.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "db/device_store.h"
#include "db/settings.h"
#include "state/task.h"
#include "state/text.h"

namespace ombrelin::ipc {
namespace {

// Polls the clipboard and emits an event when something new was copied by someone other than the
// program. A detached thread sleeps, checks settings and devices, and posts a pass to the shell's
// main loop, which reads the clipboard, compares it with the previous pass and filters out the
// program's own texts and files. Once started, the memory is used only by these passes and so has
// no lock; the atomic flag links the thread and the loop.
constexpr std::size_t kMaxOwnTexts = 20;

// "/a" and "/b" give "/a,/b". Lists are compared in this form, so the same files in another order
// count as a change.
std::string joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths)
    text += (text.empty() ? "" : ",") + path;
  return text;
}

bool setting_is_true(db::Connection& db, std::string_view key) {
  auto value = db::get_setting(db, key);
  // A failed read counts as off, as does any value other than the exact text "true".
  return value && *value == "true";
}

bool any_device_online(db::Connection& db) {
  auto devices = db::list_devices(db);
  if (!devices || !devices->is_array()) return false;
  for (const Json& device : *devices) {
    if (device.is_object() && json_text(device, "status") == "online") return true;
  }
  return false;
}

// Steps before the clipboard is touched: sync on and a device online; the file sync switch.
std::optional<bool> watch_due(AppState& state) {
  auto db = state.db.lock();
  // Nothing means that this round is skipped; a contained false still lets text through, only
  // without files.
  if (!db) return std::nullopt;
  if (!setting_is_true(**db, "set-clipboard-sync")) return std::nullopt;
  const bool file_sync = setting_is_true(**db, "set-clipboard-file-sync");
  if (!any_device_online(**db)) return std::nullopt;
  return file_sync;
}

ClipboardSeen look_at_clipboard(shell::Shell& shell) {
  ClipboardSeen seen;
  if (auto files = shell.clipboard_files()) {
    seen.files = keep_existing_files(*files);
    // Joined from the unfiltered list, so that the program's own files are still recognised after
    // they have been deleted.
    seen.listed = joined(*files);
  }
  if (seen.files.empty()) seen.text = shell.clipboard_text();
  return seen;
}

}  // namespace

void OwnClipboardSet::record(const std::string& text) {
  (void)texts_.with([&](std::set<std::string>& texts) {
    texts.insert(text);
    if (texts.size() > kMaxOwnTexts) texts.clear();
  });
}

bool OwnClipboardSet::contains(const std::string& text) {
  auto found = texts_.with([&](std::set<std::string>& texts) { return texts.contains(text); });
  return found && *found;
}

void OwnClipboardSet::clear() {
  (void)texts_.with([](std::set<std::string>& texts) { texts.clear(); });
}

std::vector<std::string> keep_existing_files(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    std::error_code error;
    // With the error argument, an entry that cannot be examined gives false instead of throwing,
    // and is left out.
    if (std::filesystem::is_regular_file(path, error)) kept.push_back(path);
  }
  return kept;
}

ClipboardMemory clipboard_start_memory(const std::optional<std::vector<std::string>>& all_files,
                                       const std::optional<std::string>& text) {
  return ClipboardMemory{text.value_or(""), all_files ? joined(*all_files) : ""};
}

std::optional<Json> clipboard_pass(ClipboardMemory& memory, const ClipboardSeen& seen,
                                   bool file_sync, OwnClipboardSet& own_texts,
                                   OwnClipboardSet& own_files) {
  if (!seen.files.empty()) {
    const std::string files = joined(seen.files);
    if (files == memory.last_files) return std::nullopt;
    // Remembered even if not reported, so switching file sync on later does not announce a list
    // that was already there.
    memory.last_files = files;
    if (!file_sync || own_files.contains(files)) return std::nullopt;
    return Json{{"type", "files"}, {"files", seen.files}};
  }
  // Lets the same files be reported again once something else has been on the clipboard. The last
  // text, in contrast, is kept while files are there.
  memory.last_files.clear();
  // Files the program put there that have gone since: what the clipboard offers as their text is
  // their paths, never the user's text.
  if (!seen.listed.empty() && own_files.contains(seen.listed)) return std::nullopt;
  const std::string text = seen.text.value_or("");
  if (split_whitespace(text).empty()) {
    // After a blank clipboard, copying the earlier text again counts as new.
    memory.last_text.clear();
    return std::nullopt;
  }
  if (text == memory.last_text) return std::nullopt;
  // Stored before the own-text check: the set may be emptied while the text is still on the
  // clipboard, and the memory then keeps it from being reported.
  memory.last_text = text;
  if (own_texts.contains(text)) return std::nullopt;
  return Json{{"type", "text"}, {"text", text}};
}

Status start_clipboard_watch(shell::Shell& shell, AppState& state,
                             std::chrono::milliseconds period) {
  // Shared ownership keeps the memory alive for the thread and its queued passes after this
  // function returns. The shell and the state are captured by reference and must outlive the
  // thread.
  auto memory = std::make_shared<ClipboardMemory>(
      clipboard_start_memory(shell.clipboard_files(), shell.clipboard_text()));
  // A pass still waiting for the main loop is not queued again.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  return spawn_detached("[Clipboard]", [&shell, &state, period, memory, pending] {
    while (true) {
      std::this_thread::sleep_for(period);
      const std::optional<bool> file_sync = watch_due(state);
      // The flag is set only when a pass is due; if it was already set, a pass is still queued and
      // this round adds none.
      if (!file_sync || pending->exchange(true)) continue;
      const Status posted = shell.dispatch([&shell, memory, pending, sync = *file_sync] {
        // Cleared as the pass begins; if it stayed set, no further pass would ever be posted.
        pending->store(false);
        const ClipboardSeen seen = look_at_clipboard(shell);
        if (auto change = clipboard_pass(*memory, seen, sync, OWN_CLIPBOARD_TEXTS,
                                         OWN_CLIPBOARD_FILES)) {
          (void)shell.emit("clipboard-changed", *change);
        }
      });
      if (!posted) return;  // the loop has ended
    }
  });
}

}  // namespace ombrelin::ipc
