// SPDX-License-Identifier: MIT
// Chat messages, texts and face-to-face grants between two running copies of the program, each on
// a host of its own, driven through their bridges as their pages would drive them.
#include <gtest/gtest.h>

#include <future>

#include "identity_auth/digest.h"
#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

// Short enough to see a grant end within the test.
constexpr std::int64_t kGrantMs = 4000;

// One POST to ip:38888 from `source`, one of this host's addresses; the reply.
Result<HttpResponse> post_from(const std::string& source, const std::string& ip,
                               std::string_view path, std::string_view headers,
                               std::string_view body) {
  // The socket belongs to the calling thread's network namespace, so this has to run inside run_on
  // for `source` to be an address it can use.
  auto socket = connect_from(source, ip, kPeerPort);
  if (!socket) return socket.failure();
  // Each line in `headers` must end with its own CRLF, because Content-Length follows directly; an
  // empty string adds no header.
  return http_exchange(*socket, "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + ip +
                                    "\r\n" + std::string(headers) + "Content-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
}

// Gives each test two freshly started instances and a collector of B's events. A does the asking
// and sending through its bridge; B's settings, prompts and events show the effect. Calls return
// the bridge's reply as JSON, so a refusal by the other side is a value to compare, while a failed
// call is recorded as a test failure.
class MessagesLab : public TwoHostLab {
 protected:
  void SetUp() override {
    TwoHostLab::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the lines below would use a network that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    a_.emplace(network_->host(0), dir_ / "a");
    b_.emplace(network_->host(1), dir_ / "b");
    ASSERT_TRUE(a_->start()) << a_->output();
    // Only B gets the short grant time, as B is the side that hands out grants in these tests.
    ASSERT_TRUE(b_->start({"--f2f-grant-ms=" + std::to_string(kGrantMs)})) << b_->output();
    // Collecting starts before a test acts, so that no prompt or message of the test comes too
    // early to be seen.
    auto events = b_->bridge().events();
    ASSERT_TRUE(events) << events.error();
    b_events_ = std::move(*events);
    // Both directions are awaited, each from the other host's namespace, since a started process
    // need not be listening on its peer port yet.
    wait_for_peer_service(*a_, *b_);
    wait_for_peer_service(*b_, *a_);
    a_id_ = device_id(*a_);
    b_id_ = device_id(*b_);
  }

  Instance& a() { return *a_; }
  Instance& b() { return *b_; }
  const std::string& b_ip() const { return network_->host(1).ip; }

  // The reply of a call that must not fail.
  static Json call(Instance& app, std::string_view channel, Json args = Json::array()) {
    auto outcome = app.bridge().invoke(channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    // The expectation above does not stop the test. The text returned here differs from the
    // replies the tests expect, so their comparisons fail too.
    return outcome ? *outcome : Json("the call failed");
  }

  static std::string device_id(Instance& app) {
    return json_text(call(app, "get-current-device"), "id").value_or("");
  }

  // Waits until `to` answers on its peer port, seen from `from`'s host.
  static void wait_for_peer_service(Instance& from, Instance& to) {
    // At most 100 tries with 100 ms between them, about ten seconds plus the time of the requests.
    // A refused connection or another status is tried again, but a host that cannot be entered
    // ends the wait at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
      Result<HttpResponse> beat = fail("not sent");
      ASSERT_TRUE(run_on(from.host(),
                         [&] { beat = peer_get(to.host().ip, kPeerPort, "/api/v1/heartbeat"); }));
      if (beat && beat->status == 200) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the peer service of " << to.host().ip << " never answered";
  }

  // Asks on `asking`'s side while `answering`'s user answers the prompt announced as
  // `prompt_event` with `answer` on "<answer_prefix><request id>"; the asking call's reply.
  Json ask_and_answer(Instance& asking, std::string_view channel, Json args,
                      std::string_view prompt_event, std::string_view answer_prefix,
                      const Json& answer) {
    // The asking call gets its reply only after the prompt is answered, so it runs on a thread of
    // its own while this one plays B's user. Capturing by reference works because get() below
    // waits for it before the parameters go away.
    auto asked = std::async(std::launch::async, [&] { return call(asking, channel, args); });
    const auto prompt = b_events_->wait_for_event(prompt_event, 20s);
    EXPECT_TRUE(prompt) << prompt_event;
    if (prompt) {
      // The answer's channel carries the request id: prefix "pair-response-" and id "7" make
      // "pair-response-7". Without a prompt nothing is sent, and get() waits for the call to end
      // by itself.
      const std::string id = prompt->at("requestId").get<std::string>();
      EXPECT_TRUE(b().bridge().send(std::string(answer_prefix) + id, Json::array({answer})));
    }
    return asked.get();
  }

  // Pairs A with B as their users would: A asks, B's user accepts, both pages reload their
  // bound devices.
  void pair_a_with_b() {
    const Json paired =
        ask_and_answer(a(), "send-pair-request", Json::array({b_ip(), kPeerPort}),
                       "pair-request-received", "pair-response-", Json{{"accepted", true}});
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    ASSERT_EQ(paired.at("accepted"), true) << paired;
    ASSERT_NE(paired.at("publicKey"), "") << "the pair has keys";
    for (Instance* app : {&a(), &b()}) {
      EXPECT_EQ(call(*app, "notify-device-list-changed"), (Json{{"success", true}}));
    }
  }

  Json chat(std::string content) {
    return call(a(), "send-chat-message",
                Json::array({Json{{"targetIP", b_ip()},
                                  {"message", {{"content", content}, {"type", "text"}}}}}));
  }

  Json text(std::string content) {
    return call(a(), "send-text-to-device",
                Json::array({b_ip(), kPeerPort, std::move(content), b_id_}));
  }

  Json f2f_text(std::string content, std::string token) {
    return call(a(), "send-f2f-text",
                Json::array({b_ip(), kPeerPort, std::move(content), b_id_, std::move(token)}));
  }

  // B's face-to-face mode must be on first. When it is off the request is refused without a
  // prompt, and the wait for one would run its full 20 seconds.
  Json grant_for_a() {
    return ask_and_answer(a(), "request-f2f-grant", Json::array({b_ip(), kPeerPort}),
                          "f2f-request-received", "f2f-response-", Json{{"accepted", true}});
  }

  void set(Instance& app, std::string_view setting, Json value) {
    EXPECT_EQ(call(app, setting, Json::array({std::move(value)})).at("success"), true) << setting;
  }

  // The payload of B's next event of that name.
  Json received(std::string_view event) {
    auto payload = b_events_->wait_for_event(event, 10s);
    EXPECT_TRUE(payload) << event;
    return payload ? *payload : Json("nothing arrived");
  }

  // The whole object is compared, so an extra field in the reply would fail the test as well.
  // Replies to texts are checked by their "code" instead.
  static Json refusal(std::string_view reason) {
    return Json{{"reason", reason}, {"success", false}};
  }

  // Optional, because the instances need hosts that exist only once SetUp has run. Members are
  // destroyed in reverse order, so the collector goes first, then B, then A.
  std::optional<Instance> a_;
  std::optional<Instance> b_;
  std::unique_ptr<EventCollector> b_events_;
  std::string a_id_;
  std::string b_id_;
};

// Sends chats and texts through the same stages: unbound, bound in plain, plain refused, sealed,
// and sealed with keys that differ and then agree. Each stage builds on the settings left by the
// one before, so the order cannot change.
TEST_F(MessagesLab, UnboundThenPairedInPlainAndEndToEnd) {
  set(b(), "set-allow-insecure-data", true);

  // Not bound yet: refused, and the text channel says so.
  EXPECT_EQ(chat("before pairing"), refusal("AUTH_NOT_BOUND"));
  const Json unbound = text("before pairing");
  EXPECT_EQ(unbound.at("code"), "AUTH_NOT_BOUND") << unbound;
  EXPECT_EQ(unbound.at("unbound"), true);

  pair_a_with_b();

  EXPECT_EQ(chat("hello in plain"), (Json{{"success", true}}));
  // Each accepted message is taken from the collector at once, which keeps the later waits and the
  // silence check at the end in step.
  const Json message = received("chat-message-received");
  EXPECT_EQ(message.at("content"), "hello in plain");
  EXPECT_EQ(message.at("sourceDeviceId"), a_id_);
  EXPECT_EQ(message.at("sourceDeviceName"), call(a(), "get-current-device").at("name"));
  EXPECT_EQ(message.at("targetDeviceId"), b_id_);

  EXPECT_EQ(text("clip in plain"), (Json{{"success", true}}));
  const Json clip = received("received-text-transfer");
  EXPECT_EQ(clip.at("content"), "clip in plain");
  EXPECT_EQ(clip.at("sourceDeviceId"), a_id_);
  EXPECT_EQ(clip.at("isDirectSend"), true);
  EXPECT_TRUE(clip.at("transferId").get<std::string>().starts_with("req-")) << clip;

  // B takes only encrypted data from now on.
  set(b(), "set-allow-insecure-data", false);
  // A still sends in plain here; its encryption is switched on only after these two refusals.
  EXPECT_EQ(chat("plain again"), refusal("E2E_PLAINTEXT_REJECTED"));
  EXPECT_EQ(text("plain again").at("code"), "E2E_PLAINTEXT_REJECTED");

  set(a(), "set-e2e-enabled", true);
  // Only A's switch is turned on: B opens sealed data without a matching setting, as the next line
  // shows.
  EXPECT_EQ(chat("hello sealed"), (Json{{"success", true}}));
  EXPECT_EQ(received("chat-message-received").at("content"), "hello sealed");
  EXPECT_EQ(text("clip sealed"), (Json{{"success", true}}));
  EXPECT_EQ(received("received-text-transfer").at("content"), "clip sealed");

  // The personal keys must agree.
  set(a(), "set-e2e-personal-key", "only on one side");
  EXPECT_EQ(chat("wrong key"), refusal("E2E_DECRYPTION_FAILED"));
  EXPECT_EQ(text("wrong key").at("code"), "E2E_DECRYPTION_FAILED");
  set(b(), "set-e2e-personal-key", "only on one side");
  EXPECT_EQ(chat("same key"), (Json{{"success", true}}));
  EXPECT_EQ(received("chat-message-received").at("content"), "same key");

  // The three accepted chats were taken above, so a further event could come only from one of the
  // three refused ones.
  EXPECT_TRUE(b_events_->stays_silent("chat-message-received", 200ms))
      << "nothing refused reached the pages";
  EXPECT_EQ(b().output().find("only on one side"), std::string::npos) << "no key in the logs";
}

// Follows a grant through its whole life without ever pairing: asked for while the mode is off,
// given, used, ended by the mode switch, given again and left to expire.
TEST_F(MessagesLab, FaceToFaceGrantLetsAnUnboundDeviceSendUntilItEnds) {
  const Json off = call(a(), "request-f2f-grant", Json::array({b_ip(), kPeerPort}));
  EXPECT_EQ(off.at("code"), "ROUTE_NOT_FOUND") << off;

  set(b(), "set-f2f-active", true);
  const Json grant = grant_for_a();
  ASSERT_EQ(grant.at("success"), true) << grant;
  const std::string token = grant.at("data").at("token").get<std::string>();
  EXPECT_EQ(grant.at("data").at("device").at("id"), b_id_);
  // B's page is told the same token that A received in its reply.
  EXPECT_EQ(received("f2f-peer-authorized").at("token"), token);

  EXPECT_EQ(f2f_text("face to face", token), (Json{{"success", true}}));
  const Json near = received("f2f-text-received");
  EXPECT_EQ(near.at("content"), "face to face");
  EXPECT_EQ(near.at("isF2f"), true);
  EXPECT_EQ(near.at("sourceDeviceId"), a_id_);
  EXPECT_EQ(near.at("id"), near.at("transferId"));

  // The real token is still valid at this point, so the refusal is down to the token sent and not
  // to the mode or an expiry.
  EXPECT_EQ(f2f_text("made-up token", "f2f-token-guess").at("code"), "AUTH_NOT_BOUND");

  // Switching the mode off ends the grant, and switching it on again does not bring it back.
  set(b(), "set-f2f-active", false);
  EXPECT_EQ(f2f_text("mode off", token).at("code"), "AUTH_NOT_BOUND");
  set(b(), "set-f2f-active", true);
  EXPECT_EQ(f2f_text("mode on again", token).at("code"), "AUTH_NOT_BOUND");

  // A new grant holds until it expires.
  const Json second = grant_for_a();
  ASSERT_EQ(second.at("success"), true) << second;
  const std::string fresh = second.at("data").at("token").get<std::string>();
  // Has to arrive within kGrantMs, 4 seconds, of the grant.
  EXPECT_EQ(f2f_text("fresh", fresh), (Json{{"success", true}}));
  EXPECT_EQ(received("f2f-text-received").at("content"), "fresh");
  // The expiry is in milliseconds since the epoch by B's clock. Both hosts run on one machine, so
  // this process can sleep against the same clock; the 50 ms put the next text just past the end.
  const auto expires_at = second.at("data").at("expiresAt").get<std::int64_t>();
  std::this_thread::sleep_until(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(expires_at + 50)));
  EXPECT_EQ(f2f_text("expired", fresh).at("code"), "AUTH_NOT_BOUND");
  EXPECT_TRUE(b_events_->stays_silent("f2f-text-received", 200ms));
}

// Shows first that the stranger's grant works, so that the same request being refused after the
// pairing can be put down to the binding.
TEST_F(MessagesLab, BindingADeviceEndsTheGrantAStrangerGotUnderItsId) {
  // A stranger on A's host, at an address of its own, asks for a grant under A's id before A is
  // bound; B's user, seeing A's id, accepts.
  const std::string stranger = "10.231.1.150";
  // A second address beside A's own on eth0; it disappears with the namespace.
  const auto added = os::run_process(
      {"ip", "-n", a().host().netns, "addr", "add", stranger + "/24", "dev", "eth0"});
  ASSERT_TRUE(added && added->exit_code == 0);
  set(b(), "set-f2f-active", true);
  // Posts from the stranger's address inside A's namespace. The result starts as a failure, so a
  // request never sent cannot pass for a reply, and a body that is not JSON comes back as null.
  const auto post = [&](std::string_view path, std::string_view headers, std::string_view body) {
    Result<HttpResponse> response = fail("not sent");
    EXPECT_TRUE(run_on(a().host(), [&] { response = post_from(stranger, b_ip(), path, headers, body); }));
    EXPECT_TRUE(response) << path << ": " << (response ? "" : response.error());
    return response ? parse_json(response->body).value_or(Json()) : Json();
  };
  // The reply waits for B's user, so the request runs beside the test. If an assertion returns
  // early, the future's destructor waits for it while `post` still exists.
  std::future<Json> asked = std::async(std::launch::async, [&] {
    return post("/api/v1/f2f/request", "", Json{{"device", {{"id", a_id_}}}}.dump());
  });
  const auto prompt = b_events_->wait_for_event("f2f-request-received", 20s);
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(b().bridge().send("f2f-response-" + prompt->at("requestId").get<std::string>(),
                                Json::array({Json{{"accepted", true}}})));
  const Json granted = asked.get();
  const std::string token = granted.at("data").at("token");
  // Claims A's id together with the stranger's token. Both header lines end with CRLF, as
  // post_from needs.
  const std::string as_a = "X-Source-Device-Id: " + a_id_ + "\r\nX-F2F-Token: " + token + "\r\n";
  const std::string clip = Json{{"content", "from the stranger"}}.dump();
  EXPECT_EQ(post("/api/v1/clipboard", as_a, clip).at("success"), true);
  EXPECT_EQ(received("f2f-text-received").at("sourceDeviceId"), a_id_);

  pair_a_with_b();

  // The grant ended with the binding: neither texts nor files pass as A's any more.
  const Json refused_text = post("/api/v1/clipboard", as_a, clip);
  // The default is true, so a reply without a "success" field counts as a failure of the test, not
  // as a refusal.
  EXPECT_EQ(refused_text.value("success", true), false) << refused_text;
  const std::string chunk = "chunk of the stranger";
  // A complete one-chunk upload: 21 bytes at index 0 and offset 0, with the sizes, count and hash
  // all matching the body.
  const Json refused_chunk = post(
      "/api/v1/files/chunk",
      as_a + "X-Transfer-Id: stranger-1\r\nX-File-Name: planted.txt\r\nX-File-Size: " +
          std::to_string(chunk.size()) + "\r\nX-Chunk-Index: 0\r\nX-Chunk-Offset: 0\r\n"
          "X-Chunk-Size: 4194304\r\nX-Chunk-Count: 1\r\nX-Chunk-Plain-Size: " +
          std::to_string(chunk.size()) + "\r\nX-Chunk-Sha256: " +
          sha256_hex(as_bytes(std::string_view(chunk))) + "\r\n",
      chunk);
  EXPECT_EQ(refused_chunk.value("success", true), false) << refused_chunk;
  // One wait for each way the stranger's data could surface on B: as a face-to-face text, as an
  // ordinary text, or as file progress.
  EXPECT_TRUE(b_events_->stays_silent("f2f-text-received", 300ms));
  EXPECT_TRUE(b_events_->stays_silent("received-text-transfer", 100ms));
  EXPECT_TRUE(b_events_->stays_silent("transfer-progress", 100ms));

  // A itself, now bound, still sends.
  set(b(), "set-allow-insecure-data", true);
  // A sends in plain here, which B takes only with the setting above.
  EXPECT_EQ(text("from A itself"), (Json{{"success", true}}));
  EXPECT_EQ(received("received-text-transfer").at("content"), "from A itself");
}

// With the mode on, the request would otherwise raise a prompt on B. The Origin header marks it as
// sent by a web page, and text/plain is a type browsers send to other sites without asking first
// by a preflight.
TEST_F(MessagesLab, WebPagesCannotPostToThePeerApi) {
  set(b(), "set-f2f-active", true);
  Result<HttpResponse> response = fail("not sent");
  const std::string body = R"({"device":{"id":"page"}})";
  ASSERT_TRUE(run_on(a().host(), [&] {
    auto socket = os::connect_tcp(b_ip(), kPeerPort, 5s);
    if (!socket) {
      // The connection error is kept as the response, so the assertion after run_on can print it.
      response = socket.failure();
      return;
    }
    response = http_exchange(*socket, "POST /api/v1/f2f/request HTTP/1.1\r\nHost: " + b_ip() +
                                          "\r\nOrigin: http://evil.example\r\nContent-Type: "
                                          "text/plain\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
  }));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 400) << response->body;
  // A 400 alone would not show that B's user was left undisturbed, so the prompt event is watched
  // for too.
  EXPECT_TRUE(b_events_->stays_silent("f2f-request-received", 300ms));
}

}  // namespace
}  // namespace ombrelin::lab
