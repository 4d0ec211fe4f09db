// SPDX-License-Identifier: MIT
#include "ipc/device_channels.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "db/settings.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/identity_keys.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/scripted_peer.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::ipc {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedPeer;

const Json kSuccess = {{"success", true}};

// Content-Length is taken from the finished text in bytes, so the reader knows where the body
// ends. The reason phrase is a mere X: the status number has to be enough.
std::string json_reply(int status, const Json& body) {
  const std::string text = to_json_text(body);
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

TEST(ProbeReply, DeviceInformationWithBothFaceToFaceFlags) {
  // An error body has no "data", so it is itself taken as the device and gets the two flags added.
  const Json stealth = {{"code", "ROUTE_NOT_FOUND"}, {"msg", "Not Found"}, {"success", false}};
  struct Case {
    Json answer;
    Json device;
  };
  // "f2fActive" wins whenever it is present: "yes" is no boolean, so both flags become false
  // although "isF2fActive" is true. The second name is used just when the first is absent. A
  // "data" that is no object passes through unchanged.
  const Case cases[] = {
      {{{"data", {{"id", "d"}, {"f2fActive", true}}}},
       {{"id", "d"}, {"f2fActive", true}, {"isF2fActive", true}}},
      {{{"data", {{"isF2fActive", true}}}}, {{"f2fActive", true}, {"isF2fActive", true}}},
      {{{"data", {{"f2fActive", "yes"}, {"isF2fActive", true}}}},
       {{"f2fActive", false}, {"isF2fActive", false}}},
      {{{"id", "d"}}, {{"id", "d"}, {"f2fActive", false}, {"isF2fActive", false}}},
      {stealth, Json{{"code", "ROUTE_NOT_FOUND"},
                     {"f2fActive", false},
                     {"isF2fActive", false},
                     {"msg", "Not Found"},
                     {"success", false}}},
      {{{"data", Json::array({1})}}, Json::array({1})},
  };
  // The device is expected twice in each reply, under "data" and under "device".
  for (const Case& c : cases) {
    EXPECT_EQ(probe_reply(c.answer),
              (Json{{"data", c.device}, {"device", c.device}, {"success", true}}))
        << c.answer;
  }
}

TEST(PortArg, WholeNumbersInRangeElseTheServicePort) {
  // Zero and 65535 are the accepted ends. 65536 must give 38888 and not wrap round to 0, and
  // numbers in a string or with a fraction are not converted.
  const std::pair<Json, std::uint16_t> cases[] = {
      {8080, 8080},  {0, 0},        {65535, 65535},   {65536, 38888}, {-1, 38888},
      {"80", 38888}, {80.5, 38888}, {nullptr, 38888}, {true, 38888},
  };
  for (const auto& [arg, port] : cases) {
    EXPECT_EQ(port_arg(Args{"10.0.0.2", arg}, 1), port) << arg;
  }
  // Index 1 lies past the end of the list: a missing argument is treated like an unusable one.
  EXPECT_EQ(port_arg(Args{"10.0.0.2"}, 1), 38888);
}

class DeviceChannels : public testing::ChannelTest {
 protected:
  Args peer_args(const ScriptedPeer& peer) { return {"127.0.0.1", peer.port()}; }

  // The address of a peer that has gone: nothing listens there any more.
  Args gone_peer_args() { return peer_args(ScriptedPeer({})); }

  // Empty when the read fails as well as when no pair is stored.
  std::string own_public_key() {
    auto own = state->db.with([](db::Connection& db) { return db::load_identity_keypair(db); });
    return own && *own ? (*own)->public_key : std::string();
  }

  // A failed ASSERT leaves this helper only, and the calling test goes on. The pair goes into the
  // same database that own_public_key() reads.
  void store_own_keypair() {
    auto pair = generate_identity_keypair();
    ASSERT_TRUE(pair);
    ASSERT_TRUE(state->db.with([&](db::Connection& db) {
      return save_identity_keypair(db, pair->public_key, pair->private_key);
    }));
  }

  // A failed read and a device without keys both come back as nullopt.
  std::optional<db::DeviceKeys> keys_of(std::string_view id) {
    auto keys = state->db.with([&](db::Connection& db) { return db::get_device_keys(db, id); });
    return keys ? *keys : std::nullopt;
  }

  // Returns a copy made under the lock. A poisoned lock reads as an empty set.
  std::set<std::string> bound_ids() {
    return state->bound_device_ids.with([](auto& ids) { return ids; }).value_or(std::set<std::string>());
  }
};

TEST_F(DeviceChannels, PeerQueriesAnswerAsRepliesNeverAsFailures) {
  const Json info = {{"data", {{"id", "device-b"}, {"f2fActive", true}}}, {"success", true}};
  const Json refusal = {{"code", "ROUTE_NOT_FOUND"}, {"success", false}};
  // One entry for each of the three calls below: the probe gets the information, the other two get
  // a refusal with status 404.
  ScriptedPeer peer(
      {{json_reply(200, info)}, {json_reply(404, refusal)}, {json_reply(404, refusal)}});
  const Json device = probe_reply(info).at("data");
  EXPECT_EQ(reply("probe-ip", peer_args(peer)).at("device"), device);
  // A 404 with a JSON body is still an answer, so its body becomes the device.
  EXPECT_EQ(reply("fetch-device-info", peer_args(peer)).at("device"),
            probe_reply(refusal).at("data"));
  EXPECT_EQ(reply("check-device-heartbeat", peer_args(peer)), true) << "an error body is an answer";
  // The heartbeat was the third request, hence index 2; 32 bytes are exactly its request line with
  // the line ending.
  EXPECT_EQ(peer.requests().at(2).substr(0, 32), "GET /api/v1/heartbeat HTTP/1.1\r\n");

  const Args gone = gone_peer_args();
  // With nobody listening each channel has its own form of "no": "success" false, an error text,
  // or a plain false.
  EXPECT_EQ(reply("probe-ip", gone).at("success"), false);
  EXPECT_TRUE(reply("fetch-device-info", gone).at("error").is_string());
  EXPECT_EQ(reply("check-device-heartbeat", gone), false);
}

// A silent peer: the probe waits as long as the page says, which is longer than the default here,
// so only the page's time-out can explain the wait (a lower bound holds on any machine).
TEST_F(DeviceChannels, ProbeUsesTheTimeOutThePageGives) {
  ScriptedPeer peer({{"", {}, false, true}});
  Args args = peer_args(peer);
  // The third argument is the time-out in milliseconds, here one second more than the default.
  args.push_back(kProbeTimeout.count() + 1000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reply("probe-ip", args).at("error"), "timed out");
  // The bound is 100 ms below the requested time to leave room for timer differences, yet 900 ms
  // above the default, which therefore cannot satisfy it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kProbeTimeout + 900ms);
}

TEST_F(DeviceChannels, AcceptedPairingStoresThePeerAtTheDialledAddressWithItsKey) {
  store_own_keypair();
  // Encryption is switched on so that the missing X-E2E header below means something: the pair
  // request goes out without it even then.
  ASSERT_TRUE(state->db.with(
      [](db::Connection& db) { return db::upsert_setting(db, "set-e2e-enabled", "true"); }));
  auto peer_keys = generate_identity_keypair();
  ASSERT_TRUE(peer_keys);
  const Json peer_device = {{"id", "device-b"}, {"ip", "10.9.9.9"}, {"name", "B"}};
  ScriptedPeer peer({{json_reply(
      200, {{"data",
             {{"accepted", true}, {"device", peer_device}, {"publicKey", peer_keys->public_key}}},
            {"success", true}})}});
  EXPECT_EQ(reply("send-pair-request", peer_args(peer)), (Json{{"accepted", true},
                                                               {"device", peer_device},
                                                               {"publicKey", peer_keys->public_key},
                                                               {"success", true}}));

  const std::string request = peer.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /api/v1/pair HTTP/1.1\r\n"));
  EXPECT_EQ(request.find("X-E2E"), std::string::npos);
  // The body starts 4 bytes after the position found, past the blank line that ends the headers.
  const auto body = parse_json(request.substr(request.find("\r\n\r\n") + 4));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->at("publicKey"), own_public_key());
  EXPECT_EQ(body->at("device").at("id"), "device-test");

  EXPECT_EQ(stored("SELECT ip || ' ' || status FROM devices WHERE id = 'device-b'"),
            "127.0.0.1 online");
  const auto keys = keys_of("device-b");
  ASSERT_TRUE(keys);
  // The expected key is worked out from the peer's side, with its private key and our public one.
  // Equality shows that both ends arrive at the same key.
  EXPECT_EQ(keys->aes_key, *pair_device_key(peer_keys->private_key, own_public_key()));
  EXPECT_TRUE(bound_ids().empty()) << "bound only once the pages say so";
}

TEST_F(DeviceChannels, PairingThatIsNotAcceptedStoresNothing) {
  store_own_keypair();
  // The peer's reason is not passed on: the reply compared below has four members and none of them
  // is a reason.
  const Json rejected = {
      {"code", "PAIR_REJECTED"}, {"details", {{"reason", "user_declined"}}}, {"success", false}};
  const Json no_key = {
      {"data", {{"accepted", true}, {"device", {{"id", "device-c"}}}, {"publicKey", ""}}},
      {"success", true}};
  ScriptedPeer peer({{json_reply(403, rejected)}, {json_reply(200, no_key)}});
  EXPECT_EQ(
      reply("send-pair-request", peer_args(peer)),
      (Json{{"accepted", false}, {"device", nullptr}, {"publicKey", nullptr}, {"success", false}}));
  EXPECT_EQ(reply("send-pair-request", peer_args(peer)).at("accepted"), true);
  // The one row is device-c, accepted without a key; the rejected request before it added none.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM devices"), "1");
  EXPECT_FALSE(keys_of("device-c")) << "an empty public key stores no keys";

  // An unreachable peer is also a reply and not a failure, this time with a text under "reason".
  const Json failed = reply("send-pair-request", gone_peer_args());
  EXPECT_EQ(failed.at("accepted"), false);
  EXPECT_EQ(failed.at("success"), false);
  EXPECT_TRUE(failed.at("reason").is_string());
}

TEST_F(DeviceChannels, UnbindAnnouncesOnlyANamedDevice) {
  EXPECT_EQ(reply("device-unbind", {Json{{"deviceId", "device-b"}, {"clearData", true}}}),
            kSuccess);
  const auto event = next_event("device-unbound-event");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, (Json{{"clearData", true}, {"deviceId", "device-b"}}));
  // An empty id succeeds but must raise no event. The proof is that the next event found below
  // belongs to device-c.
  EXPECT_EQ(reply("device-unbind", {Json{{"deviceId", ""}}}), kSuccess);
  // "yes" is not the boolean true, so the event carries "clearData" false.
  EXPECT_EQ(reply("device-unbind", {Json{{"deviceId", "device-c"}, {"clearData", "yes"}}}),
            kSuccess);
  const auto next = next_event("device-unbound-event");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload, (Json{{"clearData", false}, {"deviceId", "device-c"}}));
}

TEST_F(DeviceChannels, BoundDevicesAreReplacedWholeFromThePagesOrTheTable) {
  // The numeric id and the bare string are skipped, and the good entry beside them is still taken.
  const Json list = Json::array({Json{{"id", "device-b"}}, Json{{"id", 5}}, "x"});
  EXPECT_EQ(reply("update-bound-devices", {list}), kSuccess);
  EXPECT_EQ(bound_ids(), std::set<std::string>{"device-b"});
  // An argument that is no list empties the set; it does not keep the old one.
  EXPECT_EQ(reply("update-bound-devices", {"not a list"}), kSuccess);
  EXPECT_TRUE(bound_ids().empty());

  // The set is empty at this point, so device-d can get into it only from the table.
  ASSERT_TRUE(state->db.with([](db::Connection& db) {
    return db::upsert_device(db, Json{{"id", "device-d"}, {"name", "D"}});
  }));
  EXPECT_EQ(reply("notify-device-list-changed"), kSuccess);
  EXPECT_EQ(bound_ids(), std::set<std::string>{"device-d"});

  // `bound_devices` has a lock of its own, apart from the one bound_ids() takes, and both channels
  // must report its failure.
  testing::poison([&] { return state->bound_devices.lock(); });
  EXPECT_EQ(failure("notify-device-list-changed"), "poisoned lock: another task failed inside");
  EXPECT_EQ(failure("update-bound-devices", {list}), "poisoned lock: another task failed inside");
}

TEST_F(DeviceChannels, MetaUpdateChangesRemarkAndAddressAsGiven) {
  ASSERT_TRUE(state->db.with([](db::Connection& db) {
    return db::upsert_device(db, Json{{"id", "device-b"}, {"ip", "10.0.0.2"}, {"port", 38888}});
  }));
  const auto row = [&] {
    // In SQL a NULL in this chain would make the whole text NULL, which stored() returns as "".
    // The rows that start with a space therefore show an empty remark and not a NULL one.
    return stored("SELECT remark || ' ' || ip || ':' || port FROM devices WHERE id = 'device-b'");
  };
  struct Case {
    Json meta;
    std::string row;
  };
  // The cases run in order on one row, and each starts from what the last one left. An address
  // without a port is ignored; 65536 + 80 keeps its low 16 bits and becomes 80; a missing remark
  // clears the old one; an empty id changes nothing.
  const Case cases[] = {
      {{{"deviceId", "device-b"}, {"remark", "desk"}}, "desk 10.0.0.2:38888"},
      {{{"deviceId", "device-b"}, {"remark", "desk"}, {"ip", "10.0.0.3"}}, "desk 10.0.0.2:38888"},
      {{{"deviceId", "device-b"}, {"remark", "desk"}, {"ip", "10.0.0.3"}, {"port", 65536 + 80}},
       "desk 10.0.0.3:80"},
      {{{"deviceId", "device-b"}}, " 10.0.0.3:80"},
      {{{"deviceId", ""}, {"remark", "x"}}, " 10.0.0.3:80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply("device-meta:update", {c.meta}), kSuccess) << c.meta;
    EXPECT_EQ(row(), c.row) << c.meta;
  }
  // The first event in the queue belongs to the first case, and its payload is the page's object
  // unchanged.
  const auto event = next_event("device-meta-updated");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, cases[0].meta);
}

}  // namespace
}  // namespace ombrelin::ipc
