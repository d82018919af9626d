#pragma once
// kardo::lazy::Lazy<T> — a process-wide value created on first use by its init
// function, at most once, under a spin flag. The created value is never freed: it lives
// until the process ends, so no destructor runs at exit and late users stay safe.
// Declare globals as `inline constinit Lazy<T> NAME{&init};`.

#include <atomic>

#include "kardo/fatal.hpp"

namespace kardo::lazy {

template <class T>
class Lazy {
 public:
  constexpr explicit Lazy(T (*init)()) : init_(init) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  // Reference to the value, creating it on first use. Thread-safe.
  T& get() {
    if (T* v = value_.load(std::memory_order_acquire)) return *v;
    bool expected = false;
    while (!init_lock_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
      expected = false;
    }
    T* v = value_.load(std::memory_order_acquire);
    if (v == nullptr) {
      v = new T(init_());
      if (value_.exchange(v, std::memory_order_acq_rel) != nullptr) {
        fatal("assertion failed: old.is_null()");
      }
    }
    if (!init_lock_.exchange(false, std::memory_order_release)) fatal("assertion failed: unlock");
    return *v;
  }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  bool is_created() const { return value_.load(std::memory_order_acquire) != nullptr; }

 private:
  T (*init_)();
  std::atomic<T*> value_{nullptr};
  std::atomic<bool> init_lock_{false};
};

}  // namespace kardo::lazy
