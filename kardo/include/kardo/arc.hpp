#pragma once
// The engine's shared pointer: one heap block holding a single atomic strong count
// followed by the value (no weak count). Handles are cloned and released on any thread;
// the release that takes the count to zero destroys the value and frees the block.
//
//   Arc<T>     handle to a sized value (one pointer)
//   ArcBytes   handle to a shared byte string (block pointer + length); the block is the
//              count followed directly by the bytes, 8 + length rounded up to 8.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "kardo/fatal.hpp"

namespace kardo::arc {

template <class T>
struct ArcInner {
  std::atomic<std::uint64_t> count;
  T value;
  template <class... A>
  explicit ArcInner(A&&... args) : count(1), value(std::forward<A>(args)...) {}
};

namespace detail {
inline void increment(std::atomic<std::uint64_t>& count) {
  // Wrapping to 0 would let a later release free a live block: abort at once.
  if (count.fetch_add(1, std::memory_order_relaxed) == UINT64_MAX) std::abort();
}
// True when this release was the last one; the caller then destroys the block.
inline bool release(std::atomic<std::uint64_t>& count) {
  if (count.fetch_sub(1, std::memory_order_release) != 1) return false;
  // Acquire load rather than a fence: same ordering, and visible to ThreadSanitizer.
  (void)count.load(std::memory_order_acquire);
  return true;
}
}  // namespace detail

template <class T>
class Arc {
 public:
  // New block with count 1 holding a value built from `args`.
  template <class... A>
  static Arc make(A&&... args) {
    return Arc(new ArcInner<T>(std::forward<A>(args)...));
  }
  // Rebuilds a handle given up earlier as a bare value pointer (see `into_raw`).
  static Arc from_raw(T* value) {
    // The value sits at the first offset after the count that meets its alignment.
    constexpr std::size_t offset = alignof(T) > 8 ? alignof(T) : 8;
    auto* inner = reinterpret_cast<ArcInner<T>*>(reinterpret_cast<char*>(value) - offset);
    return Arc(inner);
  }

  Arc() : Arc(new ArcInner<T>()) {}  // the value's default
  Arc(const Arc& other) : inner_(other.inner_) { detail::increment(inner_->count); }
  Arc(Arc&& other) noexcept : inner_(std::exchange(other.inner_, nullptr)) {}
  Arc& operator=(Arc other) noexcept {
    std::swap(inner_, other.inner_);
    return *this;
  }
  ~Arc() { reset(); }

  // Gives up this handle's unit without releasing it; `from_raw` takes it back.
  T* into_raw() && { return &std::exchange(inner_, nullptr)->value; }

  T& operator*() const { return inner_->value; }
  T* operator->() const { return &inner_->value; }
  T* get() const { return &inner_->value; }

  std::uint64_t strong_count() const { return inner_->count.load(std::memory_order_acquire); }
  bool ptr_eq(const Arc& other) const { return inner_ == other.inner_; }

  // Mutable access only while this is the only handle.
  T* get_mut() { return strong_count() == 1 ? &inner_->value : nullptr; }

  // Copy-on-write: a shared value is cloned into a private block first.
  T& make_mut() {
    if (strong_count() != 1) {
      Arc fresh = make(inner_->value);
      *this = std::move(fresh);
      if (strong_count() != 1) fatal("assertion failed: left == right (make_mut count)");
    }
    return inner_->value;
  }

 private:
  explicit Arc(ArcInner<T>* inner) : inner_(inner) {}
  void reset() {
    if (inner_ != nullptr && detail::release(inner_->count)) delete inner_;
    inner_ = nullptr;
  }
  ArcInner<T>* inner_;
};

// Shared immutable byte buffer. Block layout: 8-byte count, then the bytes.
class ArcBytes {
 public:
  // New block with count 1 holding a copy of `bytes`.
  static ArcBytes copy_from_slice(std::span<const std::uint8_t> bytes);
  // New zero-filled block of `len` bytes, count 1 (callers fill it before sharing).
  static ArcBytes zeroed(std::size_t len);
  // The same without clearing the bytes: the caller overwrites all of them before any
  // is read or shared.
  static ArcBytes for_overwrite(std::size_t len);
  // Rebuilds a handle from its two parts without touching the count.
  static ArcBytes fatten(void* block, std::size_t len);
  // Adds `n` shares of `block` in one step (a list copying many windows of one block).
  static void add_shares(void* block, std::uint64_t n) {
    auto& c = *static_cast<std::atomic<std::uint64_t>*>(block);
    if (c.fetch_add(n, std::memory_order_relaxed) > UINT64_MAX - n) std::abort();
  }
  // Gives back `n` shares of `block` in one step, freeing it when they were the last.
  static void drop_shares(void* block, std::uint64_t n);
  // Block size for a string of `len` bytes: 8 + len rounded up to a multiple of 8.
  static std::size_t block_size(std::size_t len) { return (len + 15) & ~std::size_t{7}; }

  ArcBytes(const ArcBytes& other) : block_(other.block_), len_(other.len_) {
    detail::increment(count());
  }
  ArcBytes(ArcBytes&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), len_(std::exchange(other.len_, 0)) {}
  ArcBytes& operator=(ArcBytes other) noexcept {
    std::swap(block_, other.block_);
    std::swap(len_, other.len_);
    return *this;
  }
  ~ArcBytes() { reset(); }

  // Gives up the unit: the caller keeps (block, len) and later calls `fatten`.
  void* into_raw() && {
    len_ = 0;
    return std::exchange(block_, nullptr);
  }

  std::uint8_t* data() const { return static_cast<std::uint8_t*>(block_) + 8; }
  std::size_t size() const { return len_; }
  std::span<const std::uint8_t> bytes() const { return {data(), len_}; }
  std::uint64_t strong_count() const { return count().load(std::memory_order_acquire); }

 private:
  ArcBytes(void* block, std::size_t len) : block_(block), len_(len) {}
  std::atomic<std::uint64_t>& count() const {
    return *static_cast<std::atomic<std::uint64_t>*>(block_);
  }
  void reset();
  void* block_;
  std::size_t len_;
};

}  // namespace kardo::arc
