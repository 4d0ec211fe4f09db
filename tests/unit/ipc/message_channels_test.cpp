// SPDX-License-Identifier: MIT
#include "ipc/message_channels.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "db/settings.h"
#include "identity_auth/base64.h"
#include "identity_auth/random.h"
#include "unit/ipc/channel_fixture.h"
#include "unit/support/scripted_peer.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::ipc {
namespace {

using testing::ScriptedPeer;

// Drives the message, clipboard and face-to-face channels against a scripted HTTP peer on the
// local machine. A test queues the peer's answers, sends requests through the channels, then reads
// back the raw requests the peer received and checks their headers and body. Which device an
// address belongs to comes from two places, the bound list in memory and the device table, and the
// fixture can fill either. The answers are used up in order, so the sequence of the sends has to
// match the script.
const Json kSuccess = {{"success", true}};

// Builds a complete raw HTTP answer. Content-Length counts the bytes of the serialized body, so it
// stays right for text that is not ASCII.
std::string json_reply(int status, const Json& body) {
  const std::string text = to_json_text(body);
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// The + 2 keeps the line break of the last header, so a search for "Name: value\r\n" finds that
// one as well. The request must contain the blank line that ends the headers.
std::string head_of(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 2);
}

// The + 4 steps over the blank line. A body that does not parse becomes the string "not JSON", so
// the comparison fails with a readable value.
Json body_of(const std::string& request) {
  return parse_json(request.substr(request.find("\r\n\r\n") + 4)).value_or(Json("not JSON"));
}

class MessageChannels : public testing::ChannelTest {
 protected:
  // The port of a peer that has gone: nothing listens there any more.
  static std::uint16_t gone_port() { return ScriptedPeer({}).port(); }

  // Writes to the device table, the second place a lookup turns to; bind() fills the first.
  void store_device(const Json& device) {
    ASSERT_TRUE(state->db.with([&](db::Connection& db) { return db::upsert_device(db, device); }));
  }

  // Replaces the whole list, so bind({}) unbinds everything.
  void bind(std::vector<Json> devices) {
    ASSERT_TRUE(replace_bound_devices(*state, std::move(devices)));
  }

  // Copies the bound list out under its own lock before taking the database lock, so the two are
  // not held together. "<poisoned>" keeps a failed lock apart from "", which means no device.
  std::string lookup(std::string_view ip) {
    const auto bound = state->bound_devices.with([](auto& devices) { return devices; });
    return state->db.with([&](db::Connection& db) { return device_id_by_address(db, *bound, ip); })
        .value_or("<poisoned>");
  }

  // 99 marks a lock that could not be taken; it differs from the counts 0 and 1 the test expects.
  std::size_t grant_count() {
    return state->f2f_grants.with([](auto& grants) { return grants.size(); }).value_or(99);
  }
};

TEST_F(MessageChannels, DeviceByAddressPrefersTheBoundListThenTheTable) {
  // Besides two usable ids, the list holds entries that must be passed over: an id that is a
  // number, a missing id and an "ip" that is a number.
  bind({Json{{"id", 5}, {"ip", "192.168.1.30"}}, Json{{"ip", "192.168.1.40"}},
        Json{{"id", "bound-20"}, {"ip", "::ffff:192.168.1.20"}},
        Json{{"id", "bound-30"}, {"ip", 7}}});
  store_device({{"id", "stored-30"}, {"ip", "192.168.1.30"}});
  store_device({{"id", "stored-50"}, {"ip", "::ffff:192.168.1.50"}});
  store_device({{"id", "stored-20"}, {"ip", "192.168.1.20"}});
  const std::pair<std::string, std::string> cases[] = {
      {"192.168.1.20", "bound-20"},  {"::ffff:192.168.1.20", "bound-20"},
      {"192.168.1.30", "stored-30"}, {"::ffff:192.168.1.30", "stored-30"},
      {"192.168.1.50", "stored-50"}, {"192.168.1.40", ""},
      {"192.168.1.99", ""},          {"", ""},
  };
  for (const auto& [ip, id] : cases)
    EXPECT_EQ(lookup(ip), id) << ip;
}

TEST_F(MessageChannels, ChatMessageNamesSenderAndTargetAndReportsThePeersWord) {
  bind({Json{{"id", "peer-1"}, {"ip", "127.0.0.1"}}});
  ScriptedPeer peer({{json_reply(200, kSuccess)},
                     {json_reply(403, {{"code", "E2E_PLAINTEXT_REJECTED"}, {"success", false}})},
                     {json_reply(400, {{"success", false}})},
                     {json_reply(200, {{"whatever", 1}})},
                     {json_reply(200, kSuccess)}});
  // The sender name "theirs" is there to be overwritten.
  const Json message = {{"content", "hi"}, {"sourceDeviceName", "theirs"}, {"type", "text"}};
  // The port is cut to its low 16 bits.
  const Json target = {{"targetIP", "127.0.0.1"},
                       {"targetPort", 65536 + peer.port()},
                       {"ip", "10.0.0.1"},
                       {"message", message}};
  // With the peer on port 5000, 70536 is sent and cut back to 5000. "targetIP" takes precedence
  // over "ip", since nothing scripted answers at 10.0.0.1.
  EXPECT_EQ(reply("send-chat-message", {target}), kSuccess);
  // The peer's "code" comes back as "reason"; the next answer has no code and gives "unknown".
  EXPECT_EQ(reply("send-chat-message", {target}),
            (Json{{"reason", "E2E_PLAINTEXT_REJECTED"}, {"success", false}}));
  EXPECT_EQ(reply("send-chat-message", {target}),
            (Json{{"reason", "unknown"}, {"success", false}}));
  EXPECT_EQ(reply("send-chat-message", {target}), kSuccess) << "no \"success\" counts as success";
  // A message that is no object goes as it is, through "ip" and "port".
  EXPECT_EQ(reply("send-chat-message",
                  {Json{{"ip", "127.0.0.1"}, {"port", peer.port()}, {"message", "just text"}}}),
            kSuccess);

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests[0].starts_with("POST /api/v1/messages HTTP/1.1\r\n"));
  EXPECT_NE(head_of(requests[0]).find("X-Source-Device-Id: device-test\r\n"), std::string::npos);
  // The own device name has replaced "theirs", and the target id was looked up from the address
  // through the bound list.
  EXPECT_EQ(body_of(requests[0]),
            (Json{{"content", "hi"},
                  {"sourceDeviceName", reply("get-current-device").at("name")},
                  {"targetDeviceId", "peer-1"},
                  {"type", "text"}}));
  // Names can be added only to an object, so the plain string arrives unchanged.
  EXPECT_EQ(body_of(requests[4]), "just text");

  // A connection that fails is a normal reply with success false, not a failed call. The request
  // also has no "message" at all.
  const Json failed =
      reply("send-chat-message", {Json{{"ip", "127.0.0.1"}, {"port", gone_port()}}});
  EXPECT_EQ(failed.at("success"), false);
  EXPECT_TRUE(failed.at("error").is_string());
}

TEST_F(MessageChannels, ChatMessageIsSealedForAKnownPeerWithEncryptionOn) {
  bind({Json{{"id", "peer-1"}, {"ip", "127.0.0.1"}}});
  // Sealing needs the setting switched on and a key stored under the id that the address resolves
  // to, here "peer-1". The key is 32 random bytes in Base64.
  ASSERT_TRUE(state->db.with([](db::Connection& db) -> Status {
    if (auto on = db::upsert_setting(db, "set-e2e-enabled", "true"); !on) return on;
    return db::save_device_keys(db, "peer-1", "pk", base64_encode(random_bytes(32)));
  }));
  ScriptedPeer peer({{json_reply(200, kSuccess)}, {json_reply(200, kSuccess)}});
  const Json message = {{"content", "secret words"}};
  EXPECT_EQ(reply("send-chat-message",
                  {Json{{"ip", "127.0.0.1"}, {"port", peer.port()}, {"message", message}}}),
            kSuccess);
  const std::string sealed = peer.requests().at(0);
  EXPECT_NE(head_of(sealed).find("X-E2E-Encrypted: true\r\n"), std::string::npos);
  EXPECT_EQ(sealed.find("secret words"), std::string::npos);

  // An address that names no device leaves the target unknown: the message goes in plain.
  bind({});
  // The setting and the key are still stored; what is gone is the step from the address to
  // "peer-1".
  EXPECT_EQ(reply("send-chat-message",
                  {Json{{"ip", "127.0.0.1"}, {"port", peer.port()}, {"message", message}}}),
            kSuccess);
  EXPECT_NE(peer.requests().at(1).find("secret words"), std::string::npos);
}

TEST_F(MessageChannels, TextToDeviceFlagsAnUnboundAnswer) {
  // Two forms of an unbound answer, one told by its code and one by its message text, and a
  // refusal with another code that must not be flagged.
  const Json not_bound = {{"code", "AUTH_NOT_BOUND"}, {"message", "x"}, {"success", false}};
  const Json by_message = {{"message", "Device is not bound"}, {"success", false}};
  const Json other = {{"code", "E2E_PLAINTEXT_REJECTED"}, {"success", false}};
  ScriptedPeer peer({{json_reply(200, kSuccess)},
                     {json_reply(403, not_bound)},
                     {json_reply(403, by_message)},
                     {json_reply(403, other)}});
  const Args args = {"127.0.0.1", peer.port(), "some text", Json{{"odd", "target"}}};
  EXPECT_EQ(reply("send-text-to-device", args), kSuccess);
  // The expected value is the peer's own body with "unbound" added, so its other fields have to
  // survive.
  Json flagged = not_bound;
  flagged["unbound"] = true;
  EXPECT_EQ(reply("send-text-to-device", args), flagged);
  flagged = by_message;
  flagged["unbound"] = true;
  EXPECT_EQ(reply("send-text-to-device", args), flagged);
  EXPECT_EQ(reply("send-text-to-device", args), other);

  const std::string request = peer.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /api/v1/clipboard HTTP/1.1\r\n"));
  Json body = body_of(request);
  // The time differs from run to run, so its type is checked and the field removed before the
  // exact comparison.
  EXPECT_TRUE(body.at("timestamp").is_number_integer());
  body.erase("timestamp");
  // The fourth argument is passed on as it came, even though it is an object and not an id.
  EXPECT_EQ(body, (Json{{"content", "some text"},
                        {"isDirectSend", true},
                        {"sourceDeviceId", "device-test"},
                        {"targetDeviceId", {{"odd", "target"}}},
                        {"type", "text"}}));

  const Json failed = reply("send-text-to-device", {"127.0.0.1", gone_port(), "x"});
  EXPECT_EQ(failed.at("success"), false);
  EXPECT_TRUE(failed.at("error").is_string());
}

TEST_F(MessageChannels, FaceToFaceTextCarriesTokenAndTransferId) {
  const Json refused = {{"code", "AUTH_NOT_BOUND"}, {"success", false}};
  ScriptedPeer peer({{json_reply(200, kSuccess)}, {json_reply(403, refused)}});
  // The arguments after the text are the target id, the token and the transfer id, in that order.
  EXPECT_EQ(reply("send-f2f-text", {"127.0.0.1", peer.port(), "near", "dev-b", "tok-1", "t-9"}),
            kSuccess);
  EXPECT_EQ(reply("send-f2f-text", {"127.0.0.1", peer.port(), "near"}), refused)
      << "a refusal is the peer's body, not a failure";

  const auto requests = peer.requests();
  const std::string first = head_of(requests.at(0));
  EXPECT_NE(first.find("X-F2F-Token: tok-1\r\n"), std::string::npos);
  EXPECT_NE(first.find("X-Transfer-Id: t-9\r\n"), std::string::npos);
  EXPECT_EQ(first.find("X-E2E"), std::string::npos);
  EXPECT_EQ(body_of(requests.at(0)).at("targetDeviceId"), "dev-b");
  // Without the optional arguments the token header is left out, a transfer id with the prefix
  // "f2f-text-" is generated and the target id is empty.
  const std::string second = head_of(requests.at(1));
  EXPECT_EQ(second.find("X-F2F-Token"), std::string::npos);
  EXPECT_NE(second.find("X-Transfer-Id: f2f-text-"), std::string::npos);
  EXPECT_EQ(body_of(requests.at(1)).at("targetDeviceId"), "");

  // Unlike send-text-to-device, an unreachable peer fails the call itself.
  EXPECT_FALSE(failure("send-f2f-text", {"127.0.0.1", gone_port(), "x"}).empty());
}

TEST_F(MessageChannels, GrantRequestSendsTheOwnDevice) {
  const Json granted = {{"data", {{"expiresAt", 5}, {"token", "t"}}}, {"success", true}};
  ScriptedPeer peer({{json_reply(200, granted)}});
  // The peer's body is handed back unchanged, including the token.
  EXPECT_EQ(reply("request-f2f-grant", {"127.0.0.1", peer.port()}), granted);
  const std::string request = peer.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /api/v1/f2f/request HTTP/1.1\r\n"));
  // This request is how a token is obtained, so it carries none.
  EXPECT_EQ(head_of(request).find("X-F2F-Token"), std::string::npos);
  const Json body = body_of(request);
  EXPECT_EQ(body.at("device").at("id"), "device-test");
  EXPECT_EQ(body.at("device").at("port"), 38888);
  EXPECT_FALSE(failure("request-f2f-grant", {"127.0.0.1", gone_port()}).empty());
}

TEST_F(MessageChannels, SwitchingTheModeOffEndsEveryGrant) {
  EXPECT_EQ(reply("get-f2f-active"), (Json{{"active", false}, {"success", true}}));
  EXPECT_EQ(reply("set-f2f-active", {true}), (Json{{"active", true}, {"success", true}}));
  EXPECT_TRUE(state->f2f_active);
  // The grant is put in directly, so the test needs no peer.
  ASSERT_TRUE(state->f2f_grants.with([](auto& grants) {
    grants["t"] = F2fGrant{"t", "d", "10.0.0.9", 1};
  }));
  EXPECT_EQ(reply("set-f2f-active", {true}).at("active"), true);
  EXPECT_EQ(grant_count(), 1u) << "switching on changes nothing else";
  // Only the JSON value true switches the mode on; the string "true" and the number 1 count as
  // off. The first pass removes the grant, the later ones find the map already empty.
  for (const Json& off : {Json("true"), Json(1), Json(false)}) {
    EXPECT_EQ(reply("set-f2f-active", {off}), (Json{{"active", false}, {"success", true}})) << off;
    EXPECT_EQ(grant_count(), 0u);
  }
  // A missing argument counts as off too.
  EXPECT_EQ(reply("set-f2f-active"), (Json{{"active", false}, {"success", true}}));
  EXPECT_EQ(reply("get-f2f-active"), (Json{{"active", false}, {"success", true}}));
}

}  // namespace
}  // namespace ombrelin::ipc
