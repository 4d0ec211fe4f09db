// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrelin::transport {

struct SlotLimits {
  std::size_t total = 256;
  std::size_t per_address = 32;
};

// One open connection as the slot policy sees it.
struct SlotView {
  std::uint64_t id = 0;
  std::string address;
  std::chrono::steady_clock::time_point last_progress;
  // Still reading its request: may be closed to make room. A request being answered is never cut.
  bool sheddable = true;
};

struct Admission {
  bool admitted = false;
  // The connection to close so that the new one fits.
  std::optional<std::uint64_t> shed;
};

// Whether a new connection from `address` gets a slot. No address holds more than
// `per_address`; while slots are free everyone else gets one. When all are taken, an address
// that holds fewer than the busiest one minus one still gets in: of the connections of the
// busiest addresses, the one that has gone longest without progress makes room.
Admission admit_connection(std::span<const SlotView> open, std::string_view address,
                           const SlotLimits& limits);

// The address as the gates and the slots compare it: an IPv4-mapped IPv6 text loses "::ffff:".
std::string_view plain_address(std::string_view address);

}  // namespace ombrelin::transport
