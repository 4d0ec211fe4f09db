// SPDX-License-Identifier: MIT
#include "ipc/settings_channels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/settings.h"
#include "os/power.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/ipc/channel_names.h"
#include "unit/support/captured_log.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::ipc {
namespace {

// Checks the settings channels in up to three places: the reply, the raw row in the settings
// table, and the live copy some settings have, such as a flag in the app state, the main window's
// badge or the log line about sleep. Rows are read by SQL and not through a channel, so sealed or
// oddly typed values show as they are at rest. The personal key is also tried through the
// key-value and import channels, since those reach the same row. Poisoned locks show which step
// fails first and what is left unwritten.
const Json kSuccess = {{"success", true}};

class SettingsChannels : public testing::ChannelTest {
 protected:
  std::string setting(std::string_view key) {
    return stored("SELECT value FROM settings WHERE key = '" + std::string(key) + "'");
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
  void forget(std::string_view key) {
    ASSERT_TRUE(state->db.with([&](db::Connection& db) { return db::delete_setting(db, key); }));
  }
  // A lock that cannot be taken reads as not allowed.
  bool insecure_data_allowed() {
    return state->allow_insecure_data.with([](bool& on) { return on; }).value_or(false);
  }
};

TEST_F(SettingsChannels, AValueIsStoredAsItsTextOrItsJsonText) {
  struct Case {
    std::string_view channel;
    ipc::Args args;
    std::string stored;
  };
  // A text is stored without quotes, so 45 and "45" give the same row. Other values are stored as
  // compact JSON with object members in key order, which is why "a" comes before "b". A missing
  // argument is stored as "null", and arguments after the first are ignored.
  const Case cases[] = {
      {"set-discovery-interval", {45}, "45"},
      {"set-discovery-interval", {"45"}, "45"},
      {"set-discovery-interval", {{{"b", 2}, {"a", 1}}}, R"({"a":1,"b":2})"},
      {"set-e2e-enabled", {}, "null"},
      {"set-e2e-enabled", {true, "ignored"}, "true"},
      {"set-notification-details", {"sender"}, "sender"},
      {"set-history-limit", {Json::array({1, "x"})}, R"([1,"x"])"},
      {"set-file-transfer-window", {}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + Json(c.args).dump());
    EXPECT_EQ(reply(c.channel, c.args), kSuccess);
    // The channel name is also the settings key, so one string serves for the call and the lookup.
    EXPECT_EQ(setting(c.channel), c.stored);
  }
}

TEST_F(SettingsChannels, EverySharedChannelStoresUnderItsOwnName) {
  // Every "set-" channel but the three with steps of their own, the face-to-face switch, which is
  // never stored, and the two window channels.
  std::vector<std::string_view> names;
  // Picking the names from the shared list means that a new "set-" channel lands in this test by
  // itself.
  for (const std::string_view name : testing::kInvokeChannelNames) {
    if (name.starts_with("set-") && name != "set-storage-path" && name != "set-show-unread-badge" &&
        name != "set-e2e-personal-key" && name != "set-f2f-active" && name != "set-badge-count" &&
        name != "set-native-theme" && name != "set-auto-start" && name != "set-clipboard-content") {
      names.push_back(name);
    }
  }
  // The count keeps the loop honest: a filter that matched too little would otherwise pass
  // unnoticed. Adding a "set-" channel changes it, unless the channel is excluded above.
  ASSERT_EQ(names.size(), 17U);
  for (const std::string_view name : names) {
    EXPECT_EQ(reply(name, {false}), kSuccess) << name;
    EXPECT_EQ(setting(name), "false") << name;
  }
}

TEST_F(SettingsChannels, InsecureDataSwitchesAtOnceOnTrueOnly) {
  struct Case {
    Json value;
    bool allowed;
    std::string stored;
  };
  // Only JSON true and the bare text "true" switch it on; the text with its own quotes does not.
  // The first four rows alternate between on and off, so a write that failed to reach the flag
  // would show.
  const Case cases[] = {
      {true, true, "true"}, {false, false, "false"},         {"true", true, "true"},
      {"1", false, "1"},    {"\"true\"", false, "\"true\""}, {1, false, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    ASSERT_EQ(reply("set-allow-insecure-data", {c.value}), kSuccess);
    EXPECT_EQ(insecure_data_allowed(), c.allowed);
    EXPECT_EQ(setting("set-allow-insecure-data"), c.stored);
  }
}

TEST_F(SettingsChannels, TheStealthSwitchIsWrittenThroughToMemory) {
  // The device information reads it from memory, so every write must reach it at once.
  for (const auto& [value, on] : std::vector<std::pair<Json, bool>>{
           {true, true}, {"false", false}, {"true", true}, {"TRUE", false}}) {
    SCOPED_TRACE(value.dump());
    ASSERT_EQ(reply("set-stealth-mode", {value}), kSuccess);
    // Memory holds a number, 1 for on and 0 for off. "TRUE" counts as off because the text is
    // matched with its case.
    EXPECT_EQ(state->stealth_mode.load(), on ? 1 : 0);
  }
}

TEST_F(SettingsChannels, APoisonedInsecureDataSwitchFailsBeforeStoring) {
  testing::poison([&] { return state->allow_insecure_data.lock(); });
  EXPECT_EQ(failure("set-allow-insecure-data", {true}),
            "poisoned lock: another task failed inside");
  // The flag's lock is taken before the row is written, so a failure there leaves no row that the
  // next start would read as on.
  EXPECT_EQ(setting("set-allow-insecure-data"), "<none>");
}

TEST_F(SettingsChannels, KeepingAwakeFollowsTheSwitchReadingAtOnce) {
  ASSERT_EQ(reply("set-prevent-sleep", {false}), kSuccess);
  // Capturing starts after the first call, so whatever that call logs stays out of the two lines
  // counted below.
  testing::CapturedLog log;
  ASSERT_EQ(reply("set-prevent-sleep", {true}), kSuccess);
  // The text "1" is on for the next start, but not now.
  ASSERT_EQ(reply("set-prevent-sleep", {"1"}), kSuccess);
  EXPECT_EQ(setting("set-prevent-sleep"), "1");
  // Held through logind where the machine has it; either way the line says what was done.
  const auto lines = log.lines(LogStream::out);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0] == os::kSleepHeldOffLine || lines[0] == os::kSleepNotHeldOffLine) << lines[0];
  EXPECT_EQ(lines[1], os::kSleepAllowedLine);
}

TEST_F(SettingsChannels, ThePersonalKeyIsKeptSealed) {
  ASSERT_EQ(reply("set-e2e-personal-key", {"correct horse"}), kSuccess);
  // The row must not show the phrase, while the main window's read through the key-value channel
  // gets it back unsealed.
  EXPECT_EQ(setting("set-e2e-personal-key").find("horse"), std::string::npos);
  EXPECT_EQ(reply("db:kv:get", {"set-e2e-personal-key"}), "correct horse");
  // The empty text is not sealed: the row itself holds the empty text.
  ASSERT_EQ(reply("set-e2e-personal-key", {""}), kSuccess);
  EXPECT_EQ(setting("set-e2e-personal-key"), "") << "no key stays the empty text";
}

TEST_F(SettingsChannels, OnlyTheMainWindowReadsThePersonalKey) {
  ASSERT_EQ(reply("set-e2e-personal-key", {"correct horse"}), kSuccess);
  for (const std::string_view window : {"about", "chatPopup_device-1", "Main", ""}) {
    // Invoked directly because the calling window has to be named. The label must match exactly,
    // so "Main" and the empty label are refused too.
    const auto read = ipc::ipc_invoke(shell, window, *state, "db:kv:get", {"set-e2e-personal-key"});
    ASSERT_FALSE(read) << window;
    EXPECT_EQ(read.error(), "the personal key is not readable from this window");
    // The same window may read another key through the same channel, so the refusal depends on the
    // key and not on the window alone.
    EXPECT_TRUE(ipc::ipc_invoke(shell, window, *state, "db:kv:get", {"deviceName"})) << window;
  }
}

TEST_F(SettingsChannels, OnlyTheMainWindowWritesThePersonalKey) {
  ASSERT_EQ(reply("set-e2e-personal-key", {"correct horse"}), kSuccess);
  // The key's own channel, the general writer and the general delete lead to the same row, and
  // removing the key counts as writing it.
  const std::pair<std::string_view, ipc::Args> writes[] = {
      {"set-e2e-personal-key", {"attacker's key"}},
      {"db:kv:set", {"set-e2e-personal-key", "attacker's key"}},
      {"db:kv:delete", {"set-e2e-personal-key"}},
  };
  for (const std::string_view window : {"about", "chatPopup_device-1", "Main", ""}) {
    for (const auto& [channel, args] : writes) {
      const auto written = ipc::ipc_invoke(shell, window, *state, channel, args);
      ASSERT_FALSE(written) << window << " " << channel;
      EXPECT_EQ(written.error(), "the personal key is not writable from this window");
    }
    EXPECT_TRUE(ipc::ipc_invoke(shell, window, *state, "db:kv:set", {"chat-unread", "1"})) << window;
    // The old-storage import writes settings too: the same rule holds there.
    const Json old_storage = {{"kv", {{"set-e2e-personal-key", "attacker's key"}, {"chat-unread", "2"}}}};
    // An import is not failed as a whole: the personal key is left out and named in the reply, and
    // the other members are stored.
    const auto imported =
        ipc::ipc_invoke(shell, window, *state, "db:migrate:fromLocalStorage", {old_storage});
    ASSERT_TRUE(imported) << window << " " << imported.error();
    EXPECT_EQ(*imported, (Json{{"notStored", {{"kv", {"set-e2e-personal-key"}}}}})) << window;
  }
  EXPECT_EQ(reply("db:kv:get", {"set-e2e-personal-key"}), "correct horse")
      << "main still reads its own key";
  // The direct write left "1" and the import "2", so reading "2" shows that the import went on
  // past the refused key.
  EXPECT_EQ(reply("db:kv:get", {"chat-unread"}), "2") << "the rest of an import is stored";
  EXPECT_EQ(reply("db:kv:set", {"set-e2e-personal-key", "a new key"}), Json(nullptr));
  EXPECT_EQ(reply("db:kv:get", {"set-e2e-personal-key"}), "a new key");
}

TEST_F(SettingsChannels, TheStorageFolderMustBeAnAbsoluteFolderPath) {
  const testing::TempDir folders;
  // A real regular file, needed for the path that exists but is not a folder.
  const std::filesystem::path file = folders / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    Json value;
    std::string error;  // empty: accepted and stored as given
  };
  // A folder that does not exist yet is accepted, and a path starting with "~/" is stored
  // unexpanded. The NUL case passes the length 8 explicitly, as the string would otherwise end at
  // the NUL and become the valid path "/tmp/a".
  const Case cases[] = {
      {(folders / "not-yet" / "there").string(), ""},
      {folders.path().string(), ""},
      {"~/Ombrelin", ""},
      {"Ombrelin", "invalid storage path: not an absolute folder path: Ombrelin"},
      {"./in/here", "invalid storage path: not an absolute folder path: ./in/here"},
      {"", "invalid storage path: not an absolute folder path: "},
      {file.string(), "invalid storage path: not a folder: " + file.string()},
      {std::string("/tmp/a\0b", 8), "invalid storage path: contains a NUL"},
      {42, "invalid storage path: expected a folder path as text"},
      {Json{{"path", "/x"}}, "invalid storage path: expected a folder path as text"},
      {nullptr, "invalid storage path: expected a folder path as text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    forget("storagePath");
    if (c.error.empty()) {
      EXPECT_EQ(reply("set-storage-path", {c.value}), kSuccess);
      EXPECT_EQ(setting("storagePath"), c.value.get<std::string>());
    } else {
      EXPECT_EQ(failure("set-storage-path", {c.value}), c.error);
      EXPECT_EQ(setting("storagePath"), "<none>") << "nothing is stored";
    }
  }
  EXPECT_EQ(failure("set-storage-path"), "invalid storage path: expected a folder path as text");
}

TEST(BadgeCount, FromTheStoredText) {
  // One pair of quotes and a leading plus are accepted. Zero, negative numbers, a leading space
  // and trailing characters give no count, and neither does the twenty-digit number, which lies
  // beyond the 64-bit range of about 9.2 times 10 to the 18th.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
      {"3", 3},
      {"\"4\"", 4},
      {"+5", 5},
      {"0", std::nullopt},
      {"-2", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"3x", std::nullopt},
      {" 3", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(badge_count_from_text(text), count) << text.value_or("<absent>");
  }
}

TEST_F(SettingsChannels, TheUnreadBadgeSwitchReappliesTheStoredCount) {
  struct Case {
    std::optional<std::string> badge_count;
    Json value;
    std::optional<std::int64_t> shown;
  };
  // The text "true" with its own quotes counts as on here, unlike for the insecure-data switch. A
  // stored count that is not a positive number clears the badge even when the switch is on.
  const Case cases[] = {
      {"3", true, 3},
      {"3", "true", 3},
      {"3", "\"true\"", 3},
      {"0", true, std::nullopt},
      {"-1", true, std::nullopt},
      {"many", true, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {"3", false, std::nullopt},
      {"3", "yes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + " with " + c.badge_count.value_or("<absent>"));
    // No case expects 77, so an empty badge proves that the switch cleared it, and 3 proves that
    // it was set again from the stored text.
    ASSERT_TRUE(shell.set_badge_count("main", 77));
    // The count goes straight into the table, so that the switch alone changes the badge. The
    // absent case deletes the row, because earlier cases have left one.
    ASSERT_TRUE(state->db.with([&](db::Connection& db) {
      if (!c.badge_count) return db.execute("DELETE FROM settings WHERE key = 'set-badge-count'");
      return db.execute(
          "INSERT OR REPLACE INTO settings (id, key, value, created_at, updated_at) "
          "VALUES ('setting_set-badge-count', 'set-badge-count', ?1, 0, 0)",
          *c.badge_count);
    }));
    EXPECT_EQ(reply("set-show-unread-badge", {c.value}), kSuccess);
    EXPECT_EQ(main_window().badge_count, c.shown);
    EXPECT_EQ(setting("set-show-unread-badge"), stored_text(c.value));
  }
}

TEST_F(SettingsChannels, EndToEndIsOnForTrueAndItsQuotedFormOnly) {
  EXPECT_EQ(reply("get-e2e-enabled"), false) << "absent";
  const std::pair<std::string, bool> cases[] = {
      {"true", true}, {"\"true\"", true}, {"TRUE", false}, {"1", false}, {"false", false}};
  for (const auto& [text, enabled] : cases) {
    // The general writer puts the exact text into the row, including the quoted form, which lets
    // the reader be tested against texts its own channel need not produce.
    ASSERT_EQ(reply("db:kv:set", {"set-e2e-enabled", text}), Json(nullptr));
    EXPECT_EQ(reply("get-e2e-enabled"), enabled) << text;
  }
  ASSERT_EQ(reply("set-e2e-enabled", {true}), kSuccess);
  EXPECT_EQ(reply("get-e2e-enabled"), true);
}

TEST_F(SettingsChannels, APoisonedDatabaseFailsEveryOne) {
  // A table of its own, filled by this one function, supplies the names to run.
  ipc::ChannelTable table;
  add_settings_channels(table);
  // Pins how many channels the loop below covers, so one that is no longer registered is noticed.
  ASSERT_EQ(table.names().size(), 21U);
  testing::poison([&] { return state->db.lock(); });
  for (const std::string& name : table.names()) {
    EXPECT_EQ(failure(name, {true}), "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace ombrelin::ipc
