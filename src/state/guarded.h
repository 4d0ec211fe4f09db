// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "state/result.h"

namespace ombrelin {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A held lock on a guarded value. When an exception leaves the section that holds it, the guard
// becomes poisoned: every later holder is told that another task failed inside.
template <class T, class Lock>
class LockedRef {
 public:
  LockedRef(T& value, Lock lock, std::atomic<bool>& poisoned)
      : value_(&value), lock_(std::move(lock)), poisoned_(&poisoned) {}
  LockedRef(LockedRef&& other) noexcept
      : value_(other.value_),
        lock_(std::move(other.lock_)),
        poisoned_(std::exchange(other.poisoned_, nullptr)),
        exceptions_at_entry_(other.exceptions_at_entry_) {}
  LockedRef& operator=(LockedRef&&) = delete;
  LockedRef(const LockedRef&) = delete;
  LockedRef& operator=(const LockedRef&) = delete;
  ~LockedRef() {
    if (poisoned_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
      poisoned_->store(true);
    }
  }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_;
  Lock lock_;
  std::atomic<bool>* poisoned_;
  int exceptions_at_entry_ = std::uncaught_exceptions();
};

namespace detail {

template <class R>
struct WrapResult {
  using type = Result<R>;
};
template <class R>
struct WrapResult<Result<R>> {
  using type = Result<R>;
};

// Runs f on the locked value; a Result that f returns is passed on as it stands.
template <class Locked, class F>
auto call_locked(Result<Locked> locked, F&& f) {
  using R = std::invoke_result_t<F, decltype(**locked)>;
  using Out = typename WrapResult<R>::type;
  if (!locked) return Out(locked.failure());
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(f)(**locked);
    return Out();
  } else {
    return Out(std::forward<F>(f)(**locked));
  }
}

}  // namespace detail

// A value behind a mutex that becomes poisoned when a task fails while holding it.
template <class T>
class Guarded {
 public:
  using Locked = LockedRef<T, std::unique_lock<std::mutex>>;

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Result<Locked> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return fail(std::string(kPoisonedLock));
    return Locked(value_, std::move(lock), poisoned_);
  }

  // lock() and f(value) in one step: Result of f's value, or the poisoned-lock failure.
  template <class F>
  auto with(F&& f) {
    return detail::call_locked(lock(), std::forward<F>(f));
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// A value behind a read-write lock: readers share it, a failing writer poisons it.
template <class T>
class SharedGuarded {
 public:
  using ReadLocked = LockedRef<const T, std::shared_lock<std::shared_mutex>>;
  using WriteLocked = LockedRef<T, std::unique_lock<std::shared_mutex>>;

  template <class... Args>
  explicit SharedGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Result<ReadLocked> read() {
    std::shared_lock lock(mutex_);
    if (poisoned_) return fail(std::string(kPoisonedLock));
    return ReadLocked(value_, std::move(lock), poisoned_);
  }

  Result<WriteLocked> write() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return fail(std::string(kPoisonedLock));
    return WriteLocked(value_, std::move(lock), poisoned_);
  }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace ombrelin
