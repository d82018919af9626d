#pragma once
// Try-only lock around a value: a thread that finds it held never waits and does other
// work instead. Each eviction shard is protected by one.

#include <atomic>
#include <optional>
#include <utility>

#include "kardo/fatal.hpp"

namespace kardo::fastlock {

template <class T>
class FastLock;

// Exclusive access to the value while it lives; dropping it releases the lock.
template <class T>
class FastLockGuard {
 public:
  FastLockGuard(FastLockGuard&& other) noexcept : mu_(std::exchange(other.mu_, nullptr)) {}
  FastLockGuard& operator=(FastLockGuard&&) = delete;
  FastLockGuard(const FastLockGuard&) = delete;
  FastLockGuard& operator=(const FastLockGuard&) = delete;
  ~FastLockGuard() {
    if (mu_ != nullptr) mu_->unlock();
  }
  T& operator*() const { return mu_->value_; }
  T* operator->() const { return &mu_->value_; }

 private:
  friend class FastLock<T>;
  explicit FastLockGuard(FastLock<T>* mu) : mu_(mu) {}
  FastLock<T>* mu_;
};

template <class T>
class FastLock {
 public:
  explicit FastLock(T value) : value_(std::move(value)) {}
  FastLock(const FastLock&) = delete;
  FastLock& operator=(const FastLock&) = delete;

  // The guard when the lock was free; none at once when another thread holds it.
  std::optional<FastLockGuard<T>> try_lock() {
    bool expected = false;
    if (!locked_.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      return std::nullopt;
    }
    return FastLockGuard<T>(this);
  }

 private:
  friend class FastLockGuard<T>;
  void unlock() {
    if (!locked_.exchange(false, std::memory_order_release)) {
      fatal("assertion failed: self.mu.lock.swap(false, Release)");
    }
  }
  std::atomic<bool> locked_{false};
  T value_;
};

}  // namespace kardo::fastlock
