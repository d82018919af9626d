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

// The reader-writer lock of lock mode: blocking, with shared, group and exclusive modes.
// Each thread counts its shared holds in a slot of its own cache line, so readers on
// many threads do not contend on one word; a writer (group or exclusive) raises a flag
// and waits until every slot has drained. Readers that meet the flag sleep until the
// writers leave. A thread that already holds the lock shared may take it shared again
// even while a writer waits (as the reader-preferring lock it replaces allowed).
// Group holders share the lock with each other but with no reader: several batches
// apply at once while no reader looks. Fairness: once a reader sleeps, no further group
// holder joins the running group (the readers get in when it has left), a group admits
// at most `kGroupJoins` holders before it must empty, and a waiting exclusive holder
// goes before new groups. Exclusive holders take turns.
class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();
  // Exclusive without waiting: false while any shared, group or exclusive hold exists.
  bool try_lock();
  void lock_group();
  void unlock_group();
  // Group without waiting: false while readers hold or wait for the lock, an exclusive
  // holder holds or waits, or the running group admits no one more.
  bool try_lock_group();
  // Readers asleep for the writers to leave; exclusive holders waiting (tests).
  std::uint32_t readers_waiting() const;
  std::uint32_t exclusive_waiting() const;

  static constexpr std::size_t kSlots = 64;
  // Holders a group admits before it must empty. Waiting readers and exclusive holders
  // stop the joins anyway; this bounds how long the batches' shared log window stays
  // open when nothing waits (it is sealed when the group empties). Large, since each
  // emptying waits for the slowest holder: at 64, eight threads of batches stalled on
  // every emptying on a loaded machine.
  static constexpr std::uint32_t kGroupJoins = 512;

 private:
  enum class Mode : std::uint8_t { None, Group, Exclusive };
  struct alignas(64) Slot {
    std::atomic<std::int64_t> holds{0};
  };
  bool drained() const;
  void drain() const;
  bool group_may_join() const;  // under mu_
  Slot slots_[kSlots];
  std::atomic<bool> writer_{false};  // readers keep out (set while Mode is not None)
  mutable std::mutex mu_;            // the writer-side state below; readers sleep on it
  std::condition_variable changed_;
  Mode mode_ = Mode::None;
  std::uint32_t group_holders_ = 0;
  std::uint32_t group_joins_ = 0;       // holders admitted since the group began
  std::uint32_t readers_waiting_ = 0;   // readers asleep for the writers to leave
  std::uint32_t exclusive_waiting_ = 0;
};

struct ConcurrencyControl {
  std::atomic<std::uint64_t> readers{0};  // bits 0-30: lock-free readers; bit 31: writer mode
  RwLock lock;
  std::atomic<bool> upgraded{false};
};

ConcurrencyControl init_cc();
// The record is created on first use and never destroyed.
inline constinit lazy::Lazy<ConcurrencyControl> CONCURRENCY_CONTROL{&init_cc};

// Guard returned by `read`, `write` and `write_group`; releases what it holds when
// destroyed. Move-only.
class Protector {
 public:
  enum class Kind : std::uint8_t { Exclusive, Group, Shared, LockFree, Released };
  Protector(Protector&& other) noexcept : kind_(other.kind_) { other.kind_ = Kind::Released; }
  Protector& operator=(Protector&&) = delete;
  Protector(const Protector&) = delete;
  ~Protector();
  Kind kind() const { return kind_; }

 private:
  friend Protector read();
  friend Protector write();
  friend std::optional<Protector> try_write();
  friend Protector write_group();
  friend std::optional<Protector> try_write_group();
  explicit Protector(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// Shared protection for one tree operation; never fails. A holder must not take
// another protector.
[[nodiscard]] Protector read();

// Exclusive protection (transactions, checksums). The first call switches the whole
// process into lock mode for good: it waits until no lock-free reader is left. A holder
// of any protector must not call it (a lock-free holder would wait for itself).
[[nodiscard]] Protector write();

// `write` when the lock is free at once; none while another thread holds the lock in
// either mode (the caller may do other work and then call `write`). Like `write`, the
// first call switches the process into lock mode, waiting for lock-free readers.
[[nodiscard]] std::optional<Protector> try_write();

// Group protection (write batches): held by several threads at once, never together with
// a reader or an exclusive holder. Holders must keep apart from each other themselves
// (batches lock their keys first). Switches into lock mode like `write`; the same rule
// on holding another protector.
[[nodiscard]] Protector write_group();

// `write_group` when it is granted at once (see RwLock::try_lock_group); none otherwise.
[[nodiscard]] std::optional<Protector> try_write_group();

}  // namespace kardo::concurrency_control
