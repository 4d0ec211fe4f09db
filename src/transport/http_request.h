// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "state/result.h"

namespace ombrelin::http {

// One parsed request of the peer service.
struct HttpRequest {
  std::string method;  // first token of the request line, compared case-sensitively
  std::string path;    // the target up to its first "?", never percent-decoded
  std::map<std::string, std::string> query;    // percent-decoded keys and values
  std::map<std::string, std::string> headers;  // by ASCII-lower-cased name, value trimmed
  std::string body;                            // bytes, after de-chunking or cutting
  std::string peer_ip;                         // empty when it cannot be read
  // The body was read to its declared end and dropped (a cancelled chunk upload); `body` is empty.
  bool body_dropped = false;
};

// Percent-decoding of query parts and header-borne names: "%XX" becomes its byte, "+" a space,
// anything else stays; the result is UTF-8 with invalid sequences replaced.
std::string url_decode(std::string_view bytes);

// An unsigned number in the given base with one optional leading "+", as header values and
// chunk sizes are read; the error says why the text is not one.
Result<std::uint64_t> parse_unsigned(std::string_view text, int base = 10);

// The header's value by case-insensitive name; nothing when absent.
std::optional<std::string> header_value(const HttpRequest& request, std::string_view name);

}  // namespace ombrelin::http
