// SPDX-License-Identifier: MIT
#include "os/open_address.h"

#include <algorithm>
#include <cctype>

namespace ombrelin::os {
namespace {

bool has_prefix_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

bool blank_or_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// After "scheme://": a host of at least one character before any path, query or fragment, and no
// user information (which can disguise the host).
bool has_host(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority.find('@') == std::string_view::npos &&
         authority.front() != ':';
}

}  // namespace

bool is_openable_address(std::string_view address) {
  if (address.empty() || std::ranges::any_of(address, blank_or_control)) return false;
  for (const std::string_view scheme :
       {std::string_view("https://"), std::string_view("http://")}) {
    if (has_prefix_ignoring_case(address, scheme)) return has_host(address.substr(scheme.size()));
  }
  constexpr std::string_view kMailto = "mailto:";
  return has_prefix_ignoring_case(address, kMailto) && address.size() > kMailto.size();
}

}  // namespace ombrelin::os
