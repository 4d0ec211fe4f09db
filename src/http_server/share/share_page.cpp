// SPDX-License-Identifier: MIT
#include "http_server/share/share_page.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "http_server/envelope.h"
#include "http_server/share/share_page_html.h"
#include "identity_auth/random.h"

namespace ombrelin::http {
namespace {

using Placeholder = std::pair<std::string_view, std::string>;

// One pass over the template: a value put in is never scanned again, so a visitor's or owner's
// text that looks like a placeholder stays text.
std::string fill_template(std::string_view page, std::span<const Placeholder> values) {
  std::string filled;
  filled.reserve(page.size() + 1024);
  std::size_t done = 0;
  // `at` is where the search stands and `done` the first template byte not yet copied; the text
  // between them is copied when a placeholder matches.
  for (std::size_t at = page.find("{{"); at != std::string_view::npos; at = page.find("{{", at)) {
    // Names are compared with their closing braces, so {{SAFE_FILENAME}} does not match at
    // {{SAFE_FILENAME_DISPLAY}}, whatever the order of the list.
    const auto known = std::ranges::find_if(
        values, [&](const Placeholder& value) { return page.substr(at).starts_with(value.first); });
    // An unknown "{{" stays in the page as text: `done` does not move, so a later copy includes
    // it.
    if (known == values.end()) {
      at += 2;
      continue;
    }
    filled += page.substr(done, at - done);
    filled += known->second;
    at += known->first.size();
    done = at;
  }
  filled += page.substr(done);
  return filled;
}

// The nonce goes into the header unescaped, so it must hold no quotes, semicolons or line breaks;
// share_page_reply passes letters and digits only.
std::string content_security_policy(std::string_view nonce) {
  const std::string source = "'nonce-" + std::string(nonce) + "'";
  return "default-src 'none'; script-src " + source + "; style-src " + source +
         "; img-src data:; connect-src 'self'; form-action 'self'; base-uri 'none'; "
         "frame-src 'self'; frame-ancestors 'none'";
}

}  // namespace

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again: "a<b" becomes "a&lt;b", while an "&lt;" in the input becomes "&amp;lt;".
std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string script_json(const Json& value) {
  const std::string text = to_json_text(value);
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      escaped += "\\u003c";
    } else if (c == '>') {
      escaped += "\\u003e";
    } else if (c == '&') {
      escaped += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      escaped += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string code_characters(std::string_view code) {
  std::string kept;
  for (const char c : code) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
  }
  return kept;
}

std::string render_share_page(const SharePageInput& input) {
  const bool has_error = input.error.has_value();
  const Json config = {{"downloadToken", ""},
                       {"downloading", false},
                       {"fileName", ""},
                       {"fileSize", 0},
                       {"hasError", has_error},
                       {"ownerName", input.owner_name},
                       {"prefillCode", code_characters(input.prefill_code)},
                       {"requestId", ""},
                       {"waitingApproval", false}};
  const std::array<Placeholder, 11> values = {{
      {"{{ERROR_VISIBLE}}", has_error ? "is-visible" : ""},
      {"{{ERROR_MESSAGE}}", has_error ? html_escape(*input.error) : ""},
      {"{{OTP_ERROR_CLASS}}", has_error ? "is-error" : ""},
      {"{{SAFE_FILENAME}}", ""},
      {"{{SAFE_FILENAME_DISPLAY}}", "文件"},
      {"{{CONFIG_JSON}}", script_json(config)},
      {"{{SAFE_OWNER_NAME}}", html_escape(input.owner_name)},
      {"{{SAFE_OWNER_IP}}", html_escape(input.owner_address)},
      {"{{OWNER_INFO_CLASS}}", input.owner_name.empty() ? "hidden" : ""},
      {"{{OWNER_DEVICE_CLASS}}", "is-pc"},
      {"{{CSP_NONCE}}", code_characters(input.nonce)},
  }};
  return fill_template(kSharePageTemplate, values);
}

std::string share_page_reply(SharePageInput input) {
  // Replaces any nonce the caller set, and must come before both uses below: the header and the
  // page have to carry the same one, or the browser blocks the page's style and script.
  input.nonce = code_characters(uuid_v4_simple());
  const std::string headers = "Content-Security-Policy: " + content_security_policy(input.nonce) +
                              "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: "
                              "no-referrer\r\nCache-Control: no-store\r\n";
  return write_html_response(render_share_page(input), headers);
}

}  // namespace ombrelin::http
