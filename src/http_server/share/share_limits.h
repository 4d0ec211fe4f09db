// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelin::http {

// Counts what each source address did within a sliding window: at most `limit` distinct keys per
// address in `window_ms`. A key seen again within the window is not counted twice. A try is
// counted when it is admitted, in the same hold of the lock as the test, so the limit holds
// however many tries arrive at once. At most `max_addresses` addresses are tracked; a full table
// forgets the address whose last try is the oldest, never refusing an address for being new.
class AddressRateLimit {
 public:
  AddressRateLimit(std::size_t limit, std::int64_t window_ms, std::size_t max_addresses = 4096)
      : limit_(limit), window_ms_(window_ms), max_addresses_(max_addresses) {}

  // Whether the address may try the key, counting it when it may; a key it already used is
  // admitted again without counting.
  bool admit(std::string_view address, std::string_view key, std::int64_t now);
  // Takes back the count of a key that turned out not to matter (a right code, a request
  // answered with something handed out before).
  void release(std::string_view address, std::string_view key);

 private:
  struct Event {
    std::int64_t at;
    std::string key;
  };
  void forget_old(std::int64_t now);
  void forget_stalest_address();

  std::mutex mutex_;
  const std::size_t limit_;
  const std::int64_t window_ms_;
  const std::size_t max_addresses_;
  std::map<std::string, std::deque<Event>, std::less<>> events_;
};

// The ids of things that expired and were swept away, so that a late visitor is still told they
// expired rather than that they never were. Only the newest `capacity` ids are kept.
class ExpiredIds {
 public:
  explicit ExpiredIds(std::size_t capacity = 4096) : capacity_(capacity) {}

  void remember(std::vector<std::string> ids);
  bool contains(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<std::string> order_;
  std::set<std::string, std::less<>> ids_;
};

// The limits of the share endpoints, one set per service, and what they swept away.
struct ShareLimits {
  // Look-ups of codes that find no share: 10 different wrong codes a minute, then refusal.
  AddressRateLimit failed_lookups{10, 60'000};
  // Download tokens and approval requests handed out.
  AddressRateLimit grants{60, 300'000};
  // Download tokens and approval requests purged after their expiry.
  ExpiredIds expired_tokens;
  ExpiredIds expired_approvals;
};

}  // namespace ombrelin::http
