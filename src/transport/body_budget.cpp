// SPDX-License-Identifier: MIT
#include "transport/body_budget.h"

#include <algorithm>

namespace ombrelin::transport {

// Books request body bytes against a total capacity and a cap per address. Both reserve and
// grow_to go through take, which checks and books under one lock, so two threads cannot both get
// the last room. A Reservation returns its bytes through give_back when it is destroyed or
// overwritten, and the budget it points to must outlive it.
BodyBudget& BodyBudget::process() {
  static BodyBudget budget(kProcessBodyBudget);
  return budget;
}

std::optional<BodyBudget::Reservation> BodyBudget::reserve(std::string_view address,
                                                           std::size_t bytes,
                                                           std::size_t address_cap) {
  std::string key(address);
  if (!take(key, bytes, address_cap)) return std::nullopt;
  return std::optional<Reservation>(std::in_place, *this, std::move(key), bytes, address_cap);
}

bool BodyBudget::Reservation::grow_to(std::size_t bytes) {
  // A moved-from reservation has no budget left to grow in.
  if (budget_ == nullptr) return false;
  if (bytes <= bytes_) return true;
  // Only the difference is booked: growing from 100 to 250 asks for 150.
  if (!budget_->take(address_, bytes - bytes_, address_cap_)) return false;
  bytes_ = bytes;
  return true;
}

std::size_t BodyBudget::in_use() const {
  const std::lock_guard lock(mutex_);
  return used_;
}

std::size_t BodyBudget::in_use_by(std::string_view address) const {
  const std::lock_guard lock(mutex_);
  const auto it = used_by_.find(address);
  return it == used_by_.end() ? 0 : it->second;
}

bool BodyBudget::take(const std::string& address, std::size_t bytes, std::size_t address_cap) {
  const std::lock_guard lock(mutex_);
  const auto it = used_by_.find(address);
  const std::size_t held = it == used_by_.end() ? 0 : it->second;
  // Comparing with what is left avoids a sum that could overflow: with capacity 100 and 70 used,
  // 40 is refused because only 30 remain. The cap comes with each call, so an address may already
  // hold more than it; testing that first keeps the last subtraction from wrapping.
  if (bytes > capacity_ - used_ || held > address_cap || bytes > address_cap - held) return false;
  used_ += bytes;
  // An empty reservation adds no entry, so the map lists only addresses that hold bytes.
  if (bytes > 0) used_by_[address] = held + bytes;
  return true;
}

void BodyBudget::give_back(const std::string& address, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  used_ -= bytes;
  const auto it = used_by_.find(address);
  if (it == used_by_.end()) return;
  it->second -= std::min(it->second, bytes);
  // Dropping empty entries keeps the map from growing with every address ever seen.
  if (it->second == 0) used_by_.erase(it);
}

}  // namespace ombrelin::transport
