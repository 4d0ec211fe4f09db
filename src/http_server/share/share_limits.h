// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ombrelin::http {

// Counts what each source address did within a sliding window: at most `limit` distinct keys per
// address in `window_ms`. A key seen again within the window is not counted twice. At most
// `max_addresses` addresses are tracked; when that many are busy, a new one counts as limited.
class AddressRateLimit {
 public:
  AddressRateLimit(std::size_t limit, std::int64_t window_ms, std::size_t max_addresses = 4096)
      : limit_(limit), window_ms_(window_ms), max_addresses_(max_addresses) {}

  // Whether the address has used up its allowance for a new key; a key it already used counts
  // as before.
  bool limited(std::string_view address, std::string_view key, std::int64_t now);
  // Counts the key for the address.
  void record(std::string_view address, std::string_view key, std::int64_t now);

 private:
  struct Event {
    std::int64_t at;
    std::string key;
  };
  void forget_old(std::int64_t now);

  std::mutex mutex_;
  const std::size_t limit_;
  const std::int64_t window_ms_;
  const std::size_t max_addresses_;
  std::map<std::string, std::deque<Event>, std::less<>> events_;
};

// The limits of the share endpoints, one set per service.
struct ShareLimits {
  // Look-ups of codes that find no share: 10 different wrong codes a minute, then refusal.
  AddressRateLimit failed_lookups{10, 60'000};
  // Download tokens and approval requests handed out.
  AddressRateLimit grants{60, 300'000};
};

}  // namespace ombrelin::http
