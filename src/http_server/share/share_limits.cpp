// SPDX-License-Identifier: MIT
#include "http_server/share/share_limits.h"

#include <algorithm>

namespace ombrelin::http {

void AddressRateLimit::forget_old(std::int64_t now) {
  for (auto it = events_.begin(); it != events_.end();) {
    auto& events = it->second;
    while (!events.empty() && now - events.front().at >= window_ms_)
      events.pop_front();
    it = events.empty() ? events_.erase(it) : std::next(it);
  }
}

bool AddressRateLimit::limited(std::string_view address, std::string_view key, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  forget_old(now);
  const auto found = events_.find(address);
  if (found == events_.end()) return events_.size() >= max_addresses_;
  const auto& events = found->second;
  return events.size() >= limit_ && std::ranges::find(events, key, &Event::key) == events.end();
}

void AddressRateLimit::record(std::string_view address, std::string_view key, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  forget_old(now);
  auto found = events_.find(address);
  if (found == events_.end()) {
    if (events_.size() >= max_addresses_) return;
    found = events_.emplace(std::string(address), std::deque<Event>()).first;
  }
  auto& events = found->second;
  if (std::ranges::find(events, key, &Event::key) != events.end()) return;
  // Beyond the limit nothing more needs remembering: the address is refused until the oldest
  // event leaves the window.
  if (events.size() >= limit_) return;
  events.push_back({now, std::string(key)});
}

}  // namespace ombrelin::http
