// SPDX-License-Identifier: MIT
#include "http_server/share/share_limits.h"

#include <algorithm>

namespace ombrelin::http {

// Callers hold the lock. Events are appended as they are admitted, so the oldest stand in front
// and the loop stops at the first still in the window. With a 60000 ms window, an event at 1000 is
// dropped from 61000 on.
void AddressRateLimit::forget_old(std::int64_t now) {
  for (auto it = events_.begin(); it != events_.end();) {
    auto& events = it->second;
    while (!events.empty() && now - events.front().at >= window_ms_)
      events.pop_front();
    it = events.empty() ? events_.erase(it) : std::next(it);
  }
}

// Reads back() of each deque, so no address may be left with an empty one; forget_old and release
// erase such entries.
void AddressRateLimit::forget_stalest_address() {
  const auto stalest = std::ranges::min_element(
      events_, {}, [](const auto& entry) { return entry.second.back().at; });
  if (stalest != events_.end()) events_.erase(stalest);
}

bool AddressRateLimit::admit(std::string_view address, std::string_view key, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  forget_old(now);
  auto found = events_.find(address);
  if (found == events_.end()) {
    // Refuses before an entry is made, which would otherwise stay behind empty.
    if (limit_ == 0) return false;
    if (events_.size() >= max_addresses_) forget_stalest_address();
    found = events_.emplace(std::string(address), std::deque<Event>()).first;
  }
  auto& events = found->second;
  // Tested before the limit, so a repeated key passes even when the address is full; its first
  // time stands.
  if (std::ranges::find(events, key, &Event::key) != events.end()) return true;
  if (events.size() >= limit_) return false;
  events.push_back({now, std::string(key)});
  return true;
}

void AddressRateLimit::release(std::string_view address, std::string_view key) {
  const std::lock_guard lock(mutex_);
  const auto found = events_.find(address);
  if (found == events_.end()) return;
  std::erase_if(found->second, [&](const Event& event) { return event.key == key; });
  if (found->second.empty()) events_.erase(found);
}

void ExpiredIds::remember(std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  for (std::string& id : ids) {
    if (ids_.contains(id)) continue;
    order_.push_back(id);
    ids_.insert(std::move(id));
    // Evicts in order of arrival: with capacity 2, remembering a, b, c keeps b and c.
    if (order_.size() > capacity_) {
      ids_.erase(order_.front());
      order_.pop_front();
    }
  }
}

bool ExpiredIds::contains(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

}  // namespace ombrelin::http
