// SPDX-License-Identifier: MIT
// Two devices on one LAN pair through their bridges, the way the pages of each would drive them,
// and ask each other for their information.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "identity_auth/base64.h"
#include "identity_auth/secret_protector.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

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
    // The bridge answers before the peer service listens: a request in between would be refused.
    for (Instance* app : {&*a_, &*b_}) {
      const Status answers = app->wait_until_peer_service_answers(60s);
      ASSERT_TRUE(answers) << answers.error() << "\n" << app->output();
    }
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

  // A shell command from the page of window `label`, through the app's page server, as that
  // page's browser sends it: entered with the run's token, then under the window's session.
  static Json page_command(Instance& app, const std::string& label, const Json& body) {
    const std::string url = app.page_server_url();
    if (url.empty()) return "no page server";
    const std::string own_host = url.substr(7, url.find('/', 7) - 7);  // "127.0.0.1:PORT"
    const auto port = static_cast<std::uint16_t>(std::stoi(own_host.substr(own_host.find(':') + 1)));
    const auto exchange = [&](const std::string& head, const std::string& content) {
      auto socket = os::connect_tcp("127.0.0.1", port, 2s);
      if (!socket) return Result<HttpResponse>(socket.failure());
      return http_exchange(*socket, head + "Host: " + own_host + "\r\nContent-Length: " +
                                        std::to_string(content.size()) + "\r\n\r\n" + content);
    };
    Json outcome = "no reply";
    const Status ran = run_on(app.host(), [&] {
      const auto entered =
          exchange("GET /" + url.substr(url.find('?')) + "&window=" + label + " HTTP/1.1\r\n", "");
      const std::size_t at = entered ? entered->head.find("Location: /w/") : std::string::npos;
      if (at == std::string::npos) return;
      const std::string session = entered->head.substr(at + 10, 3 + 64);
      const auto reply = exchange("POST " + session + "/shell/invoke HTTP/1.1\r\n", to_json_text(body));
      if (reply) outcome = parse_json(reply->body).value_or(Json(reply->body));
    });
    EXPECT_TRUE(ran) << ran.error();
    return outcome;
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

// Only the main window shows the prompt, so the page of another window cannot answer it, neither
// by "emit" nor by the one-way channel: the request waits for the main window, or its time.
TEST_F(PairingLab, AnotherWindowCannotAnswerThePrompt) {
  auto b_events = b().bridge().events();
  ASSERT_TRUE(b_events) << b_events.error();
  auto reply = post_pair_request_from_a(
      {{"device", {{"id", "device-lab-a"}, {"name", "A"}}}, {"publicKey", ""}});
  const auto prompt = (*b_events)->wait_for_event("pair-request-received", 15s);
  ASSERT_TRUE(prompt) << b().output();
  const std::string event = "pair-response-" + prompt->at("requestId").get<std::string>();
  const Json accepted = {{"accepted", true}};
  EXPECT_EQ(page_command(b(), "about",
                         {{"command", "emit"}, {"args", {{"event", event}, {"payload", accepted}}}}),
            (Json{{"error", "only the main window may emit " + event}}));
  EXPECT_EQ(page_command(b(), "about",
                         {{"command", "ipc_send"},
                          {"args", {{"channel", event}, {"args", Json::array({accepted})}}}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(reply.wait_for(1s), std::future_status::timeout) << "the prompt no longer waits";
  const Json body = reply.get();
  EXPECT_EQ(body.value("details", Json::object()).value("reason", ""), "timeout") << body;
  EXPECT_EQ(b().stored("SELECT COUNT(*) FROM devices"), "0");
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
