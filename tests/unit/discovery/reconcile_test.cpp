// SPDX-License-Identifier: MIT
#include "discovery/reconcile.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "db/settings.h"
#include "http_server/gates.h"
#include "unit/support/captured_log.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::discovery {
namespace {

// Follows discovered devices on their way into the bound list. First come the pure steps: reading
// fields out of loose JSON, matching a find to a bound device, and deciding whether a changed
// address needs proof. The fixture then runs the whole reconcile on a real application state, with
// callbacks that record the proofs asked for and the events told. Its tests compare four places
// that have to agree or deliberately differ: the database, the live list, the events and the
// sender check.
TEST(DeviceFields, ReadAsTheReconcileReadsThem) {
  struct Case {
    Json device;
    DeviceFields fields;
  };
  // Port 70000 keeps its low 16 bits, 70000 - 65536 = 4464, while a negative, fractional or text
  // port falls back to 38888. An "id" that is present hides "deviceId" even when it is not a
  // string: the number 5 gives an empty id, not "b". A value that is not an object gives the
  // defaults throughout.
  const Case cases[] = {
      {Json{{"id", "a"}, {"deviceId", "b"}, {"ip", "1.2.3.4"}, {"name", "N"}, {"port", 70000}},
       {"a", "1.2.3.4", "N", 4464}},
      {Json{{"id", 5}, {"deviceId", "b"}, {"port", -1}}, {"", "", "", 38888}},
      {Json{{"deviceId", "b"}, {"port", 8.5}}, {"b", "", "", 38888}},
      {Json{{"deviceId", "b"}, {"port", "38890"}, {"ip", 7}}, {"b", "", "", 38888}},
      {Json::array(), {"", "", "", 38888}},
  };
  for (const Case& c : cases) {
    const DeviceFields got = device_fields(c.device);
    EXPECT_EQ(got.id, c.fields.id) << c.device.dump();
    EXPECT_EQ(got.ip, c.fields.ip) << c.device.dump();
    EXPECT_EQ(got.name, c.fields.name) << c.device.dump();
    EXPECT_EQ(got.port, c.fields.port) << c.device.dump();
  }
}

TEST(MatchBoundDevice, ByIdThenAddressThenRealName) {
  // The first entry has a placeholder name and the second an empty address. Neither may count as a
  // match, or unrelated devices that merely lack the same detail would be taken for one another.
  const std::vector<Json> bound = {
      {{"id", "device-a"}, {"ip", "10.0.0.1"}, {"name", "Unknown Device"}},
      {{"id", "device-b"}, {"ip", ""}, {"name", "Laptop"}},
      {{"id", "device-c"}, {"ip", "10.0.0.3"}, {"name", "Desk"}},
  };
  struct Case {
    DeviceFields found;
    std::optional<std::size_t> index;
    MatchRule rule;
  };
  // The first find fits all three entries by different rules: its id is entry 2, its address entry
  // 0 and its name entry 1. The id wins. The next rows take away the id and then the address, so
  // each weaker rule gets its turn. Where no index is expected, the rule in the row is only a
  // filler.
  const Case cases[] = {
      {{"device-c", "10.0.0.1", "Laptop"}, 2, MatchRule::id},
      {{"device-x", "10.0.0.1", "Laptop"}, 0, MatchRule::address},
      {{"device-x", "10.0.0.9", "Laptop"}, 1, MatchRule::name},
      {{"device-x", "10.0.0.9", "Unknown Device"}, std::nullopt, MatchRule::id},
      {{"device-x", "", ""}, std::nullopt, MatchRule::id},
  };
  for (const Case& c : cases) {
    const auto match = match_bound_device(bound, c.found);
    ASSERT_EQ(match.has_value(), c.index.has_value()) << c.found.id << " " << c.found.ip;
    // Leaves before the rule is compared, since without a match there is none.
    if (!match) continue;
    EXPECT_EQ(match->index, *c.index);
    EXPECT_EQ(match->rule, c.rule);
  }
}

TEST(AddressChange, ProofUnlessOnlyTheBoundDevicesOwnPortChanged) {
  const DeviceFields bound = {"device-b", "10.0.0.2", "B", 38888};
  struct Case {
    DeviceFields found;
    MatchRule rule;
    AddressChange change;
  };
  // Only a find matched by id, at the bound address, may change the port without proof. The same
  // new port 40000 from another id at that address needs proof, and so does a new address under
  // the right id, since an id is merely what the sender says of itself.
  const Case cases[] = {
      {{"device-b", "10.0.0.2", "B", 38888}, MatchRule::id, AddressChange::none},
      {{"device-x", "10.0.0.2", "X", 38888}, MatchRule::address, AddressChange::none},
      {{"device-b", "10.0.0.2", "B", 40000}, MatchRule::id, AddressChange::without_proof},
      // Another program at the bound address on another port must prove to be the bound device.
      {{"device-x", "10.0.0.2", "X", 40000}, MatchRule::address, AddressChange::after_proof},
      {{"device-b", "10.0.0.9", "B", 38888}, MatchRule::id, AddressChange::after_proof},
      {{"device-x", "10.0.0.9", "B", 38888}, MatchRule::name, AddressChange::after_proof},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_change(bound, c.found, c.rule), c.change) << c.found.id << c.found.ip;
  }
}

TEST(DiscoveryInterval, ClampedToFiveSecondsAndOneDay) {
  EXPECT_EQ(clamp_discovery_interval(0), std::chrono::seconds(5));
  EXPECT_EQ(clamp_discovery_interval(4), std::chrono::seconds(5));
  EXPECT_EQ(clamp_discovery_interval(30), std::chrono::seconds(30));
  EXPECT_EQ(clamp_discovery_interval(86400), std::chrono::seconds(86400));
  EXPECT_EQ(clamp_discovery_interval(86401), std::chrono::seconds(86400));
  // The largest unsigned value must give the upper bound. Turned into a signed count of seconds
  // before the clamp it would become -1 and give five seconds instead.
  EXPECT_EQ(clamp_discovery_interval(UINT64_MAX), std::chrono::seconds(86400));
}

// Holds one application state with two bound devices, B at index 0 and C at index 1. A test lists
// the addresses that will prove themselves, calls reconcile, and then reads what was asked, told
// and stored.
class Reconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::make_app_state(dir_, "device-self", "Self");
    ASSERT_TRUE(state_);
    std::vector<Json> devices = {
        {{"id", "device-b"}, {"name", "B"}, {"ip", "10.0.0.2"}, {"port", 38888}},
        {{"id", "device-c"}, {"name", "C"}, {"ip", "10.0.0.3"}, {"port", 38888}},
    };
    // The same devices go into the database and the live list, so any later difference between the
    // two comes from the reconcile under test.
    for (const Json& d : devices) {
      ASSERT_TRUE(state_->db.with([&](db::Connection& db) { return db::upsert_device(db, d); }));
    }
    ASSERT_TRUE(replace_bound_devices(*state_, devices));
  }

  // The source name "ManualScan" turns up in the summary log line. Both callbacks write straight
  // into the fixture's members.
  void reconcile(const std::vector<Json>& found) {
    reconcile_bound_devices(
        *state_, "ManualScan", found,
        [this](std::string_view id, std::string_view ip, std::uint16_t port) {
          // Recorded before the answer is given, so refused proofs are listed as well as granted
          // ones.
          proofs_asked_.push_back(std::string(id) + "@" + std::string(ip) + ":" +
                                  std::to_string(port));
          // Proof depends on the address alone. With proven_ left empty, as it starts, every proof
          // fails.
          return proven_.contains(std::string(ip));
        },
        [this](std::string_view name, const Json& payload) {
          events_.emplace_back(std::string(name), payload);
        });
  }

  // The lambda returns by value, so the test holds a copy of the entry and not a reference into
  // the guarded list.
  Json live(std::size_t index) {
    return state_->bound_devices.with([&](auto& d) { return d.at(index); }).value();
  }
  std::string stored_ip(std::string_view id) {
    auto listed = state_->db.with([](db::Connection& db) { return db::list_devices(db); });
    for (const Json& d : *listed) {
      if (d.at("id") == id) return d.at("ip");
    }
    return "<none>";
  }
  // Asks the gate that incoming requests pass whether this id may send from this address. With
  // address_only no other proof is considered, so the answer shows which address the gate now goes
  // by.
  bool admitted_from(std::string_view id, std::string_view ip) {
    http::HttpRequest request;
    request.path = "/api/v1/message";
    request.peer_ip = std::string(ip);
    return http::check_bound_sender(*state_, request, id, http::SenderProof::address_only) ==
           http::SenderCheck::admitted;
  }

  // Declared before state_ and therefore destroyed after it: the directory outlives the state made
  // in it.
  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
  std::set<std::string> proven_;
  std::vector<std::string> proofs_asked_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(Reconcile, AProvenDeviceMovesEverywhereAtOnce) {
  testing::CapturedLog log;
  proven_ = {"10.0.0.20"};
  reconcile({{{"id", "device-b"}, {"ip", "10.0.0.20"}, {"port", 38888}, {"name", "B"}}});
  // The proof is asked for at the new address and under the bound device's id.
  EXPECT_EQ(proofs_asked_, std::vector<std::string>{"device-b@10.0.0.20:38888"});
  EXPECT_EQ(stored_ip("device-b"), "10.0.0.20");
  EXPECT_EQ(live(0).at("ip"), "10.0.0.20");
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].first, "device-ip-update");
  EXPECT_EQ(events_[0].second,
            (Json{{"deviceId", "device-b"}, {"ip", "10.0.0.20"}, {"port", 38888}}));
  EXPECT_TRUE(admitted_from("device-b", "10.0.0.20"));
  // The old address loses its admission in the same step; there is no time in which both are
  // accepted.
  EXPECT_FALSE(admitted_from("device-b", "10.0.0.2"));
  // The summary line carries the caller's source name, while the line about the move is tagged
  // [BGScan] even in this manual scan.
  EXPECT_EQ(
      log.lines(LogStream::out),
      (std::vector<std::string>{"[ManualScan] reconcile: discovered=1, bound=2, autoUpdateIp=true",
                                "[BGScan] \"B\" IP updated: 10.0.0.2:38888 -> 10.0.0.20:38888"}));
}

TEST_F(Reconcile, AnUnprovenClaimKeepsTheOldAddress) {
  testing::CapturedLog log;
  reconcile({{{"id", "device-b"}, {"ip", "10.0.0.66"}, {"port", 38888}}});
  EXPECT_EQ(stored_ip("device-b"), "10.0.0.2");
  EXPECT_EQ(live(0).at("ip"), "10.0.0.2");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(admitted_from("device-b", "10.0.0.2"));
  EXPECT_EQ(log.lines(LogStream::out).back(),
            "[BGScan] \"B\" keeps IP 10.0.0.2 (rejected 10.0.0.66)");
}

TEST_F(Reconcile, PortChangesAndNothingToDo) {
  // Five finds, one effect. The second moves C to port 40000 by its own id. The third matches B by
  // address and needs a proof it does not get, so B keeps 38888. A find with an empty id is passed
  // over although its address is B's, and so is a value that is not an object.
  reconcile({
      {{"id", "device-c"}, {"ip", "10.0.0.3"}, {"port", 38888}},  // unchanged
      {{"id", "device-c"}, {"ip", "10.0.0.3"}, {"port", 40000}},  // own port: no proof
      {{"id", "device-x"}, {"ip", "10.0.0.2"}, {"port", 41000}},  // stranger at B's address
      {{"id", ""}, {"ip", "10.0.0.2"}},
      Json("not a device"),
  });
  // The challenge names device-b, the bound device, and not the stranger's id device-x. The port
  // is the one the stranger was found at.
  EXPECT_EQ(proofs_asked_, std::vector<std::string>{"device-b@10.0.0.2:41000"});
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].second,
            (Json{{"deviceId", "device-c"}, {"ip", "10.0.0.3"}, {"port", 40000}}));
  EXPECT_EQ(live(1).at("port"), 40000);
  EXPECT_EQ(live(0).at("port"), 38888);
}

TEST_F(Reconcile, EachBoundDeviceIsChallengedOncePerReconcile) {
  std::vector<Json> claims;
  for (int i = 0; i < 50; ++i) {
    // All fifty carry B's name with unknown ids and addresses, so they can match B by name alone.
    // Left to themselves they would cause fifty challenges, or use up B's single one ahead of its
    // own answer.
    claims.push_back({{"id", "device-fake-" + std::to_string(i)},
                      {"ip", "10.0.9." + std::to_string(i)},
                      {"name", "B"}});
  }
  claims.push_back({{"id", "device-c"}, {"ip", "10.0.0.30"}});
  claims.push_back({{"id", "device-b"}, {"ip", "10.0.0.20"}});
  reconcile(claims);
  // The bound device's own answer is heard before the claims in its name.
  EXPECT_EQ(proofs_asked_,
            (std::vector<std::string>{"device-c@10.0.0.30:38888", "device-b@10.0.0.20:38888"}));
}

TEST_F(Reconcile, AFailedWriteStillMovesTheLiveListAndTellsTheWindows) {
  testing::CapturedLog log;
  proven_ = {"10.0.0.20"};
  // The trigger makes every update that sets the ip column fail, so the write of the new address
  // is refused while reading still works.
  ASSERT_TRUE(state_->db.with([](db::Connection& db) {
    return db.execute_batch(
        "CREATE TRIGGER no_moves BEFORE UPDATE OF ip ON devices "
        "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  }));
  reconcile({{{"id", "device-b"}, {"ip", "10.0.0.20"}, {"port", 40000}}});
  EXPECT_EQ(stored_ip("device-b"), "10.0.0.2");
  EXPECT_EQ(live(0).at("ip"), "10.0.0.20");
  EXPECT_EQ(live(0).at("port"), 40000);
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].first, "device-ip-update");
  EXPECT_EQ(events_[0].second,
            (Json{{"deviceId", "device-b"}, {"ip", "10.0.0.20"}, {"port", 40000}}));
  EXPECT_TRUE(admitted_from("device-b", "10.0.0.20"));
  ASSERT_EQ(log.lines(LogStream::err).size(), 1U);
  EXPECT_TRUE(log.lines(LogStream::err)[0].starts_with("[BGScan] \"B\" new address not stored: "));
}

TEST_F(Reconcile, OffWhenAutomaticUpdateIsOff) {
  testing::CapturedLog log;
  ASSERT_TRUE(state_->db.with([](db::Connection& db) {
    return db::upsert_setting(db, "set-auto-update-device-ip", "false");
  }));
  // The address would pass its proof, so nothing but the setting can stop the move. The summary
  // line is still written, and is the only one.
  proven_ = {"10.0.0.20"};
  reconcile({{{"id", "device-b"}, {"ip", "10.0.0.20"}}});
  EXPECT_TRUE(proofs_asked_.empty());
  EXPECT_EQ(log.lines(LogStream::out),
            std::vector<std::string>{
                "[ManualScan] reconcile: discovered=1, bound=2, autoUpdateIp=false"});
}

}  // namespace
}  // namespace ombrelin::discovery
