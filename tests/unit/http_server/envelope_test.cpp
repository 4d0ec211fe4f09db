// SPDX-License-Identifier: MIT
#include "http_server/envelope.h"

#include <gtest/gtest.h>

#include "http_server/errors.h"

namespace ombrelin::http {
namespace {

// Pins down how replies are formed, from the error code to the bytes on the wire. error_json makes
// a failure body, reply_status takes the final status from that body with the help of the code
// table, and write_json_response puts status line, headers and body into one string. The expected
// replies are whole literals, so a change in key order, header order or length fails here.
TEST(Envelope, CodeTable) {
  // Codes are matched with their case: ROUTE_NOT_FOUND gives 404, while route_not_found falls back
  // to 400, as does the empty code.
  const std::pair<std::string_view, int> cases[] = {
      {"SHARE_APPROVAL_PENDING", 202},
      {"PROTO_BAD_REQUEST", 400},
      {"E2E_CIPHER_INIT_FAILED", 400},
      {"AUTH_CLOCK_SKEW", 401},
      {"PAIR_INVALID_CODE", 401},
      {"AUTH_IP_MISMATCH", 403},
      {"AUTH_NOT_BOUND", 403},
      {"E2E_PLAINTEXT_REJECTED", 403},
      {"TRANSFER_DECLINED", 403},
      {"ROUTE_NOT_FOUND", 404},
      {"TRANSFER_NOT_FOUND", 404},
      {"SHARE_APPROVAL_TIMEOUT", 408},
      {"MESSAGE_DUPLICATE", 409},
      {"TRANSFER_ALREADY_COMPLETE", 409},
      {"PAIR_CODE_EXPIRED", 410},
      {"TRANSFER_CANCELLED", 410},
      {"MESSAGE_TOO_LARGE", 413},
      {"TRANSFER_SIZE_EXCEEDED", 413},
      {"PROTO_UNSUPPORTED_MEDIA", 415},
      {"TRANSFER_RANGE_INVALID", 416},
      {"E2E_TAG_MISMATCH", 422},
      {"TRANSFER_CHECKSUM_MISMATCH", 422},
      {"PROTO_VERSION_UNSUPPORTED", 426},
      {"PAIR_LOCKED_OUT", 429},
      {"RATE_LIMITED", 429},
      {"INTERNAL_ERROR", 500},
      {"IO_WRITE_FAILED", 500},
      {"IO_DISK_FULL", 507},
      {"TRANSFER_FAILED", 400},
      {"route_not_found", 400},
      {"", 400},
      {"BAD_REQUEST", 400},
  };
  for (const auto& [code, status] : cases)
    EXPECT_EQ(status_for_code(code), status) << code;

  // Every listed code has a phrase of its own.
  for (const CodeStatus& entry : kErrorCodeStatus) {
    // OK is also what reason_phrase gives for a status it has no phrase for, so this catches a
    // code listed with such a status.
    EXPECT_NE(reason_phrase(entry.status), "OK") << entry.code;
  }
}

TEST(Envelope, StatusFollowsTheFailureBody) {
  struct Case {
    std::string body;
    int requested;
    int status;
  };
  // The requested status changes when success is the boolean false. A text code then decides, even
  // over a requested 404; without one a requested 200 becomes 400, while 404 and 500 stay. The
  // string "false", a missing success and an array leave the requested status alone.
  const Case cases[] = {
      {R"({"success":false,"code":"SHARE_NOT_FOUND","message":"x"})", 200, 404},
      {R"({"success":false,"code":"BAD_REQUEST"})", 200, 400},
      {R"({"success":false,"code":"BAD_REQUEST"})", 404, 400},
      {R"({"success":false})", 200, 400},
      {R"({"success":false})", 404, 404},
      {R"({"success":false,"code":7})", 200, 400},
      {R"({"success":false,"code":7})", 500, 500},
      {R"({"success":true,"code":"SHARE_NOT_FOUND"})", 200, 200},
      {R"({"success":"false","code":"SHARE_NOT_FOUND"})", 200, 200},
      {R"({"success":false,"code":"SHARE_APPROVAL_PENDING"})", 200, 202},
      {R"([false])", 201, 201},
      {R"({"code":"ROUTE_NOT_FOUND"})", 200, 200},
  };
  for (const Case& c : cases) {
    const Json body = *parse_json(c.body);
    EXPECT_EQ(reply_status(c.requested, body), c.status) << c.body << " asked " << c.requested;
  }
}

TEST(Envelope, ErrorBodyBytes) {
  // An empty message is left out of the body altogether, and the keys come out in alphabetical
  // order.
  EXPECT_EQ(to_json_text(error_json("ROUTE_NOT_FOUND", "")),
            R"({"code":"ROUTE_NOT_FOUND","service":"ombrelin","success":false})");
  EXPECT_EQ(to_json_text(error_json("AUTH_NOT_BOUND", "Device is not bound")),
            R"({"code":"AUTH_NOT_BOUND","message":"Device is not bound","service":"ombrelin",)"
            R"("success":false})");
}

TEST(Envelope, ReplyBytes) {
  // 200 is asked for, but the body's code turns the status line into 202.
  EXPECT_EQ(
      write_json_response(200, error_json("SHARE_APPROVAL_PENDING", "wait")),
      "HTTP/1.1 202 Accepted\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Content-Length: 87\r\nConnection: close\r\n\r\n"
      R"({"code":"SHARE_APPROVAL_PENDING","message":"wait","service":"ombrelin","success":false})");
  // Content-Length counts bytes, not characters: é takes two in UTF-8, which makes this body 16
  // bytes long.
  EXPECT_EQ(write_json_response(201, Json{{"b", 1}, {"a", "é"}}),
            "HTTP/1.1 201 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 16\r\nConnection: close\r\n\r\n{\"a\":\"é\",\"b\":1}");
  EXPECT_EQ(write_html_response("<p>hé</p>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n"
            "Connection: close\r\n\r\n<p>hé</p>");
  // Unlike the JSON and HTML replies here, the text reply also forbids caching.
  EXPECT_EQ(write_text_response("hi\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nhi\n");
}

TEST(Envelope, InvalidUtf8IsReplacedNotFatal) {
  // The byte FF cannot occur in UTF-8. It is written as U+FFFD, so one bad byte in a value does
  // not cost the whole reply.
  const std::string reply = write_json_response(200, Json{{"t", "a\xFF"}});
  EXPECT_TRUE(reply.ends_with("{\"t\":\"a\xEF\xBF\xBD\"}")) << reply;
}

TEST(Envelope, PhrasesAndBanner) {
  EXPECT_EQ(reason_phrase(416), "Range Not Satisfiable");
  EXPECT_EQ(reason_phrase(507), "Insufficient Storage");
  EXPECT_EQ(reason_phrase(200), "OK");
  // 302 and 503 have no phrase of their own and get the fallback, which reads the same as the
  // phrase for 200.
  EXPECT_EQ(reason_phrase(302), "OK");
  EXPECT_EQ(reason_phrase(503), "OK");
  EXPECT_EQ(
      banner_text("192.168.1.20:38888", "1.2.3"),
      "\xE2\x9C\x85 Ombrelin server is running at http://192.168.1.20:38888\nVersion: 1.2.3\n");
}

}  // namespace
}  // namespace ombrelin::http
