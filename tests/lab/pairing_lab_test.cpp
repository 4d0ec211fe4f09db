// SPDX-License-Identifier: MIT
// Two devices on one LAN pair through their bridges, the way the pages of each would drive them,
// and ask each other for their information.
#include <gtest/gtest.h>

#include <future>

#include "identity_auth/base64.h"
#include "identity_auth/secret_protector.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

constexpr std::uint16_t kPeerPort = 38888;
// Short enough that the silent case stays quick, long enough for a test client to answer.
const std::vector<std::string> kArgs = {"--prompt-wait-ms=4000"};

class PairingLab : public TwoHostLab {
 protected:
  void SetUp() override {
    TwoHostLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    a_.emplace(network_->host(0), dir_ / "a");
    b_.emplace(network_->host(1), dir_ / "b");
    ASSERT_TRUE(a_->start(kArgs)) << a_->output();
    ASSERT_TRUE(b_->start(kArgs)) << b_->output();
  }

  Instance& a() { return *a_; }
  Instance& b() { return *b_; }

  static std::string device_id(const Instance& app) {
    return app.stored("SELECT value FROM settings WHERE key = 'deviceId'");
  }
  static std::string public_key(const Instance& app) {
    return app.stored("SELECT public_key FROM identity_keys WHERE id = 'local'");
  }
  // The device key `app` keeps for `peer`, opened with the app's own key file.
  static std::string device_key(const Instance& app, const Instance& peer) {
    const std::string stored =
        app.stored("SELECT aes_key FROM device_keys WHERE device_id = '" + device_id(peer) + "'");
    auto sealed = base64_decode(stored);
    if (!sealed) return "<not base64: " + stored + ">";
    SecretProtector protector(app.data_dir() / "secret.key");
    auto plain = protector.unprotect(*sealed);
    return plain ? base64_encode(*plain) : "<sealed: " + plain.error() + ">";
  }

  Json invoke(Instance& app, std::string_view channel, Json args = Json::array()) {
    auto outcome = app.bridge().invoke(channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("the call failed");
  }

  // B's user answers the next pairing prompt (nothing: lets it time out); the request's device.
  Json answer_prompt(EventCollector& b_events, const std::optional<Json>& answer) {
    const auto prompt = b_events.wait_for_event("pair-request-received", 15s);
    EXPECT_TRUE(prompt) << b().output();
    if (!prompt) return nullptr;
    if (answer) {
      const std::string id = prompt->at("requestId").get<std::string>();
      EXPECT_TRUE(b().bridge().send("pair-response-" + id, Json::array({*answer})));
    }
    return prompt->at("device");
  }

  // A pairing request posted to B straight from A's host: B's reply body.
  std::future<Json> post_pair_request_from_a(const Json& body) {
    return std::async(std::launch::async, [this, body] {
      Result<HttpResponse> response = fail("not sent");
      const Status ran = run_on(a().host(), [&] {
        response = peer_post(b().host().ip, kPeerPort, "/api/v1/pair", to_json_text(body));
      });
      if (!ran || !response) return Json("no reply");
      return parse_json(response->body).value_or(Json("not json: " + response->body));
    });
  }

  std::optional<Instance> a_;
  std::optional<Instance> b_;
};

TEST_F(PairingLab, AcceptedPairingBindsBothSidesWithOneKey) {
  auto b_events = b().bridge().events();
  ASSERT_TRUE(b_events) << b_events.error();
  const Json peer_args = Json::array({b().host().ip, kPeerPort});
  auto paired =
      std::async(std::launch::async, [&] { return invoke(a(), "send-pair-request", peer_args); });
  const Json asking = answer_prompt(**b_events, Json{{"accepted", true}});
  EXPECT_EQ(asking.at("id"), device_id(a()));
  const Json reply = paired.get();
  EXPECT_EQ(reply.at("success"), true) << reply;
  EXPECT_EQ(reply.at("accepted"), true);
  EXPECT_EQ(reply.at("device").at("id"), device_id(b()));
  EXPECT_EQ(reply.at("publicKey"), public_key(b()));
  const auto bound_passive = (*b_events)->wait_for_event("device-bound-passive");
  ASSERT_TRUE(bound_passive);
  EXPECT_EQ(bound_passive->at("device").at("ip"), a().host().ip);

  // Each side stores the other at the address it saw, with the same key.
  EXPECT_EQ(a().stored("SELECT ip FROM devices WHERE id = '" + device_id(b()) + "'"),
            b().host().ip);
  EXPECT_EQ(b().stored("SELECT ip FROM devices WHERE id = '" + device_id(a()) + "'"),
            a().host().ip);
  const std::string key_at_a = device_key(a(), b());
  EXPECT_EQ(base64_decode(key_at_a).value_or(Bytes()).size(), 32u) << key_at_a;
  EXPECT_EQ(key_at_a, device_key(b(), a()));

  EXPECT_EQ(invoke(a(), "notify-device-list-changed"), Json({{"success", true}}));
  EXPECT_EQ(invoke(b(), "notify-device-list-changed"), Json({{"success", true}}));
  const Json a_devices = invoke(a(), "db:devices:getAll");
  ASSERT_EQ(a_devices.size(), 1u) << a_devices;
  EXPECT_EQ(a_devices[0].at("id"), device_id(b()));

  // Unbinding is announced to the pages, which do the rest.
  auto a_events = a().bridge().events();
  ASSERT_TRUE(a_events);
  const Json unbind = {{"clearData", true}, {"deviceId", device_id(b())}};
  EXPECT_EQ(invoke(a(), "device-unbind", Json::array({unbind})), Json({{"success", true}}));
  EXPECT_EQ((*a_events)->wait_for_event("device-unbound-event"), unbind);
}

TEST_F(PairingLab, DeclineBlacklistAndSilenceAreRefusedWithTheirReason) {
  auto b_events = b().bridge().events();
  ASSERT_TRUE(b_events) << b_events.error();
  const Json request = {{"device", {{"id", "device-lab-a"}, {"name", "A"}}}, {"publicKey", ""}};
  struct Case {
    std::optional<Json> answer;
    std::string reason;
  };
  const Case cases[] = {
      {Json{{"accepted", false}}, "user_declined"},
      {Json{{"accepted", false}, {"blacklist", true}}, "blacklisted"},
      {std::nullopt, "timeout"},
  };
  for (const Case& c : cases) {
    auto reply = post_pair_request_from_a(request);
    answer_prompt(**b_events, c.answer);
    const Json body = reply.get();
    EXPECT_EQ(body.value("code", ""), "PAIR_REJECTED") << body;
    EXPECT_EQ(body.value("details", Json::object()).value("reason", ""), c.reason) << body;
  }
  EXPECT_EQ(b().stored("SELECT COUNT(*) FROM devices"), "0");

  // The channel's view of a refusal, from A.
  auto refused = std::async(std::launch::async, [&] {
    return invoke(a(), "send-pair-request", Json::array({b().host().ip, kPeerPort}));
  });
  answer_prompt(**b_events, Json{{"accepted", false}});
  EXPECT_EQ(
      refused.get(),
      (Json{{"accepted", false}, {"device", nullptr}, {"publicKey", nullptr}, {"success", false}}));
  EXPECT_EQ(a().stored("SELECT COUNT(*) FROM devices"), "0");
}

TEST_F(PairingLab, PeerQueriesAlsoAgainstAPeerInStealthMode) {
  const Json at_b = Json::array({b().host().ip, kPeerPort});
  const Json probed = invoke(a(), "probe-ip", at_b);
  EXPECT_EQ(probed.at("success"), true) << probed;
  EXPECT_EQ(probed.at("device").at("id"), device_id(b()));
  EXPECT_EQ(probed.at("device").at("f2fActive"), false);
  EXPECT_EQ(probed.at("device").at("isF2fActive"), false);
  EXPECT_EQ(probed.at("data"), probed.at("device"));
  EXPECT_FALSE(probed.at("device").contains("ips"));
  EXPECT_EQ(invoke(a(), "fetch-device-info", at_b).at("device").at("id"), device_id(b()));
  EXPECT_EQ(invoke(a(), "check-device-heartbeat", at_b), true);

  ASSERT_EQ(invoke(b(), "set-stealth-mode", Json::array({true})), Json({{"success", true}}));
  const Json hidden = invoke(a(), "fetch-device-info", at_b);
  EXPECT_EQ(hidden.at("success"), true) << "any JSON answer counts";
  EXPECT_EQ(hidden.at("device").at("code"), "ROUTE_NOT_FOUND") << hidden;
  EXPECT_EQ(hidden.at("device").at("f2fActive"), false);
  EXPECT_EQ(invoke(a(), "probe-ip", at_b).at("device").at("code"), "ROUTE_NOT_FOUND");
  EXPECT_EQ(invoke(a(), "check-device-heartbeat", at_b), true);

  // Nothing answers on another port.
  const Json closed = Json::array({b().host().ip, 38887});
  EXPECT_EQ(invoke(a(), "probe-ip", closed).at("success"), false);
  EXPECT_TRUE(invoke(a(), "fetch-device-info", closed).at("error").is_string());
  EXPECT_EQ(invoke(a(), "check-device-heartbeat", closed), false);
}

}  // namespace
}  // namespace ombrelin::lab
