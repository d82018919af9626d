#pragma once
// The tree layer's process-wide read/write protector. Readers normally cost one atomic
// add and one subtract on `readers`; once a writer (a transaction) has set bit 31 the
// process stays in lock mode and readers take `lock` in shared mode instead.
// This module provides the record, its read side and its write side.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "kardo/lazy.hpp"

namespace kardo::concurrency_control {

inline constexpr std::uint64_t kWriterBit = 0x8000'0000;

// The reader-writer lock of lock mode: blocking, with shared and exclusive modes. Each
// thread counts its shared holds in a slot of its own cache line, so readers on many
// threads do not contend on one word; a writer raises its flag and waits until every
// slot has drained. Readers that meet the flag sleep until the writer leaves. A thread
// that already holds the lock shared may take it shared again even while a writer
// waits (as the reader-preferring lock it replaces allowed). Writers take turns.
class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();
  // Exclusive without waiting: false while any shared or exclusive hold exists.
  bool try_lock();

  static constexpr std::size_t kSlots = 64;

 private:
  struct alignas(64) Slot {
    std::atomic<std::int64_t> holds{0};
  };
  bool drained() const;
  Slot slots_[kSlots];
  std::atomic<bool> writer_{false};
  std::mutex writers_;        // one writer at a time
  std::mutex sleep_mu_;       // readers that met a writer sleep on `leave_`
  std::condition_variable leave_;
};

struct ConcurrencyControl {
  std::atomic<std::uint64_t> readers{0};  // bits 0-30: lock-free readers; bit 31: writer mode
  RwLock lock;
  std::atomic<bool> upgraded{false};
};

ConcurrencyControl init_cc();
// The record is created on first use and never destroyed.
inline constinit lazy::Lazy<ConcurrencyControl> CONCURRENCY_CONTROL{&init_cc};

// Guard returned by `read`; releases what it holds when destroyed. Move-only.
class Protector {
 public:
  enum class Kind : std::uint8_t { Exclusive, Shared, LockFree, Released };
  Protector(Protector&& other) noexcept : kind_(other.kind_) { other.kind_ = Kind::Released; }
  Protector& operator=(Protector&&) = delete;
  Protector(const Protector&) = delete;
  ~Protector();
  Kind kind() const { return kind_; }

 private:
  friend Protector read();
  friend Protector write();
  friend std::optional<Protector> try_write();
  explicit Protector(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// Shared protection for one tree operation; never fails. A holder must not take
// another protector.
[[nodiscard]] Protector read();

// Exclusive protection (batches, transactions, checksums). The first call switches the
// whole process into lock mode for good: it waits until no lock-free reader is left.
// A holder of any protector must not call it (a lock-free holder would wait for itself).
[[nodiscard]] Protector write();

// `write` when the lock is free at once; none while another thread holds the lock in
// either mode (the caller may do other work and then call `write`). Like `write`, the
// first call switches the process into lock mode, waiting for lock-free readers.
[[nodiscard]] std::optional<Protector> try_write();

}  // namespace kardo::concurrency_control
