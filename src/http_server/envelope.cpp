// SPDX-License-Identifier: MIT
#include "http_server/envelope.h"

#include <algorithm>
#include <exception>

#include "http_server/errors.h"

namespace ombrelin::http {
namespace {

constexpr std::string_view kFallbackBody = R"({"success":false})";

// Each reply is built here in one string. extra_headers is put in as it stands, so it must be
// empty or end in CR LF; otherwise its last line would run into the Connection header.
std::string frame(int status, std::string_view content_type, std::string_view extra_headers,
                  std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " ";
  reply += reason_phrase(status);
  reply += "\r\nContent-Type: ";
  reply += content_type;
  // The length counts bytes, not characters: the check mark in banner_text takes three in UTF-8.
  reply += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  reply += extra_headers;
  reply += "Connection: close\r\n\r\n";
  reply += body;
  return reply;
}

// A value that cannot be serialised still gives a valid JSON failure body instead of letting the
// exception reach the route.
std::string json_body(const Json& value) {
  try {
    return to_json_text(value);
  } catch (const std::exception&) {
    return std::string(kFallbackBody);
  }
}

}  // namespace

// "success" false together with "code" is what reply_status looks for, so a body built here gets
// its status from the code table whatever status the route asks for.
Json error_json(std::string_view code, std::string_view message) {
  Json body = {{"code", code}, {"service", kServiceName}, {"success", false}};
  if (!message.empty()) body["message"] = message;
  return body;
}

int status_for_code(std::string_view code) {
  const auto found = std::ranges::find(kErrorCodeStatus, code, &CodeStatus::code);
  return found == kErrorCodeStatus.end() ? 400 : found->status;
}

// A status newly added to the code table needs a case here too, or its status line will read "OK".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 426:
      return "Upgrade Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 507:
      return "Insufficient Storage";
    default:
      return "OK";
  }
}

int reply_status(int requested, const Json& value) {
  // Only an explicit false counts as failure. A body whose "success" is missing or not a boolean
  // keeps the requested status.
  if (json_bool(value, "success") != false) return requested;
  // The code wins even over a requested error status, and a code outside the table gives 400.
  if (const auto code = json_text(value, "code")) return status_for_code(*code);
  // A failure without a code must not go out as 200, so 200 becomes 400, while a requested 404
  // stays 404.
  return requested == 200 ? 400 : requested;
}

std::string write_json_response(int requested_status, const Json& value) {
  return frame(reply_status(requested_status, value), "application/json; charset=utf-8", "",
               json_body(value));
}

std::string write_html_response(std::string_view page) {
  return write_html_response(page, "");
}

std::string write_html_response(std::string_view page, std::string_view extra_headers) {
  return frame(200, "text/html; charset=utf-8", extra_headers, page);
}

// The no-store header keeps caches from answering later requests with an old text.
std::string write_text_response(std::string_view text) {
  return frame(200, "text/plain; charset=utf-8", "Cache-Control: no-store\r\n", text);
}

// The host is used as given, so a port appears in the address only when host includes it.
std::string banner_text(std::string_view host, std::string_view version) {
  std::string text = "✅ Ombrelin server is running at http://";
  text += host;
  text += "\nVersion: ";
  text += version;
  text += "\n";
  return text;
}

}  // namespace ombrelin::http
