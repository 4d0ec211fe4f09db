// SPDX-License-Identifier: MIT
#include "http_server/messages/message_routes.h"

#include <fstream>

#include "db/device_store.h"
#include "db/settings.h"
#include "http_server/files/staging.h"
#include "http_server/messages/f2f_grants.h"
#include "http_server/routes.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/e2e_keys.h"
#include "identity_auth/random.h"
#include "unit/http_server/event_fixture.h"

namespace ombrelin::http {
namespace {

using namespace std::chrono_literals;

// SetUp stores this value as device-a's key and sealed() derives its session key from it, so both
// ends of a request agree. It is random in each run, so no expectation can name its bytes.
const std::string kDeviceKey = base64_encode(random_bytes(32));

// Requests are built in memory and handed to the handlers, then checked twice: the JSON reply, and
// the event that reaches the application. Both matter, because a refusal has to leave the event
// queue empty as well as return its code. Take each expected event off the queue before a later
// check that nothing was emitted.
class MessageRoutesTest : public EventServiceTest {
 protected:
  // The base set-up goes first, and the peer's key and receive folder are added on top. The tests
  // depend on device-a being bound and on its files belonging under dir / "received".
  void SetUp() override {
    EventServiceTest::SetUp();
    store_peer_keys_and_storage(kDeviceKey, dir / "received");
  }

  // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with the
  // failure recorded.
  void allow_insecure_data(bool allow) {
    ASSERT_TRUE(state->allow_insecure_data.with([&](bool& flag) { flag = allow; }));
  }

  // The stored key must match the personal_key given to sealed(), or the body will not decrypt.
  // Tests that never call this rely on the empty default there.
  void set_personal_key(std::string_view key) {
    ASSERT_TRUE(state->db.with(
        [&](db::Connection& db) { return db::store_setting(db, db::kPersonalKeySetting, key); }));
  }

  // A post as a peer sends it: the head lines, then the body.
  static HttpRequest post(std::string_view path, std::string_view lines, std::string body,
                          std::string peer_ip = "10.0.0.2") {
    std::string head = "POST " + std::string(path) + " HTTP/1.1";
    // The separator goes in front of the lines, so an empty argument adds no blank header and
    // nothing trails the last one.
    if (!lines.empty()) head += "\r\n" + std::string(lines);
    HttpRequest request = ServiceTest::request(head, std::move(peer_ip));
    request.body = std::move(body);
    return request;
  }

  // A caller's lines replace the default header instead of adding to it. Passing "" therefore
  // gives a request with no source id, and a test that adds Origin has to repeat the device id.
  static HttpRequest plain(std::string_view path, const Json& value,
                           std::string_view lines = "X-Source-Device-Id: device-a") {
    return post(path, lines, to_json_text(value));
  }

  // The value sealed as device-a seals it, under the device key and `personal_key`.
  static HttpRequest sealed(std::string_view path, const Json& value,
                            std::string_view personal_key = "", std::string peer_ip = "10.0.0.2") {
    // The device key is decoded to raw bytes and combined with the personal key. Changing either
    // input gives another session key, which is how the tests produce a box that the receiver
    // cannot open.
    const auto session = derive_final_session_key(*base64_decode(kDeviceKey), personal_key);
    const auto box = aes_gcm_encrypt(*session, as_bytes(to_json_text(value)));
    // Only the ciphertext travels in the body; the IV and tag go in headers, each in base64. The
    // address is no part of the sealing, so the same kind of box can be sent from elsewhere.
    const std::string lines =
        "X-Source-Device-Id: device-a\r\nX-E2E-Encrypted: true\r\nX-E2E-IV: " +
        base64_encode(box->iv) + "\r\nX-E2E-Tag: " + base64_encode(box->tag);
    return post(path, lines, base64_encode(box->ciphertext), std::move(peer_ip));
  }

  // A refusal is still a reply here, carrying its code in the JSON; an error result means there
  // was no reply. The placeholder lets the caller continue without reading an empty result.
  Json answer(const Result<Json>& reply) {
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json("no reply");
  }

  // The EXPECT_TRUE is what catches a missing event. On the placeholder string a check such as
  // contains("filePath") is just false, so a test for an absent field would pass on its own.
  Json emitted(std::string_view name) {
    auto event = next_event(name, 1s);
    EXPECT_TRUE(event) << name;
    return event ? event->payload : Json("nothing emitted");
  }

  // The paths come from the same helpers the server code offers, so the folder layout is not
  // repeated here. The folder has to exist first, because an ofstream does not create one.
  void write_done_marker(std::string_view sender, std::string_view transfer, const Json& marker) {
    auto folder = receive_dir(*state, sender);
    ASSERT_TRUE(folder) << folder.error();
    const StagingPaths paths = staging_paths(*folder, transfer);
    std::filesystem::create_directories(paths.parts_dir);
    // The temporary stream closes at the end of this statement, so the marker is complete on disk
    // before a handler looks for it.
    std::ofstream(paths.done_path) << to_json_text(marker);
  }

  const Json kMessage = {{"content", "hello"}, {"type", "text"}, {"id", "m1"}};
};

// Tests compare the whole reply with this, so an extra field in an accepted reply fails them.
const Json kOk = {{"success", true}};

TEST_F(MessageRoutesTest, GatesDecideInOrderAndNothingRefusedIsEmitted) {
  struct Case {
    std::string what;
    bool insecure_allowed;
    HttpRequest request;
    std::string code;  // empty: accepted
  };
  const std::string path = "/api/v1/messages";
  const Case cases[] = {
      {"plain from a bound device, insecure allowed", true, plain(path, kMessage), ""},
      {"plain from a bound device, insecure refused", false, plain(path, kMessage),
       "E2E_PLAINTEXT_REJECTED"},
      {"encrypted from a bound device", false, sealed(path, kMessage), ""},
      {"encrypted, from another address", false, sealed(path, kMessage, "", "10.0.0.66"), ""},
      {"no source id", true, plain(path, kMessage, ""), "AUTH_NOT_BOUND"},
      {"unbound source id, encrypted", false,
       post(path, "X-Source-Device-Id: device-b\r\nX-E2E-Encrypted: true", "x"), "AUTH_NOT_BOUND"},
      {"bound id from another address in plain", true,
       post(path, "X-Source-Device-Id: device-a", to_json_text(kMessage), "10.0.0.66"),
       "AUTH_IP_MISMATCH"},
      {"other personal key", false, sealed(path, kMessage, "not ours"), "E2E_DECRYPTION_FAILED"},
      {"missing tag", false,
       post(path, "X-Source-Device-Id: device-a\r\nX-E2E-Encrypted: true\r\nX-E2E-IV: AAAA", "x"),
       "BAD_REQUEST"},
      {"body not JSON", true, post(path, "X-Source-Device-Id: device-a", "{nope"), "BAD_REQUEST"},
  };
  for (const Case& c : cases) {
    // Set for every row, because the state is shared and the previous row's choice would otherwise
    // carry over.
    allow_insecure_data(c.insecure_allowed);
    const Json reply = answer(handle_message(service, c.request));
    if (c.code.empty()) {
      EXPECT_EQ(reply, kOk) << c.what;
      // This also takes the event off the queue, where a later refused row could mistake it for
      // its own.
      EXPECT_TRUE(next_event("chat-message-received", 1s)) << c.what;
    } else {
      EXPECT_EQ(json_text(reply, "code"), c.code) << c.what << ": " << reply;
      EXPECT_FALSE(anything_emitted()) << c.what;
    }
  }
}

TEST_F(MessageRoutesTest, EncryptionFailuresAreNamed) {
  set_personal_key("shared secret");
  const std::string path = "/api/v1/messages";
  EXPECT_EQ(answer(handle_message(service, sealed(path, kMessage, "shared secret"))), kOk);

  // Sealed with the right device key but an empty personal key. The reply says only that
  // decryption failed, not which part was wrong.
  const Json wrong = answer(handle_message(service, sealed(path, kMessage, "")));
  EXPECT_EQ(wrong, (Json{{"code", "E2E_DECRYPTION_FAILED"},
                         {"message", "Decryption failed"},
                         {"service", "ombrelin"},
                         {"success", false}}));

  // The same sealing was accepted a moment ago. With the device deleted, the expected refusal is
  // the missing session and not AUTH_NOT_BOUND or a failed decryption.
  ASSERT_TRUE(state->db.with([](db::Connection& db) { return db::delete_device(db, "device-a"); }));
  const Json missing = answer(handle_message(service, sealed(path, kMessage, "shared secret")));
  EXPECT_EQ(missing.at("code"), "E2E_SESSION_MISSING");
  EXPECT_EQ(missing.at("message"), "qelvo has no E2E session for this peer");

  // The upper-case TRUE still selects the encrypted path. The device's session is already gone by
  // now, yet the reply names the header, so headers are checked before the session is looked up.
  const Json no_tag = answer(handle_message(
      service,
      post(path, "X-Source-Device-Id: device-a\r\nX-E2E-Encrypted: TRUE\r\nX-E2E-IV: x", "x")));
  EXPECT_EQ(no_tag.at("message"), "Missing X-E2E-Tag header");
}

TEST_F(MessageRoutesTest, SenderIsTheHeadersAndPeerPathsAreDropped) {
  allow_insecure_data(true);
  const Json sent = {{"content", "hi"},
                     {"sourceDeviceId", "device-x"},
                     {"filePath", "/etc/shadow"},
                     {"type", "text"}};
  EXPECT_EQ(answer(handle_message(service, plain("/api/v1/messages", sent))), kOk);
  // Comparing the whole payload proves that filePath is gone and not merely changed. The device
  // name is the fallback for a body that brings none; the file message test shows a given name
  // being kept.
  EXPECT_EQ(emitted("chat-message-received"), (Json{{"content", "hi"},
                                                    {"sourceDeviceId", "device-a"},
                                                    {"sourceDeviceName", "远程设备"},
                                                    {"type", "text"}}));

  // An array has no fields to correct, so it is accepted and passed on unchanged.
  const Json array = Json::array({1, "two"});
  EXPECT_EQ(answer(handle_message(service, plain("/api/v1/messages", array))), kOk);
  EXPECT_EQ(emitted("chat-message-received"), array);
}

TEST_F(MessageRoutesTest, FileMessageIsCompletedFromOurOwnDoneMarker) {
  allow_insecure_data(true);
  // The filePath here is the sender's claim and must not show up in any emitted event.
  const Json file_message = {{"content", "their name.txt"},
                             {"filePath", "/home/user/.ssh/id_ed25519"},
                             {"sourceDeviceName", "Laptop"},
                             {"transferId", "t-1"},
                             {"type", "file"}};
  // Before the file is assembled: no path at all, the sender's own name.
  EXPECT_EQ(answer(handle_message(service, plain("/api/v1/messages", file_message))), kOk);
  Json before = emitted("chat-message-received");
  EXPECT_FALSE(before.contains("filePath"));
  EXPECT_EQ(before.at("content"), "their name.txt");
  EXPECT_EQ(before.at("sourceDeviceName"), "Laptop");

  // The file itself is never created, so the path in the event can only have come from the marker.
  const std::string assembled = (dir / "received" / "device-a" / "report (1).txt").string();
  write_done_marker("device-a", "t-1",
                    Json{{"fileName", "report (1).txt"}, {"filePath", assembled}, {"size", 42}});
  EXPECT_EQ(answer(handle_message(service, plain("/api/v1/messages", file_message))), kOk);
  const Json after = emitted("chat-message-received");
  EXPECT_EQ(after.at("filePath"), assembled);
  // The marker's name replaces "their name.txt", so the user sees the name the file really has on
  // disk; its size arrives as fileSize.
  EXPECT_EQ(after.at("content"), "report (1).txt");
  EXPECT_EQ(after.at("fileSize"), 42);

  // Another sender's marker is not ours to read: device-a's transfer id names only its folder.
  write_done_marker("device-z", "t-2", Json{{"filePath", "/elsewhere"}});
  Json other = file_message;
  // Marker t-2 does exist in device-z's folder, so the absent path shows that the id was not
  // followed there as a relative path. The message itself is still delivered.
  other["transferId"] = "../device-z/.parts/t-2";
  EXPECT_EQ(answer(handle_message(service, plain("/api/v1/messages", other))), kOk);
  EXPECT_FALSE(emitted("chat-message-received").contains("filePath"));
}

TEST_F(MessageRoutesTest, TextTransferIdAndFlags) {
  allow_insecure_data(true);
  struct Case {
    std::string lines;
    Json body;
    std::string transfer_prefix;
    bool direct;
  };
  // The header's id wins over the body's: req-5 is used, not r. Without the header r is taken, and
  // with neither an id is generated, so only its prefix can be compared. The string "yes" does not
  // count as a direct send; the flag has to be the boolean true.
  const Case cases[] = {
      {"X-Source-Device-Id: device-a\r\nX-Request-Id: req-5",
       {{"content", "a"}, {"requestId", "r"}, {"isDirectSend", true}},
       "req-5",
       true},
      {"X-Source-Device-Id: device-a", {{"content", "a"}, {"requestId", "r"}}, "r", false},
      {"X-Source-Device-Id: device-a",
       {{"content", "a"}, {"isDirectSend", "yes"}},
       "text_recv_",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        answer(handle_clipboard(service, post("/api/v1/clipboard", c.lines, to_json_text(c.body)))),
        kOk);
    const Json text = emitted("received-text-transfer");
    EXPECT_TRUE(text.at("transferId").get<std::string>().starts_with(c.transfer_prefix)) << text;
    EXPECT_EQ(text.at("isDirectSend"), c.direct);
    EXPECT_EQ(text.at("content"), "a");
    EXPECT_EQ(text.at("sourceDeviceId"), "device-a");
    EXPECT_TRUE(text.at("timestamp").is_number_integer());
  }
}

TEST_F(MessageRoutesTest, ClipboardGrantReplacesTheGatesOnlyWhenItHolds) {
  state->f2f_active = true;
  // The grant ties a token to one device and one address for the next 60000 ms, far longer than
  // the test runs.
  store_f2f_grant(*state, F2fGrant{"tok", "phone-9", "10.0.0.9", now_millis() + 60000});
  const std::string text = to_json_text(Json{{"content", "near"}});
  const auto clipboard = [&](std::string lines, std::string ip) {
    return answer(handle_clipboard(service, post("/api/v1/clipboard", lines, text, ip)));
  };

  // Unbound and plain while insecure data is refused, marked encrypted but not: the grant alone
  // lets it in, read as plain JSON.
  EXPECT_EQ(clipboard("X-F2F-Token: tok\r\nX-Source-Device-Id: phone-9\r\nX-E2E-Encrypted: "
                      "true\r\nX-Request-Id: req-1",
                      "10.0.0.9"),
            kOk);
  // The timestamp comes from the clock, so its type is checked and it is removed before the rest
  // is compared exactly. The one X-Request-Id fills both id and transferId.
  Json received = emitted("f2f-text-received");
  EXPECT_TRUE(received.at("timestamp").is_number_integer());
  received.erase("timestamp");
  EXPECT_EQ(received, (Json{{"content", "near"},
                            {"id", "req-1"},
                            {"isF2f", true},
                            {"sourceDeviceId", "phone-9"},
                            {"transferId", "req-1"}}));
  // No device id header (absent or empty) passes the device test, and the sender is the grant's
  // holder whatever the body names.
  const std::string posing = to_json_text(Json{{"content", "x"}, {"sourceDeviceId", "device-a"}});
  for (const std::string lines : {"X-F2F-Token: tok", "X-F2F-Token: tok\r\nX-Source-Device-Id: "}) {
    // The helper above always sends the same body, so this request is built directly to carry the
    // false sourceDeviceId.
    EXPECT_EQ(answer(handle_clipboard(service, post("/api/v1/clipboard", lines, posing, "10.0.0.9"))),
              kOk);
    EXPECT_EQ(emitted("f2f-text-received").value("sourceDeviceId", ""), "phone-9") << lines;
  }

  // Without a holding grant the request meets the gates.
  EXPECT_EQ(clipboard("X-F2F-Token: tok\r\nX-Source-Device-Id: phone-9", "10.0.0.10").at("code"),
            "AUTH_NOT_BOUND");
  EXPECT_EQ(clipboard("X-F2F-Token: tok\r\nX-Source-Device-Id: device-a", "10.0.0.9").at("code"),
            "AUTH_IP_MISMATCH")
      << "a bound id from the holder's address fails the grant's device test and the address check";
  // From here plain requests may pass the gates. A token that matches no grant is not refused for
  // that: the text arrives as an ordinary transfer from device-a.
  allow_insecure_data(true);
  EXPECT_EQ(clipboard("X-F2F-Token: stale\r\nX-Source-Device-Id: device-a", "10.0.0.2"), kOk);
  EXPECT_TRUE(next_event("received-text-transfer", 1s));
  EXPECT_FALSE(anything_emitted());
}

TEST_F(MessageRoutesTest, WebPagesCannotPostToThePeerApi) {
  allow_insecure_data(true);
  os::Socket no_socket;
  for (const char* path : {"/api/v1/messages", "/api/v1/clipboard", "/api/v1/pair",
                           "/api/v1/f2f/request", "/api/v1/auth"}) {
    HttpRequest request = plain(path, kMessage, "X-Source-Device-Id: device-a\r\nOrigin: null");
    // These requests go through dispatch_request because the Origin rule applies before any
    // handler is chosen. The reply comes back as text in the outcome, so a socket with no
    // connection is enough.
    auto outcome = dispatch_request(service, no_socket, request);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->reply.starts_with("HTTP/1.1 400 ")) << path;
    EXPECT_NE(outcome->reply.find("Requests from web pages are not accepted"), std::string::npos);
  }
  EXPECT_FALSE(anything_emitted());
  // The control case: the same message without Origin is accepted, so the header alone caused the
  // refusals.
  auto peer = dispatch_request(service, no_socket, plain("/api/v1/messages", kMessage));
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->reply.starts_with("HTTP/1.1 200 OK")) << peer->reply;
}

}  // namespace
}  // namespace ombrelin::http
