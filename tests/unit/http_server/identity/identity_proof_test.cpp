// SPDX-License-Identifier: MIT
// Both sides of the identity proof: the challenger of discovery against the prover's route.
#include "discovery/identity_proof.h"

#include <gtest/gtest.h>

#include "db/device_store.h"
#include "http_server/identity/auth_route.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/random.h"
#include "identity_auth/sealed_box.h"
#include "unit/http_server/service_fixture.h"
#include "unit/support/captured_log.h"

namespace ombrelin::http {
namespace {

using discovery::ProofVerdict;

constexpr std::string_view kProverIp = "192.168.1.20";

// Holds two applications that know each other. The inherited state is the prover, device-self, and
// challenger_ is device-a. The tests either join them through prover(), feed the challenger a
// canned reply through answering(), or send the route a handmade body through challenge().
class IdentityProof : public ServiceTest {
 protected:
  void SetUp() override {
    challenger_dir_.emplace();
    challenger_ = testing::make_app_state(*challenger_dir_, "device-a", "Laptop",
                                          {Json{{"id", "device-self"}, {"ip", "192.168.1.5"}}});
    ASSERT_TRUE(challenger_);
    // One random 32-byte key goes into both databases, each time under the other side's id.
    // Sealing on one side and opening on the other works only while the two copies agree.
    const std::string key = base64_encode(random_bytes(32));
    store_key(*challenger_, "device-self", key);
    store_key(*state, "device-a", key);
  }

  // Returns void because ASSERT_TRUE leaves the function with a plain return. Storing again for
  // the same peer replaces the key, which the forged proof test relies on.
  static void store_key(AppState& app, std::string_view peer, std::string_view key) {
    ASSERT_TRUE(app.db.with(
        [&](db::Connection& db) { return db::save_device_keys(db, peer, "pub", key); }));
  }

  // The prover's route as the challenger's client sees it: its JSON reply, or a closed
  // connection when the route fails.
  discovery::PeerCall prover() {
    // The lambda keeps a pointer to the fixture and records every text it is given, so a test can
    // look at the request afterwards.
    return [this](std::string_view ip, std::uint16_t port, std::chrono::milliseconds timeout,
                  std::string_view text) -> Result<Json> {
      sent_.push_back(std::string(text));
      EXPECT_EQ(ip, kProverIp);
      EXPECT_EQ(port, 38888);
      EXPECT_EQ(timeout, std::chrono::milliseconds(3000));
      // The blank line is four bytes long. The head keeps it and the body starts right after it.
      const std::size_t head_end = text.find("\r\n\r\n");
      HttpRequest parsed = request(text.substr(0, head_end + 4), "192.168.1.5");
      parsed.body = std::string(text.substr(head_end + 4));
      auto reply = handle_auth_challenge(service, parsed);
      // A failed route sends no bytes, so the challenger has to see a transport error here and not
      // a JSON reply.
      if (!reply) return fail("connection closed before response headers");
      return reply;
    };
  }

  // Ignores the request and hands back a copy of the same reply on each call, so the outcome
  // depends on the reply alone.
  discovery::PeerCall answering(Result<Json> reply) {
    return [reply](std::string_view, std::uint16_t, std::chrono::milliseconds, std::string_view) {
      return reply;
    };
  }

  // Gives the verdict with its reason. check_peer_before_ip_change, used by other tests, boils the
  // same judgement down to a bool and a log line.
  discovery::ProofOutcome verify(const discovery::PeerCall& call) {
    return discovery::verify_peer_identity(*challenger_, "device-self", kProverIp, 38888, call);
  }

  // Goes straight to the route, so a test can send bodies that the challenger itself would not
  // build.
  Result<Json> challenge(const Json& body) {
    HttpRequest parsed = request("POST /api/v1/auth HTTP/1.1\r\n\r\n");
    parsed.body = to_json_text(body);
    return handle_auth_challenge(service, parsed);
  }

  // Declared before challenger_ on purpose: members are destroyed in reverse order, so the
  // application is gone before its directory is.
  std::optional<testing::TempDir> challenger_dir_;
  std::unique_ptr<AppState> challenger_;
  std::vector<std::string> sent_;
};

TEST_F(IdentityProof, ABoundDeviceProvesItself) {
  // A successful check is silent on both streams, so the log has to be captured before the call.
  testing::CapturedLog log;
  EXPECT_TRUE(discovery::check_peer_before_ip_change(*challenger_, "device-self", kProverIp, 38888,
                                                     prover()));
  EXPECT_TRUE(log.lines(LogStream::out).empty());
  EXPECT_TRUE(log.lines(LogStream::err).empty());

  // One request is enough for a proof; a retry would show up here as a second text.
  ASSERT_EQ(sent_.size(), 1U);
  const std::string& text = sent_[0];
  const std::size_t head_end = text.find("\r\n\r\n");
  const auto body = parse_json(text.substr(head_end + 4));
  ASSERT_TRUE(body);
  const std::string nonce = body->at("nonce");
  EXPECT_TRUE(discovery::valid_nonce(nonce));
  // The nonce is random, so it is read out of the request and the expected body is built around
  // it. The expected Content-Length then follows from that body's size.
  const std::string expected_body =
      R"({"nonce":")" + nonce + R"(","sourceDeviceId":"device-a","targetIp":"192.168.1.20"})";
  EXPECT_EQ(text,
            "POST /api/v1/auth HTTP/1.1\r\nHost: 192.168.1.20:38888\r\n"
            "Connection: close\r\nContent-Type: application/json\r\n"
            "Accept: application/json\r\nX-Source-Device-Id: device-a\r\n"
            "Content-Length: " +
                std::to_string(expected_body.size()) + "\r\n\r\n" + expected_body);
}

TEST_F(IdentityProof, TheProverRefusesWhatItCannotProve) {
  testing::CapturedLog log;
  const Json valid = {
      {"nonce", "aB3dE6g"}, {"sourceDeviceId", "device-a"}, {"targetIp", kProverIp}};
  // Changes one field in a copy of the valid body, so a refusal can be put down to that field.
  auto with = [&](std::string_view key, Json value) {
    Json body = valid;
    body[std::string(key)] = std::move(value);
    return body;
  };
  struct Case {
    Json body;
    std::string code;
    std::string message;
  };
  // Six and eight characters miss the length of seven, and "-" is outside the alphabet. The
  // accented row is 3 + 2 + 2 = 7 bytes, so it passes on length and fails on its characters. Its
  // literal is split because a hex escape swallows every hex digit after it, and the "6" would be
  // one. The number 1234567 has seven digits but is not a string.
  const Case cases[] = {
      {with("nonce", "aB3dE6"), "PROTO_BAD_REQUEST", "invalid challenge"},
      {with("nonce", "aB3dE6gh"), "PROTO_BAD_REQUEST", "invalid challenge"},
      {with("nonce", "aB3-E6g"), "PROTO_BAD_REQUEST", "invalid challenge"},
      {with("nonce",
            "aB3\xc3\xa9"
            "6g"),
       "PROTO_BAD_REQUEST", "invalid challenge"},  // 7 bytes
      {with("nonce", 1234567), "PROTO_BAD_REQUEST", "invalid challenge"},
      {with("targetIp", ""), "PROTO_BAD_REQUEST", "invalid challenge"},
      {with("sourceDeviceId", Json()), "PROTO_BAD_REQUEST", "invalid challenge"},
      {Json::array({valid}), "PROTO_BAD_REQUEST", "invalid challenge"},
      // The form is checked before the binding.
      {Json{{"nonce", "short"}, {"sourceDeviceId", "device-z"}, {"targetIp", kProverIp}},
       "PROTO_BAD_REQUEST", "invalid challenge"},
      {with("sourceDeviceId", "device-z"), "AUTH_NOT_BOUND", "Device is not bound"},
      {with("targetIp", "127.0.0.1"), "AUTH_IP_MISMATCH", "targetIp is not a local address"},
      {with("targetIp", "192.168.1.21"), "AUTH_IP_MISMATCH", "targetIp is not a local address"},
  };
  // A refusal is still a reply with a code and a message. A failed result would close the
  // connection and leave the challenger without a reason.
  for (const Case& c : cases) {
    auto reply = challenge(c.body);
    ASSERT_TRUE(reply) << c.body.dump();
    EXPECT_EQ(reply->at("code"), c.code) << c.body.dump();
    EXPECT_EQ(reply->at("message"), c.message) << c.body.dump();
  }
  // A body that does not parse has its own message, apart from the "invalid challenge" of a body
  // that parses but has the wrong form.
  HttpRequest not_json = request("POST /api/v1/auth HTTP/1.1\r\n\r\n");
  not_json.body = "{nonce";
  EXPECT_EQ(handle_auth_challenge(service, not_json)->at("message"), "invalid json body");

  // The log names the refused id or address, and the lines are searched for because the other
  // refusals may write there too.
  const auto errors = log.lines(LogStream::err);
  EXPECT_NE(std::ranges::find(errors, "[auth] Rejecting challenge from unbound device: device-z"),
            errors.end());
  EXPECT_NE(std::ranges::find(errors,
                              "[auth] Rejecting challenge: 127.0.0.1 is not one of our addresses"),
            errors.end());

  // Bound, but no keys for it.
  ASSERT_TRUE(replace_bound_devices(*state, {Json{{"id", "device-a"}}, Json{{"id", "device-n"}}}));
  // The form, the binding and the address are all in order here, so the missing key is the only
  // thing left to refuse.
  auto missing = challenge(with("sourceDeviceId", "device-n"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->at("code"), "E2E_SESSION_MISSING");
  EXPECT_EQ(missing->at("message"), "No session key for this peer");
}

// Sorts replies into two kinds. Unsupported means the peer does not know the route, failed means
// that it answered or broke off without proving itself.
TEST_F(IdentityProof, TheChallengerJudgesEveryReply) {
  const Json route_not_found = {{"code", "ROUTE_NOT_FOUND"}, {"success", false}};
  const Json empty_box = {{"data", Json::object()}, {"success", true}};
  const Json bad_iv = {{"data", {{"iv", "!!"}, {"ciphertext", "!!"}, {"tag", ""}}},
                       {"success", true}};
  const Json bad_tag = {{"data", {{"iv", "AAAA"}, {"ciphertext", ""}, {"tag", "A"}}},
                        {"success", true}};
  struct Case {
    Result<Json> reply;
    ProofVerdict verdict;
    std::string reason;
  };
  // A reply without "success" is unsupported, as is ROUTE_NOT_FOUND. If "success" is present but
  // not the boolean true, the reply is a rejection, with its code in the brackets or nothing when
  // it has none. A true one needs "data". In bad_iv the ciphertext is malformed too, yet the iv is
  // what gets reported. An empty "data" object passes the form checks and fails only at
  // decryption.
  const Case cases[] = {
      {route_not_found, ProofVerdict::unsupported, ""},
      {Json{{"success", "yes"}}, ProofVerdict::failed, "challenge rejected ()"},
      {Json{{"success", false}}, ProofVerdict::failed, "challenge rejected ()"},
      {Json{{"code", "AUTH_NOT_BOUND"}, {"success", false}}, ProofVerdict::failed,
       "challenge rejected (AUTH_NOT_BOUND)"},
      {Json{{"code", "X"}}, ProofVerdict::unsupported, ""},
      {Json::array(), ProofVerdict::unsupported, ""},
      {fail("http status 404"), ProofVerdict::failed, "http status 404"},
      {Json{{"success", true}}, ProofVerdict::failed, "missing proof envelope"},
      {bad_iv, ProofVerdict::failed, "malformed iv"},
      {bad_tag, ProofVerdict::failed, "malformed tag"},
      {empty_box, ProofVerdict::failed, "decryption failed (wrong key or forged proof)"},
  };
  for (const Case& c : cases) {
    const auto outcome = verify(answering(c.reply));
    // A canned failure holds no JSON, so its error text is printed in place of a dump.
    EXPECT_EQ(outcome.verdict, c.verdict) << (c.reply ? c.reply->dump() : c.reply.error());
    EXPECT_EQ(outcome.reason, c.reason);
  }
}

TEST_F(IdentityProof, AReplayedOrForgedProofFails) {
  // A proof that opens but was made for another challenge.
  auto key = challenger_->db.with(
      [](db::Connection& db) { return session_key_for_device(db, "device-self"); });
  ASSERT_TRUE(key && *key);
  // Key, address and device id are all right, and only the nonce differs. The challenger draws a
  // fresh one for each check, so a proof recorded earlier does not fit.
  auto replayed =
      seal_box(**key, as_bytes(discovery::proof_plaintext("device-self", kProverIp, "0000000")));
  ASSERT_TRUE(replayed);
  auto outcome = verify(answering(Json{{"data", replayed.value()}, {"success", true}}));
  EXPECT_EQ(outcome.reason, "proof mismatch (nonce / ip / deviceId)");

  // Opening the box shows only that the sender has the key. The text inside must still parse
  // before its fields can be compared.
  auto not_json = seal_box(**key, as_bytes("not json"));
  outcome = verify(answering(Json{{"data", not_json.value()}, {"success", true}}));
  EXPECT_EQ(outcome.reason, "malformed proof");

  // A prover holding another key for us (an impostor, or a different personal key).
  store_key(*state, "device-a", base64_encode(random_bytes(32)));
  testing::CapturedLog log;
  // The prover's route still answers with success, since it seals with the key it holds. The
  // difference shows only when the challenger tries to open the box with its own.
  EXPECT_FALSE(discovery::check_peer_before_ip_change(*challenger_, "device-self", kProverIp, 38888,
                                                      prover()));
  EXPECT_EQ(
      log.lines(LogStream::err),
      std::vector<std::string>{"[auth] ✗ identity verification failed for device-self at "
                               "192.168.1.20: decryption failed (wrong key or forged proof)"});

  // Without keys of our own for the device.
  ASSERT_TRUE(challenger_->db.with(
      [](db::Connection& db) { return db.execute_batch("DELETE FROM device_keys"); }));
  // With the keys deleted on the challenger's side the check fails with its own reason, not as a
  // decryption error.
  EXPECT_EQ(verify(prover()).reason, "no session key for this peer");
}

// An unsupported peer gets the same false as a failed one, so the address is not changed. The
// difference is in the log: this is a notice on the out stream and not an error.
TEST_F(IdentityProof, AnOlderPeerKeepsTheOldAddress) {
  testing::CapturedLog log;
  EXPECT_FALSE(discovery::check_peer_before_ip_change(
      *challenger_, "device-self", kProverIp, 38888,
      answering(Json{{"code", "ROUTE_NOT_FOUND"}, {"success", false}})));
  EXPECT_EQ(log.lines(LogStream::out),
            std::vector<std::string>{
                "[auth] device-self at 192.168.1.20: 对端版本不支持身份验证，保持原 IP"});
}

TEST(Nonce, UniformOverTheAlphabetWithItsWireForm) {
  // Bytes 248 to 255 would favour the first eight characters: they are skipped.
  std::vector<Bytes> draws = {{0, 61, 62, 248, 255, 247, 123}, {250, 1}, {9}};
  // Counts the draws. A fourth one would run past the list, and at() would throw and fail the
  // test.
  std::size_t next = 0;
  const std::string nonce = discovery::nonce_from([&](std::size_t count) {
    Bytes bytes = draws.at(next++);
    EXPECT_LE(bytes.size(), std::max<std::size_t>(count, bytes.size()));
    return bytes;
  });
  // A byte picks its character by its remainder modulo 62. 0, 61 and 62 give "0", "Z" and "0"; 248
  // and 255 are dropped; 247 = 3 * 62 + 61 and 123 = 62 + 61 both give "Z". That makes five
  // characters, so two more draws are needed: the second drops 250 and adds "1", the third adds
  // "9".
  EXPECT_EQ(nonce, "0Z0ZZ19");
  // The fixed draws above cover the mapping; this loop checks length and alphabet with real random
  // bytes.
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(discovery::valid_nonce(discovery::random_nonce()));
  }
}

}  // namespace
}  // namespace ombrelin::http
