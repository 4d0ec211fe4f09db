// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace ombrelin::transport {

// The bytes of request bodies that may be held in memory at once. Every server of the process
// shares one budget, so no number of connections and sources can make it hold more; a body that
// does not fit is refused before it is read.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The process's budget.
  static BodyBudget& process();

  // A share of the budget, given back when it goes.
  class Reservation {
   public:
    Reservation(BodyBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Reservation& operator=(Reservation&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
      }
      return *this;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }

   private:
    void release() {
      if (budget_ != nullptr) budget_->give_back(bytes_);
      budget_ = nullptr;
    }
    BodyBudget* budget_;
    std::size_t bytes_;
  };

  // Room for a body of `bytes`; nothing when the budget cannot hold it now.
  std::optional<Reservation> reserve(std::size_t bytes);
  std::size_t in_use() const;

 private:
  void give_back(std::size_t bytes);

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::size_t used_ = 0;
};

// Bodies smaller than this are not counted: the connection slots already bound them.
inline constexpr std::size_t kCountedBodyBytes = 64 * 1024;
// What the process holds of large bodies at most.
inline constexpr std::size_t kProcessBodyBudget = 256 * 1024 * 1024;

}  // namespace ombrelin::transport
