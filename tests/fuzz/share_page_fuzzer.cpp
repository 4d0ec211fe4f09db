// SPDX-License-Identifier: MIT
// What a visitor of a share link controls reaches the share page: the code in the address, and
// texts shown back to it. Whatever they hold, the page's markup and its script data stay closed:
// no text can open a tag, end the script element or leave its attribute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_server/share/share_page.h"

namespace {

bool has_any_of(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

bool letters_and_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (has_any_of(ombrelin::http::html_escape(text), "<>\"'")) std::abort();
  const std::string script = ombrelin::http::script_json(ombrelin::Json(text));
  if (has_any_of(script, "<>&") || script.find("\xE2\x80\xA8") != std::string::npos ||
      script.find("\xE2\x80\xA9") != std::string::npos) {
    std::abort();
  }
  if (!letters_and_digits(ombrelin::http::code_characters(text))) std::abort();

  ombrelin::http::SharePageInput input;
  input.error = text;
  input.prefill_code = text;
  input.owner_name = text;
  input.owner_address = text;
  input.nonce = "n0nce";
  const std::string page = ombrelin::http::render_share_page(input);
  // The visitor's text can add no element: the page has as many tags with or without it.
  static const std::size_t tags_of_a_plain_page = [] {
    ombrelin::http::SharePageInput plain;
    plain.error = "x";
    plain.prefill_code = "x";
    plain.owner_name = "x";
    plain.owner_address = "x";
    plain.nonce = "n0nce";
    return static_cast<std::size_t>(std::ranges::count(ombrelin::http::render_share_page(plain), '<'));
  }();
  if (static_cast<std::size_t>(std::ranges::count(page, '<')) != tags_of_a_plain_page) std::abort();
  return 0;
}
