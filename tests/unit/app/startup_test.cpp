// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/device_store.h"
#include "db/settings.h"
#include "os/folders.h"
#include "state/log.h"
#include "tray/tray_state.h"
#include "unit/support/shell_fixture.h"

namespace ombrelin::app {
namespace {

namespace fs = std::filesystem;

// "device-" and a lower-case hyphenated version-4 UUID.
bool is_device_id(std::string_view id) {
  constexpr std::string_view kPrefix = "device-";
  // The prefix takes 7 characters and a hyphenated UUID 36, which gives 43. Checking the length
  // first also keeps the fixed indexes 14 and 19 further down inside the string.
  if (id.size() != 43 || !id.starts_with(kPrefix)) return false;
  const std::string_view uuid = id.substr(kPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // Groups of 8-4-4-4-12 digits put the hyphens at 8, 13, 18 and 23. Comparing the two truth
    // values rejects a missing hyphen at those places and a stray one anywhere else.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (c == '-')) return false;
    if (!hyphen_place && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth, whose
  // first digit must be 8, 9, a or b because its top two bits are the variant, binary 10.
  return uuid[14] == '4' && std::string_view("89ab").find(uuid[19]) != std::string_view::npos;
}

// Runs setup_app against a shell and a database file below `dir`, then checks the outcome from two
// sides: the state registered on the shell, and the rows read through a separate connection. Tests
// that need rows before start-up write them with store or execute, which make the folder and the
// schema themselves, and call setup only afterwards. A test that starts the program again gives
// that start a new HeadlessShell over the same database file.
class Startup : public testing::ShellTest {
 protected:
  // One folder below `dir`, so that a test can see start-up make that folder, or can put a plain
  // file in its place.
  fs::path database() const { return dir / "data" / "ombrelin.db"; }

  // No service threads: unit tests never start a network service.
  LaunchOptions options(std::vector<std::string> args) const {
    return LaunchOptions{std::move(args), database(), "", {}};
  }

  // Hands back the Status instead of asserting on it, so that a test of a refused start can look
  // at the error text.
  Status setup(std::vector<std::string> args = {"ombrelin"}) {
    return setup_app(shell, options(std::move(args)));
  }

  // A separate connection to the program's database, for preparing and checking it.
  db::Connection open() {
    (void)os::create_private_dir(database().parent_path());
    // A test may come here before start-up has run, hence the folder and the schema are made on
    // the spot. After start-up the same steps must leave existing rows alone, because tests reopen
    // the database to check what was stored.
    auto db = db::Connection::open(database());
    EXPECT_TRUE(db) << db.error();
    EXPECT_TRUE(db::init_schema(*db));
    return std::move(*db);
  }

  // An empty result stands for a key without a row and for a failed read alike; the failed read
  // also marks the test as failed.
  std::optional<std::string> stored(std::string_view key) {
    db::Connection db = open();
    auto value = db::get_setting(db, key);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
  }

  // Replaces an earlier value of the key, which the tests that loop over several values depend on.
  // A failing ASSERT ends only this helper: the calling test goes on with the failure recorded.
  void store(std::string_view key, std::string_view value) {
    db::Connection db = open();
    ASSERT_TRUE(db::upsert_setting(db, key, value));
  }

  // Takes raw SQL so that a test can plant what the typed functions would not write, such as a
  // blob where text belongs.
  void execute(std::string_view sql) {
    db::Connection db = open();
    ASSERT_TRUE(db.execute_batch(sql));
  }

  // Meant for starts that succeeded. After a refused start, ask shell.state instead, which answers
  // with a null pointer when nothing is registered.
  AppState& state() { return shell.require_state<AppState>(); }
};

TEST_F(Startup, AFreshStartSettlesTheDatabaseAndTheDeviceIdentity) {
  ASSERT_TRUE(setup());

  // Compared for equality, not with a mask: a permission for group or others fails the test just
  // as a missing one for the owner does.
  EXPECT_EQ(fs::status(database().parent_path()).permissions(), fs::perms::owner_all);
  {
    db::Connection db = open();
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(mode->text(0), "wal");
    auto keys = db::load_identity_keypair(db);
    ASSERT_TRUE(keys && *keys) << "a new identity key pair is stored";
    EXPECT_EQ((*keys)->public_key.size(), 44U);
  }
  // The id has to be well formed, stored and present in the running state. A missing row becomes
  // an empty string here, which is_device_id refuses by its length.
  const std::string device_id = stored("deviceId").value_or("");
  EXPECT_TRUE(is_device_id(device_id)) << device_id;
  EXPECT_EQ(state().device_id, device_id);
  // lock() gives a result that holds a guard, so the first star opens the result and the second
  // reads the guarded value. The guard is a temporary, and the lock is let go at the end of the
  // statement.
  EXPECT_FALSE(**state().allow_insecure_data.lock());
  EXPECT_TRUE(state().bound_devices.lock().value()->empty());

  const auto tray = shell.state<tray::SharedTrayState>();
  ASSERT_TRUE(tray);
  // No name is stored yet, so the expected title is taken from tray_title itself and follows any
  // change of its default text.
  EXPECT_EQ((*tray->lock())->device_name, tray::tray_title(std::nullopt));
  EXPECT_TRUE((*tray->lock())->devices.empty());
  EXPECT_TRUE(main_window().decorations) << "on Linux the window manager frames main";
  EXPECT_FALSE(main_window().visible) << "the page shows main once it has loaded";
}

TEST_F(Startup, ALaterStartKeepsTheDeviceIdAndTheKeyPair) {
  ASSERT_TRUE(setup());
  const auto first_id = stored("deviceId");
  std::string first_public_key;
  {
    db::Connection db = open();
    first_public_key = (*db::load_identity_keypair(db))->public_key;
  }

  // A new shell over the same file plays the next run of the program. Its AppState starts from
  // nothing, so an equal id must have been read from the database.
  shell::HeadlessShell later({}, {});
  ASSERT_TRUE(setup_app(later, options({"ombrelin"})));
  // first_id is an optional, so this also fails if the first start stored no id at all.
  EXPECT_EQ(later.require_state<AppState>().device_id, first_id);
  db::Connection db = open();
  EXPECT_EQ((*db::load_identity_keypair(db))->public_key, first_public_key);
}

TEST_F(Startup, OnlyAStoredIdBeginningWithDeviceIsKept) {
  struct Case {
    std::string stored;
    bool kept;
  };
  // Just the prefix counts, and its case matters: "device-" is kept although no UUID follows,
  // while "Device-0123" is replaced. Holding stored ids to the stricter form of is_device_id would
  // give such devices a new identity at their next start.
  const Case cases[] = {{"device-", true},
                        {"device-0123", true},
                        {"Device-0123", false},
                        {"abc", false},
                        {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    store("deviceId", c.stored);
    shell::HeadlessShell fresh({}, {});
    ASSERT_TRUE(setup_app(fresh, options({"ombrelin"})));
    const std::string id = fresh.require_state<AppState>().device_id;
    if (c.kept) {
      EXPECT_EQ(id, c.stored);
    } else {
      EXPECT_TRUE(is_device_id(id)) << id;
      // The new id must have taken the place of the old row; otherwise the following start would
      // make yet another one.
      EXPECT_EQ(stored("deviceId"), id) << "the new id is stored";
    }
  }
}

TEST_F(Startup, AnUnreadableDeviceIdStopsStartUpInsteadOfMakingANewOne) {
  // X'0102' is a blob, which SQLite does not convert to text when storing it, so reading the id as
  // text fails. That failure must not be taken for a missing row, because start-up would then
  // write a new id over the old one.
  execute(
      "INSERT INTO settings (id, key, value, created_at, updated_at) "
      "VALUES ('setting_deviceId', 'deviceId', X'0102', 0, 0)");
  const Status started = setup();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to persist device ID: ")) << started.error();
  // The id has to be settled before AppState is registered, so a refused start leaves none behind.
  EXPECT_EQ(shell.state<AppState>(), nullptr);
  db::Connection db = open();
  // typeof reports the storage class without reading the value as text, so the check works on the
  // very value that the typed read refuses.
  auto kept = db.prepare("SELECT typeof(value) FROM settings WHERE key = 'deviceId'");
  ASSERT_TRUE(kept && *kept->step());
  EXPECT_EQ(kept->text(0), "blob") << "the stored value is left as it was";
}

TEST_F(Startup, AnUnreadableKeyPairStopsStartUpInsteadOfReplacingIt) {
  // Only the public key has the wrong type. The private key is readable text, so finding 'stored'
  // afterwards shows that the row was not replaced.
  execute(
      "INSERT INTO identity_keys (id, public_key, private_key, created_at, updated_at) "
      "VALUES ('local', X'01', 'stored', 1, 1)");
  const Status started = setup();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to read identity key pair: ")) << started.error();
  db::Connection db = open();
  auto kept = db.prepare("SELECT private_key FROM identity_keys WHERE id = 'local'");
  ASSERT_TRUE(kept && *kept->step());
  EXPECT_EQ(kept->text(0), "stored");
}

TEST_F(Startup, AStoredKeyPairIsLeftAlone) {
  // These words are no real keys, yet start-up succeeds: it needs a pair that can be read and does
  // not judge its form.
  execute(
      "INSERT INTO identity_keys (id, public_key, private_key, created_at, updated_at) "
      "VALUES ('local', 'public', 'private', 1, 1)");
  ASSERT_TRUE(setup());
  db::Connection db = open();
  auto keys = db::load_identity_keypair(db);
  ASSERT_TRUE(keys && *keys);
  EXPECT_EQ((*keys)->public_key, "public");
  EXPECT_EQ((*keys)->private_key, "private");
}

TEST_F(Startup, ADatabaseFolderThatCannotBeMadeStopsStartUp) {
  // A plain file under the folder's name blocks start-up for every user, whereas withdrawn
  // permissions would not stop root. The temporary stream is closed at the end of the statement,
  // before setup runs.
  std::ofstream(dir / "data") << "a file where the folder should be";
  const Status started = setup();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to open database: ")) << started.error();
}

TEST_F(Startup, InsecureDataIsAllowedOnlyForOneOrTrue) {
  // The match is exact, without trimming or folding of case: "TRUE" and " true" both count as off.
  // An unexpected value therefore leaves insecure data forbidden.
  const std::pair<std::string, bool> cases[] = {{"1", true},      {"true", true}, {"TRUE", false},
                                                {" true", false}, {"yes", false}, {"0", false}};
  for (const auto& [value, allowed] : cases) {
    store("set-allow-insecure-data", value);
    shell::HeadlessShell fresh({}, {});
    ASSERT_TRUE(setup_app(fresh, options({"ombrelin"})));
    EXPECT_EQ(**fresh.require_state<AppState>().allow_insecure_data.lock(), allowed) << value;
  }
}

TEST_F(Startup, TheStoredNameGivesTheDeviceNameAndTheTrayTitle) {
  // The value is stored with its quotes. The state keeps that text unchanged, while the tray title
  // loses the quotes but keeps the two spaces on either side of the name.
  store("deviceName", "\"  Ana's laptop  \"");
  ASSERT_TRUE(setup());
  EXPECT_EQ(**state().device_name.read(), "\"  Ana's laptop  \"");
  EXPECT_EQ((*shell.state<tray::SharedTrayState>()->lock())->device_name, "  Ana's laptop  ");
}

TEST_F(Startup, BoundDevicesComeFromTheStoreAndAnUnreadableRowMeansNone) {
  {
    db::Connection db = open();
    ASSERT_TRUE(db::upsert_device(db, Json{{"id", "device-a"}, {"name", "A"}}));
  }
  ASSERT_TRUE(setup());
  EXPECT_EQ(state().bound_devices.lock().value()->size(), 1U);
  EXPECT_EQ(**state().bound_device_ids.lock(), std::set<std::string>{"device-a"});

  // A blob as the name makes the whole list unreadable. Unlike an unreadable id or key pair this
  // does not stop start-up, which goes on without bound devices; the list and the set of ids must
  // then both be empty, so that they agree.
  execute("UPDATE devices SET name = X'00'");
  shell::HeadlessShell later({}, {});
  ASSERT_TRUE(setup_app(later, options({"ombrelin"})));
  EXPECT_TRUE(later.require_state<AppState>().bound_devices.lock().value()->empty());
  EXPECT_TRUE(later.require_state<AppState>().bound_device_ids.lock().value()->empty());
}

TEST_F(Startup, CommandLineFilesWaitForThePage) {
  const fs::path file = dir / "a file.txt";
  std::ofstream(file) << "x";
  // The program name, both options, the empty argument and the missing path are left out. The file
  // and the folder exist and stay, in their order on the command line.
  ASSERT_TRUE(setup({"ombrelin", "--minimized", file.string(), "", "-f",
                     (dir / "missing.txt").string(), dir.path().string()}));
  // The list is a global and not state of the shell, so it outlives this test.
  EXPECT_EQ(**PENDING_EXTERNAL_FILES.lock(),
            (std::vector<std::string>{file.string(), dir.path().string()}));
}

TEST_F(Startup, KeepingAwakeIsSwitchedOnOnlyForOneOrTrue) {
  const std::pair<std::string, bool> cases[] = {{"0", false}, {"false", false}, {"true", true}};
  for (const auto& [value, switched_on] : cases) {
    store("set-prevent-sleep", value);
    std::vector<std::string> lines;
    set_log_sink([&](LogStream, std::string_view line) { lines.emplace_back(line); });
    shell::HeadlessShell fresh({}, {});
    const Status started = setup_app(fresh, options({"ombrelin"}));
    // The sink holds a reference to `lines`, so it has to go before that vector does. It is
    // removed ahead of the ASSERT because a failing ASSERT leaves the test at once.
    set_log_sink({});
    ASSERT_TRUE(started);
    // The count turns into a bool, so one matching line or several mean the same. Whatever follows
    // the colon is left open.
    const bool logged = std::ranges::count_if(lines, [](const std::string& line) {
      return line.starts_with("[Power] Prevent Sleep ENABLED: ");
    });
    EXPECT_EQ(logged, switched_on) << value;
  }
}

TEST_F(Startup, ServicesStartOnceWithTheRegisteredStateAndTheirFailureStopsStartUp) {
  AppState* started_with = nullptr;
  LaunchOptions launch = options({"ombrelin"});
  // Keeps the address to show that the services get the very AppState registered on the shell.
  // With a copy, changes made by a service would not reach the rest of the program.
  launch.start_services = [&](shell::Shell&, AppState& app_state) -> Status {
    started_with = &app_state;
    return {};
  };
  ASSERT_TRUE(setup_app(shell, launch));
  EXPECT_EQ(started_with, &state());

  shell::HeadlessShell other({}, {});
  // The callback's own text must survive at the end of the error, after the prefix that setup_app
  // puts in front.
  launch.start_services = [](shell::Shell&, AppState&) -> Status { return fail("no threads"); };
  const Status failed = setup_app(other, launch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to spawn thread: no threads");
}

TEST_F(Startup, TheDatabaseLivesInTheDataFolder) {
  EXPECT_EQ(database_path(), os::app_data_dir() / "ombrelin.db");
}

TEST(PromptWaitOption, OnlyAWellFormedValueInRangeShortensTheWait) {
  using std::chrono::milliseconds;
  // Zero, 600001, a unit after the digits and an empty value all fall back to the full wait. "15s"
  // in particular is not read as 15, and a bad value does not raise an error.
  const std::pair<std::vector<std::string>, milliseconds> cases[] = {
      {{"ombrelin"}, kPromptWait},
      {{"ombrelin", "--prompt-wait-ms=1500"}, milliseconds(1500)},
      {{"ombrelin", "--prompt-wait-ms=0"}, kPromptWait},
      {{"ombrelin", "--prompt-wait-ms=600001"}, kPromptWait},
      {{"ombrelin", "--prompt-wait-ms=15s"}, kPromptWait},
      {{"ombrelin", "--prompt-wait-ms="}, kPromptWait},
  };
  for (const auto& [args, wait] : cases) {
    EXPECT_EQ(prompt_wait_option(args), wait) << args.back();
  }
}

TEST(F2fGrantOption, ReadApartFromThePromptWait) {
  using std::chrono::milliseconds;
  // Each option has to find its own prefix among several arguments. The calls below also show that
  // the other option's value is not borrowed, and that a negative number gives the default.
  const std::vector<std::string> both = {"ombrelin", "--prompt-wait-ms=1500",
                                         "--f2f-grant-ms=4000"};
  EXPECT_EQ(f2f_grant_option(both), milliseconds(4000));
  EXPECT_EQ(prompt_wait_option(both), milliseconds(1500));
  EXPECT_EQ(f2f_grant_option({"ombrelin", "--prompt-wait-ms=1500"}), kF2fGrantLifetime);
  EXPECT_EQ(f2f_grant_option({"ombrelin", "--f2f-grant-ms=-5"}), kF2fGrantLifetime);
}

}  // namespace
}  // namespace ombrelin::app
