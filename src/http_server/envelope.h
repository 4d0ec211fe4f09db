// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "state/json.h"

namespace ombrelin::http {

// The "service" member of the peer API's replies.
inline constexpr std::string_view kServiceName = "ombrelin";

// The failure envelope: {"code", "message" (left out when empty), "service", "success": false}.
Json error_json(std::string_view code, std::string_view message);

// The status a failure code is answered with: its entry in the code table, else 400.
int status_for_code(std::string_view code);
// The reason phrase of a status line; "OK" for any status without its own.
std::string_view reason_phrase(int status);
// The status a JSON reply goes out with: a failure body's code decides, not the route's wish.
int reply_status(int requested, const Json& value);

// Complete reply bytes: status line, headers, body. The writers only build bytes.
std::string write_json_response(int requested_status, const Json& value);
std::string write_html_response(std::string_view page);
// The same with further header lines, each ended by CR LF.
std::string write_html_response(std::string_view page, std::string_view extra_headers);
std::string write_text_response(std::string_view text);

// The text of GET "/".
std::string banner_text(std::string_view host, std::string_view version);

}  // namespace ombrelin::http
