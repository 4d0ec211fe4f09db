// SPDX-License-Identifier: MIT
// Datagrams from any host of the LAN, as the discovery responder and a scan read them. The input is
// a run of datagrams, each led by one byte naming its source among a few addresses: replies are
// kept only within their caps per source and in all, never under the own id, always with the
// address they came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "discovery/lan_scan.h"
#include "discovery/udp_discovery.h"

namespace {

using ombrelin::discovery::UdpReplies;

constexpr std::string_view kOwnId = "own-device";
constexpr std::string_view kSeparator = "\n--\n";

std::string source_of(std::uint8_t byte) { return "10.231.1." + std::to_string(2 + byte % 6); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  UdpReplies replies;
  while (!rest.empty()) {
    const std::string source = source_of(static_cast<std::uint8_t>(rest.front()));
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(kSeparator), rest.size());
    const std::string_view datagram = rest.substr(0, end);
    rest.remove_prefix(std::min(end + kSeparator.size(), rest.size()));

    (void)ombrelin::discovery::is_discover_request(datagram);
    (void)ombrelin::discovery::datagram_text(datagram);
    if (auto item = ombrelin::discovery::item_from_udp_reply(datagram, source, kOwnId)) {
      if (item->value("ip", "") != source) std::abort();
    }
    replies.take(datagram, source, kOwnId);
  }

  std::map<std::string, std::size_t> per_source;
  const auto items = replies.items();
  if (items.size() > UdpReplies::kInAll) std::abort();
  for (const auto& item : items) {
    if (++per_source[item.value("ip", "")] > UdpReplies::kPerSource) std::abort();
    if (item.contains("id") && item["id"] == kOwnId) std::abort();
  }
  return 0;
}
