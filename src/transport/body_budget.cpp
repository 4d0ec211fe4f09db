// SPDX-License-Identifier: MIT
#include "transport/body_budget.h"

namespace ombrelin::transport {

BodyBudget& BodyBudget::process() {
  static BodyBudget budget(kProcessBodyBudget);
  return budget;
}

std::optional<BodyBudget::Reservation> BodyBudget::reserve(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (bytes > capacity_ - used_) return std::nullopt;
  used_ += bytes;
  return std::optional<Reservation>(std::in_place, *this, bytes);
}

std::size_t BodyBudget::in_use() const {
  const std::lock_guard lock(mutex_);
  return used_;
}

void BodyBudget::give_back(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  used_ -= bytes;
}

}  // namespace ombrelin::transport
