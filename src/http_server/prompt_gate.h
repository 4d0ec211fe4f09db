// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ombrelin::http {

// Caps the prompts that peers make wait for the local user: one at a time per peer address and
// a few in all, so no host can flood the user with questions or hold many workers waiting.
class PromptGate {
 public:
  explicit PromptGate(std::size_t max_pending) : max_pending_(max_pending) {}
  PromptGate(const PromptGate&) = delete;
  PromptGate& operator=(const PromptGate&) = delete;

  // A pending prompt's place, given back when it goes.
  class Claim {
   public:
    Claim(PromptGate& gate, std::string address) : gate_(&gate), address_(std::move(address)) {}
    Claim(Claim&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), address_(std::move(other.address_)) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
      if (gate_ != nullptr) gate_->release(address_);
    }

   private:
    PromptGate* gate_;
    std::string address_;
  };

  // A place for a prompt from `address`; nothing when that address already has one waiting or
  // the gate is full.
  std::optional<Claim> claim(std::string_view address) {
    std::lock_guard lock(mutex_);
    if (pending_.size() >= max_pending_ || pending_.contains(address)) return std::nullopt;
    pending_.emplace(address);
    return std::optional<Claim>(std::in_place, *this, std::string(address));
  }

 private:
  void release(const std::string& address) {
    std::lock_guard lock(mutex_);
    pending_.erase(address);
  }

  std::mutex mutex_;
  std::set<std::string, std::less<>> pending_;
  std::size_t max_pending_;
};

}  // namespace ombrelin::http
