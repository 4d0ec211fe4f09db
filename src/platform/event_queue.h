// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "state/json.h"

namespace ombrelin::platform {

struct ShellEvent {
  std::string name;
  Json payload;
  std::string target = {};  // the one window it is for; empty for every window
};

// The events waiting for one connected client. A client that falls `capacity` events behind is
// cut off (the queue closes) rather than letting the program's memory grow without bound.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the queue is closed, now or because it was full.
  bool push(ShellEvent event) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (events_.size() >= capacity_) {
      closed_ = true;
      ready_.notify_all();
      return false;
    }
    events_.push_back(std::move(event));
    ready_.notify_all();
    return true;
  }

  // The next event; nothing after `timeout` or once the queue is closed and drained.
  std::optional<ShellEvent> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !events_.empty() || closed_; });
    if (events_.empty()) return std::nullopt;
    ShellEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ShellEvent> events_;
  bool closed_ = false;
};

}  // namespace ombrelin::platform
