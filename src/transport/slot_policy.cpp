// SPDX-License-Identifier: MIT
#include "transport/slot_policy.h"

#include <algorithm>
#include <map>

#include "state/text.h"

namespace ombrelin::transport {

std::string_view plain_address(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.size() > kMapped.size() &&
      ascii_lower(address.substr(0, kMapped.size())) == kMapped &&
      address.find('.') != std::string_view::npos) {
    address.remove_prefix(kMapped.size());
  }
  return address;
}

Admission admit_connection(std::span<const SlotView> open, std::string_view address,
                           const SlotLimits& limits) {
  std::map<std::string_view, std::size_t> held;
  for (const SlotView& slot : open)
    ++held[slot.address];
  const std::size_t mine = held.contains(address) ? held[address] : 0;
  if (mine >= limits.per_address) return {};
  if (open.size() < limits.total) return {.admitted = true, .shed = std::nullopt};

  // The most connections any address holds that has one which may be closed.
  std::size_t busiest = 0;
  for (const SlotView& slot : open)
    if (slot.sheddable) busiest = std::max(busiest, held[slot.address]);
  if (busiest <= mine + 1) return {};
  // Of the addresses holding that many, the connection that has waited longest for progress.
  const SlotView* idlest = nullptr;
  for (const SlotView& slot : open) {
    if (slot.sheddable && held[slot.address] == busiest &&
        (idlest == nullptr || slot.last_progress < idlest->last_progress)) {
      idlest = &slot;
    }
  }
  if (idlest == nullptr) return {};
  return {.admitted = true, .shed = idlest->id};
}

}  // namespace ombrelin::transport
