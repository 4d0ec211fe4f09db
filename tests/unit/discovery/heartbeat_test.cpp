// SPDX-License-Identifier: MIT
#include "discovery/heartbeat.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::discovery {
namespace {

// Checks the heartbeat from its rules up to whole passes: how answers and misses change a device's
// presence, which answers count, and what a pass stores and reports. The pass tests use a fixture
// that replaces the network with a table of answers by IP address and records requests and events.
// A pass asks the bound devices, and its outcome is then read from the events, the database and
// the live device list. Running several passes on one Heartbeat matters, since the tolerance for a
// miss depends on what came before.
TEST(Presence, ToleratesOneMissedAnswer) {
  struct Step {
    bool answered;
    Presence after;
  };
  // From a device never asked: answer, miss (tolerated), miss (offline), miss, answer, miss.
  const Step steps[] = {
      {true, {0, true}},   {false, {1, true}}, {false, {2, false}},
      {false, {3, false}}, {true, {0, true}},  {false, {1, true}},
  };
  // Carried from step to step, so the order of the rows matters. A miss adds one to the count: {0,
  // true} becomes {1, true}, then {2, false}. An answer at {3, false} goes straight back to {0,
  // true}.
  Presence presence;
  for (const Step& step : steps) {
    presence = next_presence(presence, step.answered);
    EXPECT_EQ(presence, step.after);
  }
  // The same count of 1 means online after an earlier answer and offline here: the tolerance keeps
  // a device online but never brings it online.
  EXPECT_EQ(next_presence({}, false), (Presence{1, false}));  // never answered: offline at once
  // The count stops at 255. Wrapping to 0 would give the count that follows an answer.
  EXPECT_EQ(next_presence({255, false}, false), (Presence{255, false}));
}

TEST(HeartbeatAnswer, CountsOnlyTheBoundDevicesOwnAnswer) {
  const Json own = {{"data", {{"deviceId", "device-b"}, {"deviceName", "B"}}}, {"success", true}};
  EXPECT_TRUE(answered_by(own, "device-b"));
  EXPECT_FALSE(answered_by(own, "device-c"));
  EXPECT_FALSE(answered_by(Json{{"code", "ROUTE_NOT_FOUND"}, {"success", false}}, "device-b"));
  // A number as the id, or a body that is not an object, must count as no answer and not raise an
  // error.
  EXPECT_FALSE(answered_by(Json{{"data", {{"deviceId", 1}}}}, "device-b"));
  EXPECT_FALSE(answered_by(Json::array(), "device-b"));

  EXPECT_EQ(reported_name(own), "B");
  EXPECT_EQ(reported_name(Json{{"data", {{"device_name", "b2"}}}}), "b2");
  // A "deviceName" of the wrong type ends the search; "device_name" is read when the first key is
  // absent.
  EXPECT_EQ(reported_name(Json{{"data", {{"deviceName", 5}, {"device_name", "b2"}}}}),
            std::nullopt);
  EXPECT_EQ(reported_name(Json{{"deviceName", "top"}}), std::nullopt);
}

// Each test scripts answers_, takes a Heartbeat from heartbeat() and runs passes on it. An address
// without an entry in answers_ behaves like a host that refuses the connection.
class HeartbeatPass : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::make_app_state(dir_, "device-self", "Self");
    ASSERT_TRUE(state_);
    // The three devices cover the address cases: a port above 65535, an empty IP and a negative
    // port.
    add_device({{"id", "device-b"}, {"name", "B"}, {"ip", "10.0.0.2"}, {"port", 70000}});
    add_device({{"id", "device-c"}, {"name", "C"}, {"ip", ""}});
    add_device({{"id", "device-d"}, {"name", "D"}, {"ip", "10.0.0.4"}, {"port", -1}});
  }

  // Writes the device to the database and then replaces the bound list with all devices added so
  // far, so both start out equal. It returns void because the ASSERT macros need that; a failure
  // leaves this helper only, not the calling test.
  void add_device(Json device) {
    ASSERT_TRUE(state_->db.with([&](db::Connection& db) { return db::upsert_device(db, device); }));
    devices_.push_back(std::move(device));
    ASSERT_TRUE(replace_bound_devices(*state_, devices_));
  }

  // The callbacks capture this fixture, so the returned Heartbeat must not outlive it. Changes to
  // answers_ between passes take effect at the next request.
  Heartbeat heartbeat() {
    HeartbeatOptions options;
    options.call = [this](std::string_view ip, std::uint16_t port, std::chrono::milliseconds,
                          std::string_view request) -> Result<Json> {
      asked_.push_back(std::string(ip) + ":" + std::to_string(port));
      // Moves the device before the answer is looked up, so the reply from the old address arrives
      // when the new address is already stored.
      if (moved_during_call_ && ip == "10.0.0.2") move_b();
      EXPECT_TRUE(std::string_view(request).starts_with("GET /api/v1/heartbeat HTTP/1.1\r\n"));
      const auto it = answers_.find(std::string(ip));
      if (it == answers_.end()) return fail("Connection refused");
      return it->second;
    };
    return Heartbeat(
        *state_,
        [this](std::string_view name, const Json& payload) {
          events_.emplace_back(std::string(name), payload);
        },
        options);
  }

  std::string stored(std::string_view id, std::string_view column) {
    auto listed = state_->db.with([](db::Connection& db) { return db::list_devices(db); });
    for (const Json& d : *listed) {
      if (d.at("id") == id) return d.value(std::string(column), Json("")).get<std::string>();
    }
    return "<none>";
  }

  std::vector<Json> events_named(std::string_view name) {
    std::vector<Json> out;
    for (const auto& [n, payload] : events_) {
      if (n == name) out.push_back(payload);
    }
    return out;
  }

  // Changes the database and the live list but not devices_; a later add_device would therefore
  // put the old address back into the live list. Index 0 is device-b because SetUp adds it first.
  void move_b() {
    ASSERT_TRUE(state_->db.with([](db::Connection& db) {
      return db::update_device_address(db, "device-b", "10.0.0.9", 38888);
    }));
    (void)state_->bound_devices.with([](std::vector<Json>& d) {
      d[0]["ip"] = "10.0.0.9";
      d[0]["port"] = 38888;
    });
    answers_["10.0.0.9"] = beat("device-b", "B");
  }

  static Json beat(std::string id, std::string name) {
    return {{"data", {{"deviceId", std::move(id)}, {"deviceName", std::move(name)}}},
            {"success", true}};
  }

  // Declared before state_, so it is destroyed after it and outlasts the state that was made from
  // it.
  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
  std::vector<Json> devices_;
  std::map<std::string, Json> answers_;
  std::vector<std::string> asked_;
  std::vector<std::pair<std::string, Json>> events_;
  bool moved_during_call_ = false;
};

TEST_F(HeartbeatPass, AsksEachAddressedDeviceAndReportsPresence) {
  answers_["10.0.0.2"] = beat("device-b", "B");
  auto hb = heartbeat();
  hb.run_pass();
  // Port 70000 is asked as 70000 - 65536 = 4464, and -1 gives way to 38888. Device-c has no IP, so
  // it is neither asked here nor listed in the event below.
  EXPECT_EQ(asked_, (std::vector<std::string>{"10.0.0.2:4464", "10.0.0.4:38888"}));
  const auto updates = events_named("heartbeat-status-update");
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(updates[0], Json::parse(R"([{"deviceId":"device-b","ip":"10.0.0.2","online":true},
                                        {"deviceId":"device-d","ip":"10.0.0.4","online":false}])"));
  EXPECT_EQ(stored("device-b", "status"), "online");
  // Device-d has never answered, so its first miss already puts it offline.
  EXPECT_EQ(stored("device-d", "status"), "offline");
  EXPECT_TRUE(events_named("device-name-update").empty());
}

TEST_F(HeartbeatPass, AnotherDeviceAtTheAddressDoesNotKeepItOnlineNorRenameIt) {
  answers_["10.0.0.2"] = beat("device-b", "B");
  auto hb = heartbeat();
  hb.run_pass();
  // The address now belongs to some other device of the program.
  answers_["10.0.0.2"] = beat("device-stranger", "Stranger");
  hb.run_pass();
  hb.run_pass();
  const auto updates = events_named("heartbeat-status-update");
  // One event per pass, even when nothing changed: the second still reports device-b online.
  ASSERT_EQ(updates.size(), 3U);
  EXPECT_EQ(updates[1][0].at("online"), true);  // one miss tolerated
  EXPECT_EQ(updates[2][0].at("online"), false);
  EXPECT_EQ(stored("device-b", "status"), "offline");
  EXPECT_EQ(stored("device-b", "name"), "B");
  EXPECT_TRUE(events_named("device-name-update").empty());
}

TEST_F(HeartbeatPass, TakesOverANewNameOnce) {
  answers_["10.0.0.2"] = beat("device-b", "B renamed");
  auto hb = heartbeat();
  hb.run_pass();
  hb.run_pass();
  const auto renames = events_named("device-name-update");
  // The first pass must store the new name in the live list as well as in the database; the second
  // then finds no difference and stays silent.
  ASSERT_EQ(renames.size(), 1U);
  EXPECT_EQ(renames[0], (Json{{"deviceId", "device-b"}, {"name", "B renamed"}}));
  EXPECT_EQ(stored("device-b", "name"), "B renamed");
  auto live = state_->bound_devices.with([](auto& d) { return d; });
  EXPECT_EQ(live->at(0).at("name"), "B renamed");

  answers_["10.0.0.2"] = beat("device-b", "");
  hb.run_pass();
  // An empty reported name is no rename, so the count stays at 1.
  EXPECT_EQ(events_named("device-name-update").size(), 1U);
}

TEST_F(HeartbeatPass, NeverWritesBackAnAddressTheDeviceMovedAwayFrom) {
  auto hb = heartbeat();
  // Starting from offline gives the next pass, which does get an answer, a status change to
  // record.
  hb.run_pass();  // B misses: stored offline at 10.0.0.2
  ASSERT_EQ(stored("device-b", "status"), "offline");
  // The reconcile moves B while the next pass is asking it at the address of its copy.
  moved_during_call_ = true;
  answers_["10.0.0.2"] = beat("device-b", "B");
  hb.run_pass();
  EXPECT_EQ(stored("device-b", "ip"), "10.0.0.9");
  hb.run_pass();  // the next pass works on the moved device
  EXPECT_EQ(stored("device-b", "ip"), "10.0.0.9");
}

}  // namespace
}  // namespace ombrelin::discovery
