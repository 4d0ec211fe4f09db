// SPDX-License-Identifier: MIT
#include <future>
#include <thread>

#include "http_server/messages/f2f_grants.h"
#include "http_server/messages/f2f_routes.h"
#include "unit/http_server/event_fixture.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::http {
namespace {

using namespace std::chrono_literals;

using GrantMap = std::map<std::string, F2fGrant>;

// Tests the store of grants directly, without the route or its prompt. Times are passed in as
// plain milliseconds, so expiry is tested without waiting.
class F2fGrantTest : public ServiceTest {
 protected:
  // The mode has to be on, or each check would refuse before it looked at the grant.
  void SetUp() override { state->f2f_active = true; }

  // Returns a copy, so the lock is free again when the test looks at it. An unreadable map comes
  // back empty, so this cannot tell the two apart.
  GrantMap grants() {
    return state->f2f_grants.with([](GrantMap& g) { return g; }).value_or(GrantMap());
  }
};

TEST_F(F2fGrantTest, CheckTable) {
  struct Case {
    std::string what;
    F2fGrant grant;
    std::string token;
    std::string device_id;
    std::string peer_ip;
    std::int64_t now;
    bool passes;
  };
  // Expires at millisecond 1000. Rows with now = 5 are far from expiry, so what decides them is
  // the token, the device or the address.
  const F2fGrant held{"tok", "phone", "10.0.0.9", 1000};
  // Expiry is inclusive: 1000 passes and 1001 does not. An empty device id skips the device test,
  // but the address must still match. IPv4-mapped and plain forms are equal whichever side has
  // them. An empty address matches nothing, not even a grant whose address is empty too.
  const Case cases[] = {
      {"the holder, at the very millisecond of expiry", held, "tok", "phone", "10.0.0.9", 1000,
       true},
      {"no device id given", held, "tok", "", "10.0.0.9", 1000, true},
      {"another device id", held, "tok", "laptop", "10.0.0.9", 5, false},
      {"the holder's IPv4-mapped address", held, "tok", "phone", "::ffff:10.0.0.9", 5, true},
      {"a mapped grant address",
       {"tok", "phone", "::ffff:10.0.0.9", 1000},
       "tok",
       "phone",
       "10.0.0.9",
       5,
       true},
      {"another address of the LAN", held, "tok", "phone", "10.0.0.10", 5, false},
      {"loopback is no wildcard", held, "tok", "phone", "127.0.0.1", 5, false},
      {"a loopback grant is no wildcard",
       {"tok", "phone", "127.0.0.1", 1000},
       "tok",
       "phone",
       "10.0.0.9",
       5,
       false},
      {"an unreadable address", held, "tok", "phone", "", 5, false},
      {"a grant without address", {"tok", "phone", "", 1000}, "tok", "phone", "", 5, false},
      {"an unknown token", held, "other", "phone", "10.0.0.9", 5, false},
      {"tokens compare exactly", held, "TOK", "phone", "10.0.0.9", 5, false},
      {"one millisecond late", held, "tok", "phone", "10.0.0.9", 1001, false},
  };
  for (const Case& c : cases) {
    // Each row stores its own grant and clears it afterwards, because a check can remove a grant
    // and an old one could decide the next row.
    store_f2f_grant(*state, c.grant);
    EXPECT_EQ(check_f2f_grant(*state, c.token, c.device_id, c.peer_ip, c.now), c.passes) << c.what;
    clear_f2f_grants(*state);
  }
}

TEST_F(F2fGrantTest, ExpiredGrantIsRemovedOthersStay) {
  store_f2f_grant(*state, {"tok", "phone", "10.0.0.9", 1000});
  // A wrong device id refuses without harming the grant; otherwise any caller with a bad id could
  // end the holder's access.
  EXPECT_FALSE(check_f2f_grant(*state, "tok", "laptop", "10.0.0.9", 10));
  EXPECT_EQ(grants().size(), 1u) << "a failed device test leaves the grant";
  EXPECT_FALSE(check_f2f_grant(*state, "tok", "phone", "10.0.0.9", 1001));
  EXPECT_TRUE(grants().empty());
  // Millisecond 1000 would still be in time for this grant. It fails now because the late check
  // before it removed the grant for good.
  EXPECT_FALSE(check_f2f_grant(*state, "tok", "phone", "10.0.0.9", 1000));
}

// A new grant for a device replaces its earlier one, so the first token of the phone stops
// working. The laptop's grant is untouched, which leaves two.
TEST_F(F2fGrantTest, OneGrantPerDevice) {
  store_f2f_grant(*state, {"first", "phone", "10.0.0.9", 1000});
  store_f2f_grant(*state, {"other", "laptop", "10.0.0.8", 1000});
  store_f2f_grant(*state, {"second", "phone", "10.0.0.9", 1000});
  EXPECT_FALSE(check_f2f_grant(*state, "first", "phone", "10.0.0.9", 5));
  EXPECT_TRUE(check_f2f_grant(*state, "second", "phone", "10.0.0.9", 5));
  EXPECT_TRUE(check_f2f_grant(*state, "other", "", "10.0.0.8", 5));
  EXPECT_EQ(grants().size(), 2u);
}

// Turning the mode off refuses even a grant that is valid in every other way.
// store_f2f_grant_while_active also looks at the mode and reports whether it stored anything.
TEST_F(F2fGrantTest, ModeOffRefusesAndNoGrantIsIssuedWhileOff) {
  store_f2f_grant(*state, {"tok", "phone", "10.0.0.9", 1000});
  state->f2f_active = false;
  EXPECT_FALSE(check_f2f_grant(*state, "tok", "phone", "10.0.0.9", 5));
  EXPECT_FALSE(store_f2f_grant_while_active(*state, {"late", "tablet", "10.0.0.7", 1000}));
  state->f2f_active = true;
  // The mode is on again for this check. While it was off the check would have failed anyway and
  // shown nothing about whether the grant was stored.
  EXPECT_FALSE(check_f2f_grant(*state, "late", "tablet", "10.0.0.7", 5));
  EXPECT_TRUE(store_f2f_grant_while_active(*state, {"now", "tablet", "10.0.0.7", 1000}));
  EXPECT_TRUE(check_f2f_grant(*state, "now", "tablet", "10.0.0.7", 5));
}

TEST_F(F2fGrantTest, BindingADeviceEndsItsGrantsHoweverItIsBound) {
  // Bound through the list the pages hand over: the grant ends at once.
  store_f2f_grant(*state, {"listed", "phone", "10.0.0.9", 1000});
  store_f2f_grant(*state, {"other", "laptop", "10.0.0.8", 1000});
  // Replacing the list ends only the grants of devices that are now bound: the phone's goes and
  // the laptop's stays.
  ASSERT_TRUE(replace_bound_devices(*state, {Json{{"id", "phone"}, {"ip", "10.0.0.5"}}}));
  EXPECT_EQ(grants().size(), 1u);
  EXPECT_FALSE(check_f2f_grant(*state, "listed", "phone", "10.0.0.9", 5));
  EXPECT_TRUE(check_f2f_grant(*state, "other", "laptop", "10.0.0.8", 5));

  // A grant that got past the binding (stored as the list changed) is checked at its use.
  store_f2f_grant(*state, {"raced", "phone", "10.0.0.9", 1000});
  // No device id is given, so the binding must be tested against the id in the grant itself.
  // Otherwise a bound device could keep its grant by leaving its id out.
  EXPECT_FALSE(check_f2f_grant(*state, "raced", "", "10.0.0.9", 5));
  // f2f_grant_holder names no holder for it either.
  EXPECT_EQ(f2f_grant_holder(*state, "raced", "", "10.0.0.9", 5), std::nullopt);
  EXPECT_EQ(grants().size(), 1u) << "and it is gone";
}

// With the map unreadable, storing is a quiet no-op and checking refuses; neither may throw.
TEST_F(F2fGrantTest, PoisonedGrantsStoreNothingAndPassNothing) {
  testing::poison([&] { return state->f2f_grants.lock(); });
  store_f2f_grant(*state, {"tok", "phone", "10.0.0.9", 1000});
  EXPECT_FALSE(check_f2f_grant(*state, "tok", "phone", "10.0.0.9", 5));
}

TEST(F2fToken, Shape) {
  const std::string token = new_f2f_token(1700000000123);
  // "f2f-token-" + 36 characters of UUID + "-" + milliseconds.
  EXPECT_TRUE(token.starts_with("f2f-token-")) << token;
  EXPECT_TRUE(token.ends_with("-1700000000123")) << token;
  // 10 + 36 + 1 + 13 = 60 characters. The 13 holds for this timestamp, which has 13 digits.
  EXPECT_EQ(token.size(), 10u + 36u + 1u + 13u);
  // The UUID starts at 10. Its groups of 8 and 4 digits with their two dashes fill 14 places, so
  // the version digit is the next one.
  EXPECT_EQ(token[10 + 14], '4') << "a version-4 UUID";
  // The same millisecond gives another token, so the time is not what makes it unique.
  EXPECT_NE(token, new_f2f_token(1700000000123));
}

// Runs the whole route, including the prompt to the user. The route blocks until an answer event
// arrives or prompt_wait runs out, so a test that wants an answer gives it from a second thread.
class F2fRouteTest : public EventServiceTest {
 protected:
  void SetUp() override {
    // This override replaces the base's SetUp, so it has to be called first, before the service is
    // adjusted.
    EventServiceTest::SetUp();
    // Long enough for the answering thread on a slow machine. Tests of silence or of many waiting
    // requests set their own value.
    service.prompt_wait = 5s;
    state->f2f_active = true;
  }

  HttpRequest post(const std::string& body, std::string peer_ip = "10.0.0.9") {
    // Needs this-> because the new variable already hides the fixture's function of the same name
    // inside its own initializer.
    HttpRequest request = this->request("POST /api/v1/f2f/request HTTP/1.1", std::move(peer_ip));
    request.body = body;
    return request;
  }

  // Answers the next prompt as the pages would, once it has been announced.
  std::thread answer_next_prompt(Json answer, std::function<void()> before = {}) {
    // The thread uses the fixture and writes last_prompt, so it must be joined before either is
    // used further; ask() does that.
    return std::thread([this, answer = std::move(answer), before = std::move(before)] {
      // The answer's event name contains the request id, so it cannot be sent before the prompt is
      // seen. If none comes the thread just ends, and the route is left to its own timeout.
      auto prompt = next_event("f2f-request-received");
      if (!prompt) return;
      last_prompt = prompt->payload;
      // Runs after the prompt is out and before the answer, the place to change the state under a
      // waiting request.
      if (before) before();
      (void)shell.emit("f2f-response-" + prompt->payload.at("requestId").get<std::string>(),
                       answer);
    });
  }

  Json ask(const Json& body, std::optional<Json> answer, std::string peer_ip = "10.0.0.9",
           std::function<void()> before_answer = {}) {
    // The answering thread starts first, because the route call below blocks this one. Without an
    // answer no thread is started, and the joinable test skips the join.
    std::thread answering;
    if (answer) answering = answer_next_prompt(std::move(*answer), std::move(before_answer));
    auto reply = handle_f2f_request(service, post(to_json_text(body), std::move(peer_ip)));
    if (answering.joinable()) answering.join();
    // A failed route is reported here, and the caller gets a plain text that equals none of the
    // expected envelopes.
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json("no reply");
  }

  // The complete envelope, so that comparing with it also catches a field too many.
  static Json failure(std::string_view code, std::string_view message) {
    return Json{{"code", code}, {"message", message}, {"service", "ombrelin"}, {"success", false}};
  }

  // An unreadable map counts as not empty, so a test that expects no grants cannot pass by failing
  // to read them.
  bool grants_empty() {
    return state->f2f_grants.with([](const GrantMap& g) { return g.empty(); }).value_or(false);
  }

  const Json kPhone = {{"id", "phone-9"}, {"name", "Phone"}};
  Json last_prompt;  // the payload of the prompt answered last
};

TEST_F(F2fRouteTest, AcceptedRequestGetsATokenThatHoldsForItsAddress) {
  service.f2f_grant_lifetime = 600000ms;
  // Taken before the request. The expiry must lie between this time plus the lifetime and the time
  // after the reply plus the lifetime, as the exact moment of issue is not known.
  const std::int64_t before = now_millis();
  const Json reply = ask(Json{{"device", kPhone}}, Json{{"accepted", true}});
  ASSERT_EQ(reply.at("success"), true) << reply;
  const Json& data = reply.at("data");
  const std::string token = data.at("token").get<std::string>();
  EXPECT_TRUE(token.starts_with("f2f-token-"));
  EXPECT_GE(data.at("expiresAt").get<std::int64_t>(), before + 600000);
  EXPECT_LE(data.at("expiresAt").get<std::int64_t>(), now_millis() + 600000);
  EXPECT_EQ(data.at("device").at("id"), "device-self");
  EXPECT_TRUE(data.at("device").contains("ips"));

  // The pages are told as well, with the device as it was sent and the same token that went into
  // the reply.
  const auto authorized = next_event("f2f-peer-authorized");
  ASSERT_TRUE(authorized);
  EXPECT_EQ(authorized->payload, (Json{{"device", kPhone}, {"token", token}}));
  // No time is given, so the check runs against the real clock. The address in the grant is the
  // one the request came from.
  EXPECT_TRUE(check_f2f_grant(*state, token, "phone-9", "10.0.0.9"));
  EXPECT_FALSE(check_f2f_grant(*state, token, "phone-9", "10.0.0.10"));
}

TEST_F(F2fRouteTest, PromptCarriesTheDeviceAsReceived) {
  (void)ask(kPhone, Json{{"accepted", false}});
  EXPECT_EQ(last_prompt.at("device"), kPhone) << "the whole body is the device";
  // The id becomes part of an event name, so it may hold only characters that such a name allows.
  const std::string id = last_prompt.at("requestId").get<std::string>();
  EXPECT_TRUE(id.starts_with("f2f-req-")) << id;
  EXPECT_TRUE(shell::valid_event_name("f2f-response-" + id)) << id;
}

// The grant is stored under the id "unknown". A later check that names a real id is refused, even
// with the right token and address.
TEST_F(F2fRouteTest, DeviceWithoutAnIdIsGrantedAsUnknown) {
  const Json reply = ask(Json{{"device", {{"name", "Phone"}}}}, Json{{"accepted", true}});
  const std::string token = reply.at("data").at("token").get<std::string>();
  EXPECT_TRUE(check_f2f_grant(*state, token, "unknown", "10.0.0.9"));
  EXPECT_FALSE(check_f2f_grant(*state, token, "phone-9", "10.0.0.9"));
}

TEST_F(F2fRouteTest, RefusalsWithoutAPrompt) {
  struct Case {
    std::string what;
    std::string body;
    Json reply;
  };
  // These fail on their content alone, and no answering thread is started for them. An id that is
  // already bound is turned away before the user is asked.
  const Case cases[] = {
      {"device is a text", R"({"device":"phone-9"})",
       failure("PROTO_BAD_REQUEST", "invalid device info")},
      {"body is an array", R"([{"id":"phone-9"}])",
       failure("PROTO_BAD_REQUEST", "invalid device info")},
      {"a bound device's id", R"({"device":{"id":"device-a"}})",
       failure("PAIR_ALREADY_BOUND", "A device bound here cannot ask for face-to-face access")},
  };
  for (const Case& c : cases) {
    auto reply = handle_f2f_request(service, post(c.body));
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(*reply, c.reply) << c.what;
  }
  EXPECT_FALSE(handle_f2f_request(service, post("{nope"))) << "invalid JSON closes unanswered";

  // With the mode off the body is not judged first: "{nope", which went unanswered just above, now
  // gets the same ROUTE_NOT_FOUND as a good request.
  state->f2f_active = false;
  for (const std::string body : {R"({"device":{"id":"phone-9"}})", "{nope"}) {
    auto reply = handle_f2f_request(service, post(body));
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(*reply, failure("ROUTE_NOT_FOUND", "Face-to-face transfer is not active")) << body;
  }
  // Covers everything above, since a prompt from any of those requests would still be found here.
  EXPECT_FALSE(anything_emitted());
}

// The text "true", a bare true, an empty object and a bare text all decline. Consent has to be the
// boolean under "accepted".
TEST_F(F2fRouteTest, AnythingButABooleanTrueDeclines) {
  for (const Json& answer : {Json{{"accepted", false}}, Json{{"accepted", "true"}}, Json(true),
                             Json::object(), Json("accepted")}) {
    EXPECT_EQ(ask(kPhone, answer), failure("TRANSFER_DECLINED", "User declined transfer request"))
        << answer;
  }
  EXPECT_TRUE(grants_empty());
}

TEST_F(F2fRouteTest, SilenceTimesOutAndALateAnswerGrantsNothing) {
  service.prompt_wait = 50ms;
  EXPECT_EQ(ask(kPhone, std::nullopt),
            failure("TRANSFER_DECLINED", "Timeout waiting for user confirmation"));
  // Nobody took the prompt while the request waited, so it is still there to be read and gives the
  // id for the late answer.
  const auto prompt = next_event("f2f-request-received");
  ASSERT_TRUE(prompt);
  (void)shell.emit("f2f-response-" + prompt->payload.at("requestId").get<std::string>(),
                   Json{{"accepted", true}});
  // Nothing can signal that an event will not come, so the test waits a short time and then checks
  // the grants as well.
  EXPECT_FALSE(next_event("f2f-peer-authorized", 50ms));
  EXPECT_TRUE(grants_empty());
}

// The user accepts, but the mode ends between prompt and answer. The route must look at the mode
// again when it issues the grant, or a token would outlive the mode.
TEST_F(F2fRouteTest, ModeSwitchedOffWhileAskingIssuesNoGrant) {
  const Json reply = ask(kPhone, Json{{"accepted", true}}, "10.0.0.9", [&] {
    state->f2f_active = false;
    clear_f2f_grants(*state);
  });
  EXPECT_EQ(reply, failure("ROUTE_NOT_FOUND", "Face-to-face transfer is not active"));
  state->f2f_active = true;
  EXPECT_TRUE(grants_empty());
}

TEST_F(F2fRouteTest, OnePendingPromptPerAddressAndAFewInAll) {
  // Keeps the four requests waiting while the refusals are checked; they are answered long before
  // this runs out.
  service.prompt_wait = 10s;
  std::vector<std::future<Result<Json>>> waiting;
  std::vector<std::string> ids;
  for (int host = 1; host <= 4; ++host) {
    const std::string ip = "10.0.0." + std::to_string(host);
    // Each call blocks on its prompt, so each one needs a thread of its own.
    waiting.push_back(std::async(std::launch::async, [this, ip] {
      return handle_f2f_request(service, post(to_json_text(kPhone), ip));
    }));
    // Seeing the prompt shows that this request has taken its place before the next one starts.
    const auto prompt = next_event("f2f-request-received");
    ASSERT_TRUE(prompt);
    ids.push_back(prompt->payload.at("requestId").get<std::string>());
  }
  for (const std::string ip : {"10.0.0.1", "10.0.0.5"}) {
    EXPECT_EQ(ask(kPhone, std::nullopt, ip),
              failure("RATE_LIMITED", "Too many face-to-face requests waiting"))
        << ip;
  }
  // Ids must differ, or one answer would settle more than one request.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (const std::string& id : ids)
    (void)shell.emit("f2f-response-" + id, Json{{"accepted", false}});
  // Each waiting request gets its own answer, and a decline shows that it was still pending and
  // had not been pushed out by the refused ones.
  for (auto& reply : waiting) {
    auto outcome = reply.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->at("code"), "TRANSFER_DECLINED");
  }
  // The places are given back.
  EXPECT_EQ(ask(kPhone, Json{{"accepted", false}}, "10.0.0.1").at("code"), "TRANSFER_DECLINED");
}

}  // namespace
}  // namespace ombrelin::http
