// SPDX-License-Identifier: MIT
// Discovery across the wire: scans, heartbeats, renames, moves and the identity proof between four
// hosts of a private lab network.
#include <gtest/gtest.h>

#include <array>

#include "db/device_store.h"
#include "db/settings.h"
#include "identity_auth/base64.h"
#include "identity_auth/random.h"
#include "lab/instance.h"
#include "lab/lab_network.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::lab {
namespace {

constexpr std::size_t kA = 0, kB = 1, kC = 2, kD = 3;
const std::array<std::string, 4> kIds = {"device-lab-a", "device-lab-b", "device-lab-c",
                                         "device-lab-d"};
const std::array<std::string, 4> kNames = {"Host A", "Host B", "Host C", "Host D"};
// Short heartbeats, and no background scan unless a test asks for one.
const std::vector<std::string> kQuickArgs = {"--heartbeat-ms=300", "--first-scan-ms=600000",
                                             "--network-poll-ms=1000"};

class DiscoveryLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
    auto created = LabNetwork::create(4);
    ASSERT_TRUE(created) << created.error();
    network_ = std::move(*created);
    for (std::size_t i = 0; i < 4; ++i) {
      hosts_[i].emplace(network_->host(i), dir_ / ("home" + std::to_string(i)));
      ASSERT_TRUE(host(i).seed([&](db::Connection& db) {
        if (auto id = db::upsert_setting(db, "deviceId", kIds[i]); !id) return id;
        return db::upsert_setting(db, "deviceName", kNames[i]);
      }));
    }
  }

  Instance& host(std::size_t i) { return *hosts_[i]; }
  const std::string& ip(std::size_t i) const { return network_->host(i).ip; }

  // Makes `owner` hold `peer` as a bound device at its current address with the device key.
  void bind(std::size_t owner, std::size_t peer, const std::string& key,
            const std::string& peer_id = "") {
    const std::string id = peer_id.empty() ? kIds[peer] : peer_id;
    ASSERT_TRUE(host(owner).seed([&](db::Connection& db) -> Status {
      const Json device = {{"id", id},
                           {"name", kNames[peer]},
                           {"ip", ip(peer)},
                           {"port", 38888},
                           {"status", "offline"}};
      if (auto stored = db::upsert_device(db, device); !stored) return stored;
      // A key that decodes to 32 bytes reads as stored plain.
      return db.execute(
          "INSERT INTO device_keys (id, device_id, peer_public_key, aes_key, created_at, "
          "updated_at) VALUES (?1, ?2, 'lab', ?3, 0, 0)",
          "key_" + id, id, key);
    }));
  }

  void start(std::size_t i, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = kQuickArgs;
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(host(i).start(args)) << host(i).output();
  }

  static std::string new_key() { return base64_encode(random_bytes(32)); }

  static const Json* find_device(const Json& list, std::string_view id) {
    for (const Json& item : list) {
      if (item.value("id", "") == id) return &item;
    }
    return nullptr;
  }

  testing::TempDir dir_;
  std::unique_ptr<LabNetwork> network_;
  std::array<std::optional<Instance>, 4> hosts_;
};

TEST_F(DiscoveryLab, AScanListsEveryPeerOnceAndAStealthyOneByUdpOnly) {
  ASSERT_TRUE(host(kD).seed(
      [](db::Connection& db) { return db::upsert_setting(db, "set-stealth-mode", "true"); }));
  for (std::size_t i : {kB, kC, kD})
    start(i);
  start(kA);
  // A scan only finds what answers by then: the others' services first.
  for (std::size_t i : {kB, kC, kD}) {
    const Status answers = host(i).wait_until_peer_service_answers(60s);
    ASSERT_TRUE(answers) << answers.error() << host(i).output();
  }
  auto events = host(kA).bridge().events();
  ASSERT_TRUE(events);

  auto reply = host(kA).bridge().invoke("start-lan-scan");
  ASSERT_TRUE(reply) << reply.error() << host(kA).output();
  ASSERT_EQ(reply->at("success"), true) << reply->dump();

  const Json& found = reply->at("data");
  for (std::size_t i : {kB, kC, kD}) {
    int times = 0;
    for (const Json& item : found)
      times += item.value("id", "") == kIds[i] ? 1 : 0;
    EXPECT_EQ(times, 1) << kIds[i] << " in " << found.dump();
    const Json* item = find_device(found, kIds[i]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->at("ip"), ip(i));
    EXPECT_EQ(item->at("name"), kNames[i]);
  }
  EXPECT_EQ(find_device(found, kIds[kA]), nullptr);
  EXPECT_EQ(found.size(), 3U) << found.dump();

  // The stealthy host hides its information from the probe: only its UDP reply (which carries
  // "ips") can have listed it.
  Result<HttpResponse> info = fail("not asked");
  ASSERT_TRUE(run_on(network_->host(kA), [&] { info = peer_get(ip(kD), 38888, "/api/v1/info"); }));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->status, 404);
  EXPECT_TRUE(find_device(found, kIds[kD])->contains("ips"));

  EXPECT_EQ((*events)->wait_for_event("scan-start", 10s), Json(nullptr));
  const auto progress = (*events)->wait_for_event("scan-progress", 10s);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->at("total"), 253);
  const auto end = (*events)->wait_for_event("scan-end", 10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->at("devices"), found);
}

TEST_F(DiscoveryLab, TheBackgroundScanRunsOnItsOwn) {
  start(kB);
  ASSERT_TRUE(host(kA).start({"--first-scan-ms=300"})) << host(kA).output();
  auto events = host(kA).bridge().events();
  ASSERT_TRUE(events);
  const auto end = (*events)->wait_for_event("scan-end", 10s);
  ASSERT_TRUE(end) << host(kA).output();
  EXPECT_NE(find_device(end->at("devices"), kIds[kB]), nullptr) << end->dump();
  EXPECT_NE(host(kA).output().find("[BGScan] reconcile: discovered=1, bound=0, autoUpdateIp=true"),
            std::string::npos)
      << host(kA).output();
}

TEST_F(DiscoveryLab, HeartbeatFollowsPresenceAndTakesOverNames) {
  const std::string key = new_key();
  bind(kA, kB, key);
  bind(kB, kA, key);
  start(kB);
  start(kA);
  auto events = host(kA).bridge().events();
  ASSERT_TRUE(events);

  // The online flag of B in the next status update.
  auto next_online = [&]() -> std::optional<bool> {
    const auto update = (*events)->wait_for_event("heartbeat-status-update", 5s);
    if (!update || update->size() != 1) return std::nullopt;
    EXPECT_EQ(update->at(0).at("deviceId"), kIds[kB]);
    EXPECT_EQ(update->at(0).at("ip"), ip(kB));
    return update->at(0).at("online").get<bool>();
  };
  ASSERT_EQ(next_online(), true) << host(kA).output();

  ASSERT_TRUE(host(kB).bridge().invoke("db:kv:set", {"deviceName", "B renamed"}));
  const auto renamed = (*events)->wait_for_event("device-name-update", 5s);
  ASSERT_TRUE(renamed) << host(kA).output();
  EXPECT_EQ(*renamed, (Json{{"deviceId", kIds[kB]}, {"name", "B renamed"}}));
  EXPECT_EQ(host(kA).stored("SELECT name FROM devices WHERE id = 'device-lab-b'"), "B renamed");

  host(kB).stop();
  // Skip updates of passes that began before the stop; then one miss is tolerated.
  std::vector<bool> seen;
  while (seen.empty() || seen.back()) {
    const auto online = next_online();
    ASSERT_TRUE(online);
    seen.push_back(*online);
    ASSERT_LT(seen.size(), 20U);
  }
  EXPECT_EQ(host(kA).stored("SELECT status FROM devices WHERE id = 'device-lab-b'"), "offline");

  start(kB);
  std::optional<bool> back;
  for (int i = 0; i < 20 && back != true; ++i)
    back = next_online();
  EXPECT_EQ(back, true);
  // Give the table write of the pass a moment.
  for (int i = 0; i < 20; ++i) {
    if (host(kA).stored("SELECT status FROM devices WHERE id = 'device-lab-b'") == "online") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(host(kA).stored("SELECT status FROM devices WHERE id = 'device-lab-b'"), "online");
}

TEST_F(DiscoveryLab, AMovedDeviceIsFollowedOnlyAfterItProvedItself) {
  const std::string key = new_key();
  bind(kA, kB, key);
  bind(kB, kA, key);
  // C claims to be B, and even holds a binding to A, but not the key B shares with A.
  ASSERT_TRUE(host(kC).seed(
      [](db::Connection& db) { return db::upsert_setting(db, "deviceId", kIds[kB]); }));
  bind(kC, kA, new_key());
  start(kA);
  start(kC);
  auto events = host(kA).bridge().events();
  ASSERT_TRUE(events);

  // B is away; the impostor answers with B's id at its own address.
  auto scan = host(kA).bridge().invoke("start-lan-scan");
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_NE(find_device(scan->at("data"), kIds[kB]), nullptr) << scan->dump();
  EXPECT_EQ(find_device(scan->at("data"), kIds[kB])->at("ip"), ip(kC));
  EXPECT_EQ(host(kA).stored("SELECT ip FROM devices WHERE id = 'device-lab-b'"), ip(kB));
  EXPECT_NE(host(kA).output().find("[auth] ✗ identity verification failed for device-lab-b at " +
                                   ip(kC) + ": decryption failed (wrong key or forged proof)"),
            std::string::npos)
      << host(kA).output();
  EXPECT_NE(host(kA).output().find("[BGScan] \"Host B\" keeps IP " + ip(kB) + " (rejected " +
                                   ip(kC) + ")"),
            std::string::npos);
  EXPECT_TRUE((*events)->stays_silent("device-ip-update", 200ms));

  // The real B comes back at a new address and proves itself there.
  host(kC).stop();
  start(kB);
  const std::string old_ip = ip(kB);
  ASSERT_TRUE(network_->move_host(kB, 77));
  scan = host(kA).bridge().invoke("start-lan-scan");
  ASSERT_TRUE(scan) << scan.error();
  const auto moved = (*events)->wait_for_event("device-ip-update", 10s);
  ASSERT_TRUE(moved) << host(kA).output();
  EXPECT_EQ(*moved, (Json{{"deviceId", kIds[kB]}, {"ip", ip(kB)}, {"port", 38888}}));
  EXPECT_NE(old_ip, ip(kB));
  EXPECT_EQ(host(kA).stored("SELECT ip FROM devices WHERE id = 'device-lab-b'"), ip(kB));

  // The heartbeat now reaches it at the new address.
  std::optional<Json> update;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    update = (*events)->wait_for_event("heartbeat-status-update", 10s);
    ASSERT_TRUE(update);
    if (update->at(0).at("ip") == ip(kB) && update->at(0).at("online") == true) break;
  }
  EXPECT_EQ(update->at(0).at("ip"), ip(kB));
  EXPECT_EQ(update->at(0).at("online"), true);
}

TEST_F(DiscoveryLab, AnAddressChangeOfItsOwnIsAnnounced) {
  start(kA);
  auto events = host(kA).bridge().events();
  ASSERT_TRUE(events);
  ASSERT_TRUE(network_->move_host(kA, 99));
  // A look that falls between the old address going and the new one coming sees only loopback;
  // the change to the new address follows at the next look.
  std::optional<Json> changed;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    changed = (*events)->wait_for_event("network-changed", 12s);
    if (!changed || *changed != Json{{"ip", "127.0.0.1"}}) break;
  }
  ASSERT_TRUE(changed) << host(kA).output();
  EXPECT_EQ(*changed, (Json{{"ip", ip(kA)}}));
  EXPECT_NE(host(kA).output().find("[NetworkMonitor] IP changed from "), std::string::npos);
  EXPECT_NE(host(kA).output().find(" to " + ip(kA) + "\n"), std::string::npos) << host(kA).output();
  EXPECT_TRUE((*events)->stays_silent("network-changed", 500ms));
}

}  // namespace
}  // namespace ombrelin::lab
