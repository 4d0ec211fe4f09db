// SPDX-License-Identifier: MIT
#include "http_server/gates.h"

#include "unit/http_server/service_fixture.h"

namespace ombrelin::http {
namespace {

using GatesTest = ServiceTest;

// The bound id is compared byte for byte. Another letter case, a trailing space or an empty id
// each fail, so nothing may trim or fold an id on its way to this gate.
TEST_F(GatesTest, BindingGateIsExact) {
  EXPECT_TRUE(is_device_bound(*state, "device-a"));
  EXPECT_FALSE(is_device_bound(*state, "DEVICE-A"));
  EXPECT_FALSE(is_device_bound(*state, ""));
  EXPECT_FALSE(is_device_bound(*state, "device-a "));

  // A missing header reads as an empty id, and the empty id is not bound, so a request that names
  // no device fails the binding gate as well.
  EXPECT_EQ(source_device_id(request("POST /x\r\nX-Source-Device-Id: device-a")), "device-a");
  EXPECT_EQ(source_device_id(request("POST /x")), "");
}

// When the id list cannot be read the gate fails closed: device-a passes in the test above and is
// refused here.
TEST_F(GatesTest, PoisonedBindingBindsNobody) {
  testing::poison([&] { return state->bound_device_ids.lock(); });
  EXPECT_FALSE(is_device_bound(*state, "device-a"));
}

TEST_F(GatesTest, PlaintextGate) {
  // The header name and its value ignore case, and blanks around the value are dropped, but the
  // only value that counts is "true". "yes" and "1" leave the request unmarked.
  const std::pair<std::string, bool> marks[] = {
      {"POST /x\r\nX-E2E-Encrypted: true", true},   {"POST /x\r\nX-E2E-Encrypted: TRUE", true},
      {"POST /x\r\nx-e2e-encrypted:  True ", true}, {"POST /x\r\nX-E2E-Encrypted: yes", false},
      {"POST /x\r\nX-E2E-Encrypted: 1", false},     {"POST /x", false},
  };
  for (const auto& [head, marked] : marks)
    EXPECT_EQ(is_marked_encrypted(request(head)), marked);

  // The second argument is the encrypted mark. Without it a request is rejected until
  // allow_insecure_data is set; with it the setting makes no difference.
  EXPECT_TRUE(plaintext_rejected(*state, false));
  EXPECT_FALSE(plaintext_rejected(*state, true));
  ASSERT_TRUE(state->allow_insecure_data.with([](bool& allow) { allow = true; }));
  EXPECT_FALSE(plaintext_rejected(*state, false));

  // The setting was left at true just above, so the rejection that follows comes from the
  // unreadable lock alone, which counts as "not allowed".
  testing::poison([&] { return state->allow_insecure_data.lock(); });
  EXPECT_TRUE(plaintext_rejected(*state, false));
  EXPECT_FALSE(plaintext_rejected(*state, true));
}

TEST_F(GatesTest, BoundSenderMustComeFromItsStoredAddress) {
  struct Case {
    std::string what;
    std::string head;
    std::string peer_ip;
    SenderProof proof;
    SenderCheck check;
  };
  const std::string plain = "POST /api/v1/messages\r\nX-Source-Device-Id: device-a";
  const std::string encrypted = plain + "\r\nX-E2E-Encrypted: true";
  const Case cases[] = {
      {"from its stored address", plain, "10.0.0.2", SenderProof::address_only,
       SenderCheck::admitted},
      {"from its stored address, IPv4-mapped", plain, "::ffff:10.0.0.2", SenderProof::address_only,
       SenderCheck::admitted},
      {"from another address", plain, "10.0.0.66", SenderProof::address_or_decryption,
       SenderCheck::address_mismatch},
      {"no readable peer address", plain, "", SenderProof::address_only,
       SenderCheck::address_mismatch},
      {"encrypted, and the route decrypts it", encrypted, "10.0.0.66",
       SenderProof::address_or_decryption, SenderCheck::admitted},
      {"encrypted, but the route does not decrypt", encrypted, "10.0.0.66",
       SenderProof::address_only, SenderCheck::address_mismatch},
      {"the identity challenge of a device that moved",
       "POST /api/v1/auth\r\nX-Source-Device-Id: device-a", "10.0.0.66", SenderProof::address_only,
       SenderCheck::admitted},
      {"an unbound id is refused as unbound first", "POST /x\r\nX-Source-Device-Id: device-b",
       "10.0.0.2", SenderProof::address_only, SenderCheck::not_bound},
  };
  // The id is taken from the request's own header, so the last row reaches the check as device-b.
  for (const Case& c : cases) {
    const HttpRequest r = request(c.head, c.peer_ip);
    EXPECT_EQ(check_bound_sender(*state, r, source_device_id(r), c.proof), c.check) << c.what;
  }
}

TEST_F(GatesTest, BoundDeviceWithoutAStoredAddressOrUnreadableListIsAMismatch) {
  // device-a has no address at all and device-c has the number 7 for one. Both stay bound, so the
  // answer is a mismatch and not not_bound.
  ASSERT_TRUE(replace_bound_devices(
      *state, {Json{{"id", "device-a"}}, Json{{"id", "device-c"}, {"ip", 7}}}));
  for (const char* id : {"device-a", "device-c"}) {
    const HttpRequest r = request(std::string("POST /x\r\nX-Source-Device-Id: ") + id);
    EXPECT_EQ(check_bound_sender(*state, r, id, SenderProof::address_only),
              SenderCheck::address_mismatch)
        << id;
  }

  // A good list goes back first, so that the poisoned lock is the one cause left. The ids sit
  // behind a lock of their own, which is why the sender still counts as bound.
  ASSERT_TRUE(replace_bound_devices(*state, bound_devices()));
  testing::poison([&] { return state->bound_devices.lock(); });
  const HttpRequest r = request("POST /x\r\nX-Source-Device-Id: device-a");
  EXPECT_EQ(check_bound_sender(*state, r, "device-a", SenderProof::address_only),
            SenderCheck::address_mismatch);
}

TEST_F(GatesTest, RefusalBodies) {
  // The whole text is compared, so the order of the keys and the absence of spaces are part of
  // what is fixed here.
  EXPECT_EQ(to_json_text(sender_refusal(SenderCheck::not_bound)),
            R"({"code":"AUTH_NOT_BOUND","message":"Device is not bound","service":"ombrelin",)"
            R"("success":false})");
  EXPECT_EQ(json_text(sender_refusal(SenderCheck::address_mismatch), "code"), "AUTH_IP_MISMATCH");
  EXPECT_EQ(json_text(plaintext_refusal(), "message"),
            "对方仅接收加密数据，请开启端对端加密后重试");
}

}  // namespace
}  // namespace ombrelin::http
