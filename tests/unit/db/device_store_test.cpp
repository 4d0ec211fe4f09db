// SPDX-License-Identifier: MIT
#include "db/device_store.h"

#include "identity_auth/base64.h"
#include "identity_auth/random.h"
#include "unit/support/db_fixture.h"

namespace ombrelin::db {
namespace {

// Exercises the storage of devices, their keys and the program's own key pair on the database of
// DbTest. Tests write through the store functions, or with raw SQL where they need a value those
// would not write, and read back JSON records or single columns. Much of it concerns a second
// write for the same id: which columns keep their old value, which are cleared, and which times
// stay as first set.
class DeviceStoreTest : public testing::DbTest {
 protected:
  // For tests with exactly one row: any other count fails the test, and an empty table gives a
  // null value instead of an access past the end.
  Json only_device() {
    auto devices = list_devices(conn());
    EXPECT_TRUE(devices) << devices.error();
    EXPECT_EQ(devices->size(), 1u);
    return devices->empty() ? Json() : devices->at(0);
  }
};

TEST_F(DeviceStoreTest, UpsertKeepsRemarkAndModelButNotBatteryOrColour) {
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-a"}, {"name", "A"}}));
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-a"},
                                     {"name", "A"},
                                     {"remark", "desk"},
                                     {"model", "ThinkPad"},
                                     {"battery", 80},
                                     {"accentColor", "#fff"}}));
  // Leaves out four fields set before. Remark and model keep their values, while battery and
  // colour fall back to null, so a caller that wants to keep those two must send them each time.
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-a"}, {"name", "A2"}}));

  const Json device = only_device();
  EXPECT_EQ(device["name"], "A2");
  EXPECT_EQ(device["remark"], "desk");
  EXPECT_EQ(device["model"], "ThinkPad");
  EXPECT_TRUE(device["battery"].is_null());
  EXPECT_TRUE(device["accentColor"].is_null());
  EXPECT_EQ(device["boundAt"], device["createdAt"]);
}

TEST_F(DeviceStoreTest, RecordCarriesEveryKeyWithDefaults) {
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-a"}, {"port", 38888.0}, {"lastSeen", 5}}));
  const Json device = only_device();
  for (const char* key :
       {"id", "name", "remark", "model", "type", "platform", "status", "ip", "port", "lastSeen",
        "battery", "accentColor", "boundAt", "createdAt", "updatedAt"}) {
    EXPECT_TRUE(device.contains(key)) << key;
  }
  // Together with the loop this rules out extra keys: 15 names were found and the record holds 15.
  EXPECT_EQ(device.size(), 15u);
  EXPECT_EQ(device["type"], "computer");
  EXPECT_EQ(device["status"], "offline");
  EXPECT_EQ(device["port"], 38888);
  EXPECT_EQ(device["lastSeen"], 5);
}

TEST_F(DeviceStoreTest, PortMustBeASigned64BitInteger) {
  // A fraction, a string and 2^64 - 1, which is above the signed range, all give the default
  // 38888. No port range is applied, so -1 is stored as it is. The cases share one row, and the
  // fourth shows that the default replaces the -1 stored before it.
  const std::pair<Json, std::int64_t> cases[] = {
      {38888.5, 38888}, {"4000", 38888}, {-1, -1}, {Json(18446744073709551615ULL), 38888}, {9, 9}};
  for (const auto& [port, stored] : cases) {
    ASSERT_TRUE(upsert_device(conn(), {{"id", "device-p"}, {"port", port}}));
    EXPECT_EQ(only_device()["port"], stored) << port.dump();
  }
}

TEST_F(DeviceStoreTest, FirstBindingTimeStaysUnlessItWasZero) {
  exec("INSERT INTO devices (id, name, created_at) VALUES ('device-z', 'Z', 0)");
  // The zero gives way to boundAt, 1000, and not to the createdAt of 5. Once a time is set, a
  // later boundAt of 2000 is ignored.
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-z"}, {"boundAt", 1000}, {"createdAt", 5}}));
  EXPECT_EQ(only_device()["boundAt"], 1000);
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-z"}, {"boundAt", 2000}}));
  EXPECT_EQ(only_device()["boundAt"], 1000);
}

TEST_F(DeviceStoreTest, EmptyOrMissingIdIsRefused) {
  // Values that are not objects are refused like objects without a usable id, and a number is not
  // turned into text.
  for (const Json& device : {Json("text"), Json(42), Json::array(), Json{{"name", "x"}},
                             Json{{"id", ""}}, Json{{"id", 5}}}) {
    EXPECT_FALSE(upsert_device(conn(), device)) << device.dump();
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices"), 0);
}

TEST_F(DeviceStoreTest, ListsMostRecentlySeenFirstAndFailsWholeOnABadRow) {
  ASSERT_TRUE(list_devices(conn())->empty());
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-old"}, {"lastSeen", 1}}));
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-new"}, {"lastSeen", 2}}));
  auto devices = list_devices(conn());
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)[0]["id"], "device-new");
  EXPECT_EQ((*devices)[1]["id"], "device-old");

  // 'full' cannot be converted to a number, so SQLite keeps it as text. One such row fails the
  // whole list; leaving it out would let a caller take a short list for the complete one.
  exec("UPDATE devices SET battery = 'full' WHERE id = 'device-old'");
  auto broken = list_devices(conn());
  ASSERT_FALSE(broken);
  // The index counts the selected columns from 0, so battery is the eleventh. A column added in
  // front of it changes this text.
  EXPECT_EQ(broken.error(), "Invalid column type Text at index: 10, name: battery");
}

TEST_F(DeviceStoreTest, UpdatesTouchOnlyTheirColumns) {
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-a"}, {"ip", "10.0.0.2"}, {"lastSeen", 1}}));
  // Without an address the stored ip stays. The call also moves lastSeen forward, which is why it
  // is greater than 1 below.
  ASSERT_TRUE(update_device_status(conn(), "device-a", "offline"));
  Json device = only_device();
  EXPECT_EQ(device["ip"], "10.0.0.2");
  EXPECT_GT(device["lastSeen"], 1);

  ASSERT_TRUE(update_device_status(conn(), "device-a", "online", "10.0.0.3"));
  ASSERT_TRUE(update_device_address(conn(), "device-a", "10.0.0.4", 40000));
  ASSERT_TRUE(update_device_name(conn(), "device-a", "Renamed"));
  ASSERT_TRUE(update_device_remark(conn(), "device-a", ""));
  device = only_device();
  EXPECT_EQ(device["status"], "online");
  EXPECT_EQ(device["ip"], "10.0.0.4");
  EXPECT_EQ(device["port"], 40000);
  EXPECT_EQ(device["name"], "Renamed");
  // Empty text is stored as a remark of its own and not taken as a missing value.
  EXPECT_EQ(device["remark"], "");
  // An update that matches no row still succeeds, so its result does not tell whether the device
  // exists.
  EXPECT_TRUE(update_device_name(conn(), "device-unknown", "x"));
}

TEST_F(DeviceStoreTest, DeleteRemovesDeviceAndKeysTogether) {
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-a"}}));
  ASSERT_TRUE(save_device_keys(conn(), "device-a", "peer-pub", base64_encode(random_bytes(32))));
  ASSERT_TRUE(delete_device(conn(), "device-a"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_keys"), 0);
  EXPECT_TRUE(delete_device(conn(), "device-unknown"));

  // When the key removal fails, the device stays too.
  ASSERT_TRUE(upsert_device(conn(), {{"id", "device-b"}}));
  // RAISE(FAIL) stops the statement but does not undo earlier changes of the transaction. The
  // device therefore stays only if delete_device rolls back or removes the keys first.
  exec("CREATE TRIGGER keep_keys BEFORE DELETE ON device_keys BEGIN SELECT RAISE(FAIL, 'no'); END");
  ASSERT_TRUE(save_device_keys(conn(), "device-b", "peer-pub", base64_encode(random_bytes(32))));
  EXPECT_FALSE(delete_device(conn(), "device-b"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices WHERE id = 'device-b'"), 1);
}

TEST_F(DeviceStoreTest, AesKeyIsProtectedAtRestAndReadBackExactly) {
  const std::string key = base64_encode(random_bytes(32));
  ASSERT_TRUE(save_device_keys(conn(), "device-a", "peer-pub", key));
  const std::string at_rest = text("SELECT aes_key FROM device_keys");
  EXPECT_NE(at_rest, key);
  // Stored text that decodes to 32 bytes is read as a plain key, as the legacy test shows. A
  // protected key of that length would be handed back still protected.
  EXPECT_NE(base64_decode(at_rest)->size(), 32u);

  auto keys = get_device_keys(conn(), "device-a");
  ASSERT_TRUE(keys && *keys);
  EXPECT_EQ((*keys)->aes_key, key);
  EXPECT_EQ((*keys)->peer_public_key, "peer-pub");
  EXPECT_FALSE(get_device_keys(conn(), "device-none")->has_value());
}

TEST_F(DeviceStoreTest, RePairingKeepsRowIdAndFirstCreatedAt) {
  ASSERT_TRUE(save_device_keys(conn(), "device-a", "old", base64_encode(random_bytes(32))));
  // Sets a time that no save would give, so a second save that wrote created_at again would be
  // noticed.
  exec("UPDATE device_keys SET created_at = 1");
  const std::string key = base64_encode(random_bytes(32));
  ASSERT_TRUE(save_device_keys(conn(), "device-a", "new", key));
  EXPECT_EQ(text("SELECT id FROM device_keys"), "key_device-a");
  EXPECT_EQ(scalar("SELECT created_at FROM device_keys"), 1);
  EXPECT_EQ((*get_device_keys(conn(), "device-a"))->aes_key, key);
}

TEST_F(DeviceStoreTest, LegacyPlainKeyAndUndecodableTextReadAsStored) {
  // Text that decodes to 32 bytes and text that is not Base64 both come back unchanged, without an
  // error.
  const std::string plain = base64_encode(random_bytes(32));
  exec(
      "INSERT INTO device_keys (id, device_id, peer_public_key, aes_key, created_at, updated_at) "
      "VALUES ('key_device-l', 'device-l', 'p', '" +
      plain +
      "', 0, 0), "
      "('key_device-m', 'device-m', 'p', 'not base64!', 0, 0)");
  EXPECT_EQ((*get_device_keys(conn(), "device-l"))->aes_key, plain);
  EXPECT_EQ((*get_device_keys(conn(), "device-m"))->aes_key, "not base64!");
}

TEST_F(DeviceStoreTest, ProtectedKeyThatDoesNotUnprotectIsAnError) {
  // 65 bytes decode well but are no plain key, so they are treated as protected, and random bytes
  // do not unprotect. Handing back the stored text instead of an error would give the caller a
  // wrong key.
  const std::string foreign = base64_encode(random_bytes(65));
  exec(
      "INSERT INTO device_keys (id, device_id, peer_public_key, aes_key, created_at, updated_at) "
      "VALUES ('key_device-f', 'device-f', 'p', '" +
      foreign + "', 0, 0)");
  EXPECT_FALSE(get_device_keys(conn(), "device-f"));
}

TEST_F(DeviceStoreTest, IdentityKeyPairRoundTrip) {
  // No row is a successful read with an empty optional, which start-up must be able to tell from a
  // failed read.
  EXPECT_FALSE(load_identity_keypair(conn())->has_value());
  ASSERT_TRUE(store_identity_keypair(conn(), "pub", "priv"));
  exec("UPDATE identity_keys SET created_at = 1");
  // The second pair replaces both keys in the existing row, while created_at keeps the 1 set just
  // before.
  ASSERT_TRUE(store_identity_keypair(conn(), "pub2", "priv2"));
  auto pair = load_identity_keypair(conn());
  ASSERT_TRUE(pair && *pair);
  EXPECT_EQ((*pair)->public_key, "pub2");
  EXPECT_EQ((*pair)->private_key, "priv2");
  EXPECT_EQ(scalar("SELECT created_at FROM identity_keys"), 1);
}

}  // namespace
}  // namespace ombrelin::db
