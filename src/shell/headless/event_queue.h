// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "state/json.h"

namespace ombrelin::shell {

struct ShellEvent {
  std::string name;
  Json payload;
  std::string target = {};  // the one window it is for; empty for every window
};

// The events waiting for one connected client. A client that falls `capacity` events or
// `max_bytes` of event text behind is cut off (the queue closes) rather than letting the
// program's memory grow without bound.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity, std::size_t max_bytes = 4 * 1024 * 1024)
      : capacity_(capacity), max_bytes_(max_bytes) {}

  // False when the queue is closed, now or because it was full.
  bool push(ShellEvent event) {
    const std::size_t bytes = event_bytes(event);
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (events_.size() >= capacity_ || bytes > max_bytes_ - std::min(bytes_, max_bytes_)) {
      closed_ = true;
      ready_.notify_all();
      return false;
    }
    bytes_ += bytes;
    events_.push_back({std::move(event), bytes});
    ready_.notify_all();
    return true;
  }

  // The next event; nothing after `timeout` or once the queue is closed and drained.
  std::optional<ShellEvent> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !events_.empty() || closed_; });
    if (events_.empty()) return std::nullopt;
    Queued queued = std::move(events_.front());
    events_.pop_front();
    bytes_ -= queued.bytes;
    return std::move(queued.event);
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
  struct Queued {
    ShellEvent event;
    std::size_t bytes;
  };

  // What the event will take as text, counted once per client as it is queued.
  static std::size_t event_bytes(const ShellEvent& event) {
    return event.name.size() + to_json_text(event.payload).size();
  }

  const std::size_t capacity_;
  const std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Queued> events_;
  bool closed_ = false;
};

}  // namespace ombrelin::shell
