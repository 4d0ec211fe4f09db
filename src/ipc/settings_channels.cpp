// SPDX-License-Identifier: MIT
#include "ipc/settings_channels.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "db/settings.h"
#include "os/power.h"

namespace ombrelin::ipc {
namespace {

namespace fs = std::filesystem;
using db::Connection;

// Channels that store their value under their own name.
constexpr std::array<std::string_view, 18> kStoredUnderOwnName = {
    "set-e2e-enabled",           "set-stealth-mode",           "set-prevent-sleep",
    "set-history-limit",         "set-clipboard-sync",         "set-auto-discovery",
    "set-e2e-personal-key",      "set-notification-sound",     "set-delete-permanently",
    "set-chat-message-limit",    "set-discovery-interval",     "set-clipboard-file-sync",
    "set-allow-insecure-data",   "set-file-transfer-window",   "set-notification-details",
    "set-auto-update-device-ip", "set-skip-clipboard-history", "set-auto-write-received-clipboard",
};

// The word with its quotation marks, six characters. The badge switch and get_e2e_enabled take it
// as on, next to the bare word; switch_reading does not.
constexpr std::string_view kQuotedTrue = "\"true\"";

// The write and its notice happen under one hold of the connection, so no other user of it comes
// between them. A failed write gives no notice.
Status store(AppState& state, std::string_view key, std::string_view text) {
  return state.db.with([&](Connection& db) -> Status {
    if (auto stored = db::store_setting(db, key, text); !stored) return stored;
    db::note_setting_written(state, db, key);
    return {};
  });
}

// The keep-awake and insecure-data switches take effect before the value is stored, so a failing
// write leaves them in force until the next change or start.
Result<Json> store_under_own_name(ChannelContext& context, Args& args, std::string_view key) {
  // Must stay first: a refused call may neither flip a switch nor write anything.
  if (auto writable = personal_key_writable(context, key); !writable) return writable.failure();
  const Json value = arg_value(args, 0);
  if (key == "set-prevent-sleep") os::set_prevent_sleep(switch_reading(value));
  if (key == "set-allow-insecure-data") {
    const Status switched = context.state.allow_insecure_data.with(
        [&](bool& allowed) { allowed = switch_reading(value); });
    // If the switch cannot be set, nothing is stored either.
    if (!switched) return switched.failure();
  }
  if (auto stored = store(context.state, key, stored_text(value)); !stored) {
    return stored.failure();
  }
  return success();
}

// Received files go into this folder, so only an absolute folder path (or one under the home
// folder, "~/...") is taken; the folder need not exist yet.
Result<std::string> storage_folder_text(const Json& value) {
  if (!value.is_string()) return fail("invalid storage path: expected a folder path as text");
  const std::string& text = value.get_ref<const std::string&>();
  // System calls end a path at the first NUL, so the folder checked below would differ from the
  // text that is stored.
  if (text.find('\0') != std::string::npos) return fail("invalid storage path: contains a NUL");
  const fs::path folder = db::storage_path_from_text(text);
  if (!folder.is_absolute()) {
    return fail("invalid storage path: not an absolute folder path: " + text);
  }
  std::error_code error;
  // The error_code form does not throw, and the error is not read because a missing folder is
  // fine. What already exists must be a folder.
  const fs::file_status status = fs::status(folder, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return fail("invalid storage path: not a folder: " + text);
  }
  // The text is returned as given, not the expanded path: "~/Inbox" stays "~/Inbox" and is
  // resolved again when it is read.
  return text;
}

Result<Json> set_storage_path(ChannelContext& context, Args& args) {
  const Json value = arg_value(args, 0);
  // The check runs inside the lambda, so a refused folder leaves by the same status as a failed
  // write and the old path stays stored.
  const Status stored = context.state.db.with([&](Connection& db) -> Status {
    auto folder = storage_folder_text(value);
    if (!folder) return folder.failure();
    return db::store_setting(db, "storagePath", *folder);
  });
  if (!stored) return stored.failure();
  return success();
}

// Two levels of result: a failure means the setting could not be read, an empty optional that
// there is no count worth showing.
Result<std::optional<std::int64_t>> stored_badge_count(AppState& state) {
  auto stored =
      state.db.with([](Connection& db) { return db::get_setting(db, "set-badge-count"); });
  if (!stored) return stored.failure();
  return badge_count_from_text(*stored);
}

// The connection is released while the shell shows the badge and taken again to store.
Result<Json> set_show_unread_badge(ChannelContext& context, Args& args) {
  const Json value = arg_value(args, 0);
  const std::string text = stored_text(value);
  // On for the boolean true and for the texts true and "true" with its quotes; everything else is
  // off.
  const bool badge_on =
      value.is_boolean() ? value.get<bool>() : text == "true" || text == kQuotedTrue;
  // Without a main window only the setting is stored. With one, the count stays empty when the
  // badge is off or no valid count is stored, and a failed read of the count ends the call before
  // the switch is saved.
  if (context.shell.has_window(shell::kMainWindow)) {
    std::optional<std::int64_t> count;
    if (badge_on) {
      auto stored = stored_badge_count(context.state);
      if (!stored) return stored.failure();
      count = *stored;
    }
    (void)context.shell.set_badge_count(shell::kMainWindow, count);
  }
  if (auto stored = store(context.state, "set-show-unread-badge", text); !stored) {
    return stored.failure();
  }
  return success();
}

Result<Json> get_e2e_enabled(ChannelContext& context, Args&) {
  auto stored =
      context.state.db.with([](Connection& db) { return db::get_setting(db, "set-e2e-enabled"); });
  if (!stored) return stored.failure();
  // A setting that was never stored compares unequal to both texts and so reads as false.
  return Json(*stored == "true" || *stored == kQuotedTrue);
}

// Removes every quote at either end, paired or not, so a text of quotes alone becomes empty.
std::string_view trim_quotes(std::string_view text) {
  while (text.starts_with('"'))
    text.remove_prefix(1);
  while (text.ends_with('"'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// The boolean true and the text "true" end up as the same four characters, so readers of a setting
// need not know which one the page sent.
std::string stored_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : to_json_text(value);
}

// The number 1 becomes "1" and therefore reads as off.
bool switch_reading(const Json& value) {
  return value.is_boolean() ? value.get<bool>() : stored_text(value) == "true";
}

std::optional<std::int64_t> badge_count_from_text(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::string_view digits = trim_quotes(*stored);
  // from_chars takes a minus sign but no plus, so one plus is removed by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The whole text must be one number of at least 1 that fits 64 bits. "12" in quotes gives 12 and
  // "+3" gives 3, while "12a" stops early, "0" and "-4" are too small, and an empty or overflowing
  // text fails as well.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || count < 1) {
    return std::nullopt;
  }
  return count;
}

// Only the personal key is tied to the main window; every other key passes from any window.
Status personal_key_writable(const ChannelContext& context, std::string_view key) {
  if (key == db::kPersonalKeySetting && context.window != shell::kMainWindow) {
    return fail("the personal key is not writable from this window");
  }
  return {};
}

void add_settings_channels(ChannelTable& table) {
  for (const std::string_view name : kStoredUnderOwnName) {
    // `name` is captured by value. It is a view of a string literal, which lives as long as the
    // program, so the handler can use it long after the loop has ended.
    table.add(std::string(name), [name](ChannelContext& context, Args& args) {
      return store_under_own_name(context, args, name);
    });
  }
  table.add("set-storage-path", set_storage_path);
  table.add("set-show-unread-badge", set_show_unread_badge);
  table.add("get-e2e-enabled", get_e2e_enabled);
}

}  // namespace ombrelin::ipc
