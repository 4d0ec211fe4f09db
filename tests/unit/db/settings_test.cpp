// SPDX-License-Identifier: MIT
#include "db/settings.h"

#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;

using SettingsTest = testing::DbTest;

// Covers the key and value settings table, from raw storage up to the readers that interpret a
// value. The raw calls keep text exactly and separate an absent key from a failed read. The
// readers built on them each have their own default, accepted spellings and older key names. Tests
// that run through a table of cases empty the settings table before each one, since a row left by
// an earlier case would change the next result. The last tests follow the personal key from
// sealing, through storage, to reading it back.
TEST_F(SettingsTest, UpsertKeepsIdAndCreatedAtAndTakesTheNewValue) {
  ASSERT_TRUE(upsert_setting(conn(), "deviceName", "first"));
  // Dating both stamps back to 1 shows which one the second upsert touches: created_at must stay 1
  // while updated_at moves on.
  exec("UPDATE settings SET created_at = 1, updated_at = 1");
  ASSERT_TRUE(upsert_setting(conn(), "deviceName", "  second  "));

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(text("SELECT id FROM settings"), "setting_deviceName");
  EXPECT_EQ(scalar("SELECT created_at FROM settings"), 1);
  EXPECT_GT(scalar("SELECT updated_at FROM settings"), 1);
  EXPECT_EQ(get_setting(conn(), "deviceName")->value(), "  second  ");
}

// The result has two layers: the outer one tells whether the read worked, the inner optional
// whether the key exists. Deleting an absent key succeeds as well.
TEST_F(SettingsTest, AbsentKeyIsNoError) {
  auto absent = get_setting(conn(), "never-stored");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_TRUE(delete_setting(conn(), "never-stored"));

  ASSERT_TRUE(upsert_setting(conn(), "k", "v"));
  ASSERT_TRUE(delete_setting(conn(), "k"));
  EXPECT_FALSE(get_setting(conn(), "k")->has_value());
}

TEST_F(SettingsTest, ValueThatIsNotTextIsAnError) {
  // X'00' is a blob, which SQLite keeps as a blob even in a text column. Reading it must be an
  // error, not an absent value.
  exec(
      "INSERT INTO settings (id, key, value, created_at, updated_at) VALUES ('s', 'n', X'00', 0, "
      "0)");
  EXPECT_FALSE(get_setting(conn(), "n"));
}

// storagePath wins over set-storage-path, and the default applies when both are absent. A leading
// "~/" is expanded; a bare "~" or "~x/y" stays as written, and an empty stored path is kept
// instead of giving way to the default.
TEST_F(SettingsTest, StorageDirRules) {
  // HOME must be set before the table below is built, because its first row already calls
  // default_storage_dir().
  ScopedEnv home("HOME", "/home/ana");
  struct Case {
    std::optional<std::string> storage_path;
    std::optional<std::string> older_key;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, default_storage_dir()},
      {"~/Received", std::nullopt, "/home/ana/Received"},
      {"~", std::nullopt, "~"},
      {"~x/y", std::nullopt, "~x/y"},
      {"", std::nullopt, ""},
      {"/srv/in", "/ignored", "/srv/in"},
      {std::nullopt, "~/older", "/home/ana/older"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM settings");
    if (c.storage_path) {
      ASSERT_TRUE(upsert_setting(conn(), "storagePath", *c.storage_path));
    }
    if (c.older_key) {
      ASSERT_TRUE(upsert_setting(conn(), "set-storage-path", *c.older_key));
    }
    auto dir_result = storage_dir(conn());
    ASSERT_TRUE(dir_result);
    EXPECT_EQ(*dir_result, c.expected) << c.storage_path.value_or("(absent)");
  }
  // The first case compares storage_dir with default_storage_dir() itself, so the actual default
  // path is pinned here.
  EXPECT_EQ(default_storage_dir(), fs::path("/home/ana/Documents/Ombrelin"));
}

// With neither HOME nor USERPROFILE set there is nothing to put in place of the tilde, and the
// stored text comes back unchanged.
TEST_F(SettingsTest, StorageDirWithoutHomeKeepsTheText) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ASSERT_TRUE(upsert_setting(conn(), "storagePath", "~/in"));
  EXPECT_EQ(*storage_dir(conn()), fs::path("~/in"));
}

TEST_F(SettingsTest, ReadersApplyTheirOwnRules) {
  struct Case {
    std::string_view key;
    std::optional<std::string> value;
    // Results are widened to int64, booleans to 0 or 1, so that one table can hold readers of
    // different types.
    std::function<std::int64_t(Connection&)> read;
    std::int64_t expected;
  };
  const auto interval = [](Connection& c) {
    return static_cast<std::int64_t>(discovery_interval_seconds(c));
  };
  const auto discovery = [](Connection& c) -> std::int64_t { return auto_discovery_enabled(c); };
  const auto insecure = [](Connection& c) -> std::int64_t {
    return allow_insecure_data_at_start(c);
  };
  const auto stealth = [](Connection& c) -> std::int64_t { return stealth_mode_enabled(c); };
  // The interval takes digits with an optional plus sign, so "+45" is 45 and "0" stays 0; a sign
  // alone, a negative, a space inside or an overflow gives 30. Discovery is on when absent, but
  // "yes" turns it off. Insecure data accepts exactly "1" or "true", while stealth mode refuses
  // "1".
  const Case cases[] = {
      {"set-discovery-interval", std::nullopt, interval, 30},
      {"set-discovery-interval", "+45", interval, 45},
      {"set-discovery-interval", "0", interval, 0},
      {"set-discovery-interval", "4 5", interval, 30},
      {"set-discovery-interval", "-1", interval, 30},
      {"set-discovery-interval", "+", interval, 30},
      {"set-discovery-interval", "99999999999999999999999", interval, 30},
      {"set-auto-discovery", std::nullopt, discovery, 1},
      {"set-auto-discovery", "false", discovery, 0},
      {"set-auto-discovery", "yes", discovery, 0},
      {"set-allow-insecure-data", "1", insecure, 1},
      {"set-allow-insecure-data", "true", insecure, 1},
      {"set-allow-insecure-data", "TRUE", insecure, 0},
      {"set-allow-insecure-data", " true", insecure, 0},
      {"set-allow-insecure-data", "yes", insecure, 0},
      {"stealthMode", "true", stealth, 1},
      {"set-stealth-mode", "true", stealth, 1},
      {"set-stealth-mode", "1", stealth, 0},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM settings");
    if (c.value) {
      ASSERT_TRUE(upsert_setting(conn(), c.key, *c.value));
    }
    EXPECT_EQ(c.read(conn()), c.expected) << c.key << " = " << c.value.value_or("(absent)");
  }
}

// The newer key wins by being present, not by being true: its "false" hides the older "true".
TEST_F(SettingsTest, NewStealthKeyOverridesTheOlderOne) {
  ASSERT_TRUE(upsert_setting(conn(), "stealthMode", "true"));
  ASSERT_TRUE(upsert_setting(conn(), "set-stealth-mode", "false"));
  EXPECT_FALSE(stealth_mode_enabled(conn()));
}

// Sealing and storing are separate steps: the caller seals the phrase, upsert_setting stores the
// result, and e2e_personal_key unseals it. The outer spaces must survive the round trip.
TEST_F(SettingsTest, PersonalKeyIsSealedAtRestAndUnsealedOnRead) {
  auto sealed = seal_personal_key("  my phrase ");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("my phrase"), std::string::npos);
  ASSERT_TRUE(upsert_setting(conn(), kPersonalKeySetting, *sealed));
  EXPECT_EQ(*e2e_personal_key(conn()), "  my phrase ");

  // An empty phrase seals to empty text, and an absent setting also reads as empty, so neither is
  // an error.
  EXPECT_EQ(*seal_personal_key(""), "");
  exec("DELETE FROM settings");
  EXPECT_EQ(*e2e_personal_key(conn()), "");
  // A key kept before sealing is read as the text it is.
  ASSERT_TRUE(upsert_setting(conn(), kPersonalKeySetting, "plain phrase"));
  EXPECT_EQ(*e2e_personal_key(conn()), "plain phrase");
}

TEST_F(SettingsTest, SealedPersonalKeyThatDoesNotUnsealIsAnError) {
  auto sealed = seal_personal_key("phrase");
  ASSERT_TRUE(sealed);
  std::string damaged = *sealed;
  // The swap guarantees a different character: an A becomes B and anything else becomes A. Writing
  // a fixed letter could leave the sealed text intact.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(upsert_setting(conn(), kPersonalKeySetting, damaged));
  // The damaged text must not be handed back as if it were a plain phrase kept before sealing.
  EXPECT_FALSE(e2e_personal_key(conn()));
}

}  // namespace
}  // namespace ombrelin::db
