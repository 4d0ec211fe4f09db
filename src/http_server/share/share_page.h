// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/json.h"

namespace ombrelin::http {

// What the share page shows when it is first drawn; the file's details come later from the JSON
// endpoints.
struct SharePageInput {
  std::optional<std::string> error;  // shown in the error box
  std::string prefill_code;          // put into the code boxes, letters and digits only
  std::string owner_name;
  std::string owner_address;
  std::string nonce;  // the Content-Security-Policy nonce of the page's style and script
};

// The page in its input state: one self-contained HTML document.
std::string render_share_page(const SharePageInput& input);

// The page as a complete reply, with a fresh nonce and a Content-Security-Policy that lets only
// the page's own style and script run and only the service itself be fetched.
std::string share_page_reply(SharePageInput input);

// For text in markup: & < > " ' written as entities.
std::string html_escape(std::string_view text);

// A JSON text that may stand inside a <script> element: every "<", ">" and "&" and the line
// separators U+2028 and U+2029 are written as \u escapes, so no text can end the element.
std::string script_json(const Json& value);

// Keeps ASCII letters and digits only.
std::string code_characters(std::string_view code);

}  // namespace ombrelin::http
