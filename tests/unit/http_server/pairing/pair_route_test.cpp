// SPDX-License-Identifier: MIT
#include "http_server/pairing/pair_route.h"

#include <future>
#include <thread>

#include "db/device_store.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/identity_keys.h"
#include "identity_auth/random.h"
#include "shell/headless/headless_shell.h"
#include "unit/http_server/service_fixture.h"

namespace ombrelin::http {
namespace {

using namespace std::chrono_literals;

const Json kPeer = {{"id", "device-b"}, {"ip", "10.9.9.9"}, {"name", "B"}, {"status", "offline"}};

// handle_pair_request blocks until the user answers, so the fixture plays the user on a second
// thread: it waits for the prompt event, reads the request id and emits the matching response. All
// waiting uses one event queue, so two readers at once would take each other's events.
class PairRouteTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Subscribed before any request is made, so the first prompt cannot be missed.
    events = shell.subscribe_events();
    service.shell = &shell;
    service.prompt_wait = 5s;
    auto own = generate_identity_keypair();
    ASSERT_TRUE(own);
    own_public_key = own->public_key;
    ASSERT_TRUE(state->db.with([&](db::Connection& db) {
      return save_identity_keypair(db, own->public_key, own->private_key);
    }));
  }

  // The next event of that name, skipping others.
  std::optional<shell::ShellEvent> next_event(std::string_view name,
                                                 std::chrono::milliseconds timeout = 5s) {
    // The deadline is fixed once, so skipped events do not lengthen the wait. A skipped event is
    // gone for good, so ask for events in the order they are emitted.
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
      auto event = events->pop(std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now()));
      if (event && event->name == name) return event;
    }
    return std::nullopt;
  }

  // Answers the next prompt as the pages would, once it has been announced.
  std::thread answer_next_prompt(Json answer) {
    // The thread uses the fixture through this, so it has to be joined before the test ends;
    // pair() does that.
    return std::thread([this, answer = std::move(answer)] {
      auto prompt = next_event("pair-request-received");
      if (!prompt) return;
      // The id is part of the response event's name, which ties an answer to one prompt.
      const std::string id = prompt->payload.at("requestId").get<std::string>();
      (void)shell.emit("pair-response-" + id, answer);
    });
  }

  // Without an answer nobody responds, which suits requests that time out or are refused before
  // the user is asked.
  Result<Json> pair(const Json& body, std::optional<Json> answer,
                    std::string peer_ip = "10.0.0.7") {
    HttpRequest request = this->request("POST /api/v1/pair HTTP/1.1", std::move(peer_ip));
    request.body = to_json_text(body);
    std::thread answering;
    // Started before the handler, which would otherwise block this thread with nobody left to
    // answer.
    if (answer) answering = answer_next_prompt(std::move(*answer));
    auto reply = handle_pair_request(service, request);
    // After the join, the test is again the only reader of the queue.
    if (answering.joinable()) answering.join();
    return reply;
  }

  std::string stored(std::string_view sql) {
    std::string value = "<none>";
    (void)state->db.with([&](db::Connection& db) {
      auto stmt = db.prepare(sql);
      if (stmt && stmt->step().value_or(false)) value = stmt->text(0);
    });
    return value;
  }

  // A failed lookup and a device without keys both come back as nullopt.
  std::optional<db::DeviceKeys> stored_keys(std::string_view id) {
    auto keys = state->db.with([&](db::Connection& db) { return db::get_device_keys(db, id); });
    return keys ? *keys : std::nullopt;
  }

  shell::HeadlessShell shell{{}, {}};
  std::shared_ptr<shell::EventQueue> events;
  std::string own_public_key;
};

TEST_F(PairRouteTest, AcceptedPeerIsStoredWithTheSameDerivedKey) {
  auto peer_keys = generate_identity_keypair();
  ASSERT_TRUE(peer_keys);
  auto reply =
      pair(Json{{"device", kPeer}, {"publicKey", peer_keys->public_key}}, Json{{"accepted", true}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->at("success"), true);
  EXPECT_EQ(reply->at("data").at("accepted"), true);
  EXPECT_EQ(reply->at("data").at("publicKey"), own_public_key);
  EXPECT_EQ(reply->at("data").at("device").at("id"), "device-self");
  EXPECT_TRUE(reply->at("data").at("device").contains("ips"));

  // The address seen on the connection, not the one the peer claimed.
  EXPECT_EQ(stored("SELECT ip FROM devices WHERE id = 'device-b'"), "10.0.0.7");
  EXPECT_EQ(stored("SELECT status FROM devices WHERE id = 'device-b'"), "online");
  const auto keys = stored_keys("device-b");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->peer_public_key, peer_keys->public_key);
  // Derived from the opposite halves, the peer's private key and our public key. Key agreement
  // gives both sides the same result, so equality proves the peer can compute the key stored here.
  EXPECT_EQ(keys->aes_key, *pair_device_key(peer_keys->private_key, own_public_key));

  const auto bound = next_event("device-bound-passive");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->payload.at("autoAdd"), true);
  EXPECT_EQ(bound->payload.at("device").at("ip"), "10.0.0.7");
  EXPECT_TRUE(next_event("device-list-changed"));
}

TEST_F(PairRouteTest, PublicKeyIsPublishedOnlyWithStoredKeys) {
  const std::string low_order = base64_encode(Bytes(32));
  const std::string short_key = base64_encode(random_bytes(31));
  // The key is absent, not a string, one byte short, or the right length but unusable. In each
  // case the pairing is still accepted, but with an empty publicKey in the reply and no stored
  // keys.
  for (const Json& body : {Json{{"device", kPeer}}, Json{{"device", kPeer}, {"publicKey", 7}},
                           Json{{"device", kPeer}, {"publicKey", short_key}},
                           Json{{"device", kPeer}, {"publicKey", low_order}}}) {
    auto reply = pair(body, Json{{"accepted", true}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("data").at("accepted"), true) << body;
    EXPECT_EQ(reply->at("data").at("publicKey"), "") << body;
    EXPECT_FALSE(stored_keys("device-b")) << body;
  }
  // Four accepted pairings with the same id leave one row, so pairing again updates the device
  // instead of adding another.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM devices WHERE id = 'device-b'"), "1");
}

TEST_F(PairRouteTest, TheUsersAnswerDecides) {
  struct Case {
    Json answer;
    std::string reason;
  };
  // Only the boolean true accepts; the string "true" is a refusal. The blacklist flag is read from
  // any refusal, so it still changes the reason when accepted has the wrong type. An answer that
  // is no object, or an empty one, declines.
  const Case cases[] = {
      {Json{{"accepted", false}}, "user_declined"},
      {Json{{"accepted", false}, {"blacklist", true}}, "blacklisted"},
      {Json{{"accepted", "true"}}, "user_declined"},
      {Json{{"accepted", "true"}, {"blacklist", true}}, "blacklisted"},
      {Json(true), "user_declined"},
      {Json::object(), "user_declined"},
  };
  for (const Case& c : cases) {
    auto reply = pair(Json{{"device", kPeer}}, c.answer);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (Json{{"code", "PAIR_REJECTED"},
                            {"details", {{"reason", c.reason}}},
                            {"message", "User declined pairing request"},
                            {"success", false}}))
        << c.answer;
  }
  EXPECT_EQ(stored("SELECT COUNT(*) FROM devices WHERE id = 'device-b'"), "0");
}

TEST_F(PairRouteTest, SilenceTimesOutAndALateAnswerChangesNothing) {
  // Shortened from the fixture's 5s because this test has to sit through the whole wait.
  service.prompt_wait = 50ms;
  auto reply = pair(kPeer, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (Json{{"code", "PAIR_REJECTED"},
                          {"details", {{"reason", "timeout"}}},
                          {"message", "Timeout waiting for user confirmation"},
                          {"success", false}}));
  // Nobody read the prompt while the request was waiting, so it is still in the queue.
  const auto prompt = next_event("pair-request-received");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->payload.at("device"), kPeer) << "the whole body is the device";
  (void)shell.emit("pair-response-" + prompt->payload.at("requestId").get<std::string>(),
                   Json{{"accepted", true}});
  // The answer used the right id but came after the handler had returned, so it stores nothing.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM devices"), "0");
}

TEST_F(PairRouteTest, RequestWithoutADeviceIdIsRefusedUnasked) {
  // The id has to be a string that is not empty, inside an object. A valid peer wrapped in an
  // array is refused too.
  for (const Json& body :
       {Json{{"device", {{"name", "B"}}}}, Json{{"device", {{"id", 5}}}},
        Json{{"device", {{"id", ""}}}}, Json::array({kPeer}), Json{{"device", "device-b"}}}) {
    auto reply = pair(body, std::nullopt);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("code"), "PROTO_BAD_REQUEST") << body;
  }
  // One short wait after all five refusals covers them together: none reached the user.
  EXPECT_FALSE(next_event("pair-request-received", 20ms));
  HttpRequest garbage = request("POST /api/v1/pair HTTP/1.1");
  garbage.body = "{not json";
  // A body that does not parse gives an error result, unlike the refusals above, which are JSON
  // replies.
  EXPECT_FALSE(handle_pair_request(service, garbage)) << "no reply at all";
}

TEST_F(PairRouteTest, OnePendingPromptPerAddressAndAFewInAll) {
  // Long enough for the first prompts to stay pending while the later requests are tried.
  service.prompt_wait = 10s;
  std::vector<std::future<Result<Json>>> waiting;
  const auto start = [&](std::string ip) {
    // Each call blocks, so each needs its own thread. The address is captured by value because
    // start's parameter is gone before the thread finishes with it.
    waiting.push_back(std::async(std::launch::async, [this, ip] {
      HttpRequest request = this->request("POST /api/v1/pair HTTP/1.1", ip);
      request.body = to_json_text(Json{{"device", kPeer}});
      return handle_pair_request(service, request);
    }));
  };
  std::vector<std::string> ids;
  for (int host = 1; host <= 4; ++host) {
    start("10.0.0." + std::to_string(host));
    // Waiting for each prompt before starting the next keeps ids in host order and ensures that
    // the place is taken.
    const auto prompt = next_event("pair-request-received");
    ASSERT_TRUE(prompt);
    ids.push_back(prompt->payload.at("requestId").get<std::string>());
  }
  for (const std::string ip : {"10.0.0.1", "10.0.0.5"}) {
    auto refused = pair(Json{{"device", kPeer}}, std::nullopt, ip);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->at("code"), "RATE_LIMITED") << ip;
  }
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids)
    (void)shell.emit("pair-response-" + id, Json{{"accepted", false}});
  // get() returns once the handler has finished, so all four are done before the next request asks
  // for a place.
  for (auto& reply : waiting) {
    auto outcome = reply.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->at("details").at("reason"), "user_declined");
  }
  // The places are given back.
  auto again = pair(Json{{"device", kPeer}}, Json{{"accepted", false}}, "10.0.0.1");
  ASSERT_TRUE(again);
  // PAIR_REJECTED instead of RATE_LIMITED shows that the user was asked again.
  EXPECT_EQ(again->at("code"), "PAIR_REJECTED");
}

TEST(PairRequestId, ClockAndRandomPart) {
  const std::string first = new_pair_request_id();
  const std::string second = new_pair_request_id();
  // Two ids made back to back must differ, or one answer could settle two prompts.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("pair-"));
  // The answer is emitted under this name, so the id may hold only characters that the shell
  // accepts in event names.
  EXPECT_TRUE(shell::valid_event_name("pair-response-" + first));
}

}  // namespace
}  // namespace ombrelin::http
