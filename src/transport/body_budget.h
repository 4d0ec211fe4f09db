// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ombrelin::transport {

// The bytes of request bodies that may be held in memory at once. Every server of the process
// shares one budget, so no number of connections and sources can make it hold more; a body that
// does not fit is refused. Each share is held for a source address, which may be kept below the
// whole budget, so that one host cannot take all of it.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The process's budget.
  static BodyBudget& process();

  // A share of the budget for one address, given back when it goes.
  class Reservation {
   public:
    Reservation(BodyBudget& budget, std::string address, std::size_t bytes,
                std::size_t address_cap)
        : budget_(&budget), address_(std::move(address)), bytes_(bytes), address_cap_(address_cap) {}
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)),
          address_(std::move(other.address_)),
          bytes_(other.bytes_),
          address_cap_(other.address_cap_) {}
    Reservation& operator=(Reservation&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        address_ = std::move(other.address_);
        bytes_ = other.bytes_;
        address_cap_ = other.address_cap_;
      }
      return *this;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }

    // Makes the share `bytes` in all; false, and the share unchanged, when the budget or the
    // address's part of it cannot hold that much now. A smaller figure keeps the share as it is.
    bool grow_to(std::size_t bytes);
    std::size_t bytes() const { return bytes_; }

   private:
    void release() {
      if (budget_ != nullptr) budget_->give_back(address_, bytes_);
      budget_ = nullptr;
    }
    BodyBudget* budget_;
    std::string address_;
    std::size_t bytes_;
    std::size_t address_cap_;
  };

  // Room for a body of `bytes` from `address`, which holds at most `address_cap` bytes of the
  // budget in all; nothing when that cannot be had now.
  std::optional<Reservation> reserve(std::string_view address, std::size_t bytes,
                                     std::size_t address_cap = SIZE_MAX);
  std::size_t in_use() const;
  std::size_t in_use_by(std::string_view address) const;

 private:
  bool take(const std::string& address, std::size_t bytes, std::size_t address_cap);
  void give_back(const std::string& address, std::size_t bytes);

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::size_t used_ = 0;
  std::map<std::string, std::size_t, std::less<>> used_by_;  // addresses that hold a share
};

// Bodies smaller than this are not counted: the connection slots already bound them.
inline constexpr std::size_t kCountedBodyBytes = 64 * 1024;
// What the process holds of large bodies at most.
inline constexpr std::size_t kProcessBodyBudget = 256 * 1024 * 1024;
// What one address may hold of it on the peer service: a sender's four chunks in flight many
// times over, and never the whole.
inline constexpr std::size_t kBodyBudgetPerAddress = kProcessBodyBudget / 2;

}  // namespace ombrelin::transport
