// SPDX-License-Identifier: MIT
#include "file_transfer/json_posts.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/device_store.h"
#include "db/settings.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/random.h"
#include "identity_auth/sealed_box.h"
#include "unit/support/db_fixture.h"
#include "unit/support/scripted_peer.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::file_transfer {
namespace {

using namespace std::chrono_literals;

const Json kChat = {{"deviceId", "device-b"}, {"text", "hi"}};

// Gives each test a database in which device-b has a stored key and encryption is switched on, so
// a test only has to change the condition it is about.
class E2eBody : public testing::DbTest {
 protected:
  // Also called directly by the table test below, once per case, to restore this state after the
  // tables are rebuilt.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(db::save_device_keys(conn(), "device-b", "pub", base64_encode(device_key)));
    ASSERT_TRUE(db::upsert_setting(conn(), "set-e2e-enabled", "true"));
  }

  // "plain", "encrypted", or the failure text.
  std::string outcome(std::string_view path, const Json& payload) {
    auto body = prepare_e2e_body(conn(), path, payload);
    if (!body) return body.error();
    // Empty encryption lines are the sign of a plain post, and then the body must be the unchanged
    // JSON text.
    if (body->encryption_lines.empty()) {
      EXPECT_EQ(body->body, to_json_text(payload));
      return "plain";
    }
    return "encrypted";
  }

  // Flips one bit in the last stored byte and encodes the result again. The value stays valid
  // Base64 of the same length, so the failure has to come from unsealing and not from decoding.
  void corrupt_personal_key() {
    ASSERT_TRUE(db::store_setting(conn(), db::kPersonalKeySetting, "pk"));
    Bytes sealed = *base64_decode(**db::get_setting(conn(), db::kPersonalKeySetting));
    sealed.back() ^= 1;
    ASSERT_TRUE(db::upsert_setting(conn(), db::kPersonalKeySetting, base64_encode(sealed)));
  }

  // Created with the fixture object, so repeated SetUp calls within one test store the same key.
  const Bytes device_key = random_bytes(32);
};

// The table separates two kinds of obstacle. A missing target, missing keys or encryption not
// switched on sends the payload in plain, while keys or settings that exist but cannot be read or
// used fail the post, so a broken database never downgrades it to plain text.
TEST_F(E2eBody, WhenThePayloadGoesInPlainOrEncryptedOrNotAtAll) {
  struct Case {
    std::string name;
    // Runs after the standard state is restored and before the body is prepared.
    std::function<void()> setup;
    std::string path;
    Json payload;
    // Text ending in ": " is compared as a prefix, anything else exactly.
    std::string outcome;
  };
  const auto nothing = [] {};
  // Returns a function to run later, so the value is captured by copy; the parameter itself is
  // gone by then.
  const auto set_enabled = [this](std::string value) {
    return [this, value] { ASSERT_TRUE(db::upsert_setting(conn(), "set-e2e-enabled", value)); };
  };
  // Only the exact text "true" switches encryption on. A deviceId that is present but not a string
  // still blocks the fallback to targetDeviceId.
  const Case cases[] = {
      {"keys stored, encryption on", nothing, "/api/v1/messages", kChat, "encrypted"},
      {"target by targetDeviceId", nothing, "/api/v1/clipboard",
       Json{{"targetDeviceId", "device-b"}}, "encrypted"},
      {"pairing is never encrypted", nothing, "/api/v1/pair", kChat, "plain"},
      {"no target", nothing, "/api/v1/messages", Json{{"text", "hi"}}, "plain"},
      {"empty target", nothing, "/api/v1/messages", Json{{"deviceId", ""}}, "plain"},
      {"numeric deviceId is not replaced by targetDeviceId", nothing, "/api/v1/messages",
       Json{{"deviceId", 7}, {"targetDeviceId", "device-b"}}, "plain"},
      {"not an object", nothing, "/api/v1/messages", Json::array({"device-b"}), "plain"},
      {"encryption off", set_enabled("false"), "/api/v1/messages", kChat, "plain"},
      {"encryption in capitals", set_enabled("TRUE"), "/api/v1/messages", kChat, "plain"},
      {"encryption as 1", set_enabled("1"), "/api/v1/messages", kChat, "plain"},
      {"encryption setting absent",
       [this] { ASSERT_TRUE(db::delete_setting(conn(), "set-e2e-enabled")); }, "/api/v1/messages",
       kChat, "plain"},
      {"no keys for the device", nothing, "/api/v1/messages", Json{{"deviceId", "device-c"}},
       "plain"},
      {"stored key not Base64", [this] { exec("UPDATE device_keys SET aes_key = 'not base64!'"); },
       "/api/v1/messages", kChat, "E2E_CIPHER_INIT_FAILED: stored device key: "},
      {"personal key cannot be unsealed", [this] { corrupt_personal_key(); }, "/api/v1/messages",
       kChat, "E2E_CIPHER_INIT_FAILED: "},
      {"keys cannot be read", [this] { exec("DROP TABLE device_keys"); }, "/api/v1/messages", kChat,
       "E2E_CIPHER_INIT_FAILED: "},
      {"settings cannot be read", [this] { exec("DROP TABLE settings"); }, "/api/v1/messages",
       kChat, "E2E_CIPHER_INIT_FAILED: "},
  };
  for (const Case& c : cases) {
    // Each case starts from keys stored and encryption on.
    exec("DROP TABLE IF EXISTS settings; DROP TABLE IF EXISTS device_keys;");
    // Recreates both tables, which an earlier case may have dropped, and has to come before SetUp
    // writes to them.
    ASSERT_TRUE(db::init_schema(conn()));
    SetUp();
    c.setup();
    const std::string got = outcome(c.path, c.payload);
    // The detail after the code comes from lower layers, so these cases pin only the leading part.
    if (c.outcome.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.outcome)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.outcome) << c.name;
    }
  }
}

TEST_F(E2eBody, EncryptedBodyOpensUnderTheSessionKeyWithItsKeyCheck) {
  // The surrounding spaces are deliberate: the session key below is derived from " pk " with them,
  // so trimming the personal key on the sending side would make decryption fail.
  ASSERT_TRUE(db::store_setting(conn(), db::kPersonalKeySetting, " pk "));
  auto first = prepare_e2e_body(conn(), "/api/v1/messages", kChat);
  auto second = prepare_e2e_body(conn(), "/api/v1/messages", kChat);
  ASSERT_TRUE(first && second);
  // Payload and keys are the same for both posts, so equal bodies would mean a reused IV.
  EXPECT_NE(first->body, second->body) << "a fresh IV per post";

  const Bytes session = *derive_final_session_key(device_key, " pk ");
  // Cuts a value out of the first post's header lines. For "X-E2E-IV" the value starts 10
  // characters after the match, 8 for the name and 2 for the colon and space, and runs to the line
  // break.
  const auto header = [&](std::string_view name) {
    const std::string& lines = first->encryption_lines;
    const std::size_t at = lines.find(std::string(name) + ": ");
    EXPECT_NE(at, std::string::npos) << name;
    const std::size_t start = at + name.size() + 2;
    return lines.substr(start, lines.find("\r\n", start) - start);
  };
  EXPECT_EQ(header("X-E2E-Encrypted"), "true");
  // The tag travels in its own header and the body is Base64 of the ciphertext alone, so the three
  // parts are decoded separately.
  auto opened = aes_gcm_decrypt(session, *base64_decode(header("X-E2E-IV")),
                                *base64_decode(first->body), *base64_decode(header("X-E2E-Tag")));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(as_text(*opened), to_json_text(kChat));
  EXPECT_TRUE(key_check_matches(session, header("X-E2E-Keycheck")));
}

// Compares the whole text, so order and line breaks count. The timestamp becomes the request id,
// the extra lines bring their own line break and sit before Content-Length, and 2 is the size of
// "{}".
TEST(PostRequestText, HeadLinesInOrder) {
  EXPECT_EQ(post_request_text("/api/v1/messages", "10.0.0.2", 38888, 1700000000123,
                              "X-Source-Device-Id: device-a\r\n", "{}"),
            "POST /api/v1/messages HTTP/1.1\r\nHost: 10.0.0.2:38888\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nAccept: application/json\r\n"
            "X-Request-Id: req-1700000000123\r\nX-Source-Device-Id: device-a\r\n"
            "Content-Length: 2\r\n\r\n{}");
}

// The declared 16 must match the body's byte count if the text is edited.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"success\":true}";

// Line breaks on both sides force a whole-line match: "X-Transfer-Id: txt-9" does not match a line
// ending in "txt-99". The request line has no break before it and so cannot match.
bool has_line(const std::string& request, std::string_view line) {
  return request.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

// Each post leaves out something different: the first has an empty token, the second no source
// device, and only the third passes a transfer id. Absent values must leave no header behind, not
// an empty one.
TEST(PostJsonToPeer, TokenAndTransferLinesOnlyWhenGiven) {
  testing::ScriptedPeer peer({{kOk}, {kOk}, {kOk}});
  const Json text = {{"content", "x"}};
  ASSERT_TRUE(post_json_to_peer("127.0.0.1", peer.port(), "/api/v1/clipboard", text, "device-a", "",
                                std::nullopt, 2000ms));
  ASSERT_TRUE(post_json_to_peer("127.0.0.1", peer.port(), "/api/v1/clipboard", text, std::nullopt,
                                "f2f-token-1", std::nullopt, 2000ms));
  auto reply = post_json_to_peer("127.0.0.1", peer.port(), "/api/v1/clipboard", text, "device-a",
                                 "f2f-token-1", "txt-9", 2000ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Json({{"success", true}}));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(has_line(requests[0], "X-Source-Device-Id: device-a"));
  EXPECT_EQ(requests[0].find("X-F2F-Token"), std::string::npos);
  EXPECT_EQ(requests[0].find("X-Transfer-Id"), std::string::npos);
  EXPECT_EQ(requests[1].find("X-Source-Device-Id"), std::string::npos);
  EXPECT_TRUE(has_line(requests[1], "X-F2F-Token: f2f-token-1"));
  EXPECT_EQ(requests[1].find("X-Transfer-Id"), std::string::npos);
  EXPECT_TRUE(has_line(requests[2], "X-Transfer-Id: txt-9"));
  // The JSON must follow the blank line directly and end the request.
  EXPECT_TRUE(requests[2].ends_with("\r\n\r\n" + to_json_text(text)));
}

TEST(PostJsonToPeer, HeaderValuesThatWouldAddLinesAreRefusedUnsent) {
  testing::ScriptedPeer peer({});
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so "t\0" stays two characters; as a plain C string it would
  // end before the zero byte and pass for "t".
  for (const std::string_view token : {"t\r\nX-Evil: 1"sv, "t\n"sv, "t\0"sv}) {
    auto reply = post_json_to_peer("127.0.0.1", peer.port(), "/api/v1/clipboard", Json::object(),
                                   "device-a", token, std::nullopt, 2000ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid header value for X-F2F-Token");
  }
  // The empty token is left out of the request, so the error here names the transfer id.
  auto reply = post_json_to_peer("127.0.0.1", peer.port(), "/api/v1/clipboard", Json::object(),
                                 "device-a", "", "id\r\n", 2000ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "invalid header value for X-Transfer-Id");
  // Refusal happens before anything is sent, so the peer has seen no request at all.
  EXPECT_TRUE(peer.requests().empty());
}

TEST(PostJsonE2e, SendsPlainAndEncryptedPostsOverTheWire) {
  testing::TempDir dir;
  auto state = testing::make_app_state(dir, "device-a", "A");
  const Bytes device_key = random_bytes(32);
  // A failed key save returns early, and the assertion around the call reports either failure.
  ASSERT_TRUE(state->db.with([&](db::Connection& db) -> Status {
    if (auto saved = db::save_device_keys(db, "device-b", "pub", base64_encode(device_key)); !saved)
      return saved;
    return db::upsert_setting(db, "set-e2e-enabled", "true");
  }));
  testing::ScriptedPeer peer({{kOk}, {kOk}});
  ASSERT_TRUE(
      post_json_e2e(*state, "127.0.0.1", peer.port(), "/api/v1/messages", kChat, "device-a"));
  // Same payload, keys and setting as the post before; only the path differs, and that alone keeps
  // this one plain.
  ASSERT_TRUE(post_json_e2e(*state, "127.0.0.1", peer.port(), "/api/v1/pair", kChat, "device-a"));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(has_line(requests[0], "X-E2E-Encrypted: true"));
  EXPECT_TRUE(has_line(requests[0], "X-Source-Device-Id: device-a"));
  // The quotes matter: Base64 text could contain the letters hi by chance, but never a quote.
  EXPECT_EQ(requests[0].find("\"hi\""), std::string::npos) << "no plain text on the wire";
  EXPECT_EQ(requests[1].find("X-E2E"), std::string::npos);
  EXPECT_TRUE(requests[1].ends_with(to_json_text(kChat)));
}

TEST(PostJsonE2e, PoisonedDatabaseLockFailsThePost) {
  testing::TempDir dir;
  auto state = testing::make_app_state(dir, "device-a", "A");
  testing::poison([&] { return state->db.lock(); });
  // No peer is started here. The expected error is the lock's and not a connection failure, which
  // shows that the post stops before it reaches the network.
  auto reply = post_json_e2e(*state, "127.0.0.1", 9, "/api/v1/messages", kChat, "device-a");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace ombrelin::file_transfer
