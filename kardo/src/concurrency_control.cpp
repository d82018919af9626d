#include "kardo/concurrency_control.hpp"

#include <thread>

#include "kardo/fatal.hpp"

namespace {
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}
}  // namespace

namespace kardo::concurrency_control {

namespace {
// This thread's slot.
std::size_t my_slot() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % RwLock::kSlots;
  return slot;
}

// The shared holds this thread has on a few locks (the process has one; tests make
// more). A lock not noted here counts as not held: the thread then waits for writers.
struct HeldShared {
  const RwLock* lock = nullptr;
  std::uint32_t depth = 0;
};
thread_local HeldShared tls_held[4];

std::uint32_t* held_depth(const RwLock* lock, bool make) {
  HeldShared* free = nullptr;
  for (HeldShared& h : tls_held) {
    if (h.lock == lock && h.depth > 0) return &h.depth;
    if (h.depth == 0 && free == nullptr) free = &h;
  }
  if (!make || free == nullptr) return nullptr;
  free->lock = lock;
  return &free->depth;
}
}  // namespace

void RwLock::lock_shared() {
  Slot& slot = slots_[my_slot()];
  bool counted = false;  // counted in readers_waiting_
  for (;;) {
    // Announce first, then look for a writer; the writer raises its flag first, then
    // looks at the slots (both sequentially consistent), so one of the two sees the other.
    slot.holds.fetch_add(1, std::memory_order_seq_cst);
    // A thread already holding this lock shared keeps the writer out anyway.
    std::uint32_t* depth = held_depth(this, false);
    if (depth != nullptr || !writer_.load(std::memory_order_seq_cst)) {
      if (depth == nullptr) depth = held_depth(this, true);
      if (depth != nullptr) ++*depth;
      if (counted) {
        {
          std::lock_guard lock(mu_);
          --readers_waiting_;
        }
        changed_.notify_all();
      }
      return;
    }
    slot.holds.fetch_sub(1, std::memory_order_seq_cst);
    std::unique_lock lock(mu_);
    if (!counted) {
      // From now on no group admits another holder and no writer starts before this
      // reader got in: a stream of batches cannot keep it out.
      ++readers_waiting_;
      counted = true;
    }
    changed_.wait(lock, [&] { return !writer_.load(std::memory_order_seq_cst); });
  }
}

void RwLock::unlock_shared() {
  if (std::uint32_t* depth = held_depth(this, false)) --*depth;
  slots_[my_slot()].holds.fetch_sub(1, std::memory_order_seq_cst);
}

bool RwLock::drained() const {
  // Holds may be taken on one thread's slot and given back on another's: only the sum
  // counts.
  std::int64_t sum = 0;
  for (const Slot& s : slots_) sum += s.holds.load(std::memory_order_seq_cst);
  return sum == 0;
}

void RwLock::drain() const {
  for (unsigned spins = 0; !drained(); ++spins) {
    if (spins < 64) {
      spin_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

std::uint32_t RwLock::readers_waiting() const {
  std::lock_guard lock(mu_);
  return readers_waiting_;
}

std::uint32_t RwLock::exclusive_waiting() const {
  std::lock_guard lock(mu_);
  return exclusive_waiting_;
}

bool RwLock::group_may_join() const {
  if (readers_waiting_ > 0 || exclusive_waiting_ > 0) return false;
  switch (mode_) {
    case Mode::None: return true;
    case Mode::Group: return group_joins_ < kGroupJoins;
    case Mode::Exclusive: return false;
  }
  return false;
}

void RwLock::lock() {
  std::unique_lock lock(mu_);
  ++exclusive_waiting_;
  changed_.wait(lock, [&] { return mode_ == Mode::None && readers_waiting_ == 0; });
  --exclusive_waiting_;
  mode_ = Mode::Exclusive;
  writer_.store(true, std::memory_order_seq_cst);
  // Drained under the mutex: the threads that wait for it wait for the drain anyway, and
  // the readers held up meanwhile have given their holds back before they queue for it.
  drain();
}

bool RwLock::try_lock() {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || mode_ != Mode::None || readers_waiting_ > 0 || exclusive_waiting_ > 0) return false;
  writer_.store(true, std::memory_order_seq_cst);
  if (drained()) {
    mode_ = Mode::Exclusive;
    return true;
  }
  writer_.store(false, std::memory_order_seq_cst);
  lock.unlock();
  changed_.notify_all();
  return false;
}

void RwLock::unlock() {
  {
    std::lock_guard lock(mu_);
    if (mode_ != Mode::Exclusive) fatal("RwLock::unlock: the lock is not held exclusively");
    mode_ = Mode::None;
    writer_.store(false, std::memory_order_seq_cst);
  }
  changed_.notify_all();
}

void RwLock::lock_group() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return group_may_join(); });
  if (mode_ == Mode::None) {
    mode_ = Mode::Group;
    group_joins_ = 0;
    writer_.store(true, std::memory_order_seq_cst);
    drain();
  }
  ++group_holders_;
  ++group_joins_;
}

bool RwLock::try_lock_group() {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || !group_may_join()) return false;
  if (mode_ == Mode::None) {
    writer_.store(true, std::memory_order_seq_cst);
    if (!drained()) {
      writer_.store(false, std::memory_order_seq_cst);
      lock.unlock();
      changed_.notify_all();
      return false;
    }
    mode_ = Mode::Group;
    group_joins_ = 0;
  }
  ++group_holders_;
  ++group_joins_;
  return true;
}

void RwLock::unlock_group() {
  {
    std::lock_guard lock(mu_);
    if (mode_ != Mode::Group || group_holders_ == 0) fatal("RwLock::unlock_group: the lock is not held by a group");
    if (--group_holders_ == 0) {
      mode_ = Mode::None;
      writer_.store(false, std::memory_order_seq_cst);
    }
  }
  changed_.notify_all();
}

ConcurrencyControl init_cc() { return ConcurrencyControl(); }

Protector read() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  // Once a writer has set its bit the process stays in lock mode for good: a reader that
  // sees the bit goes straight to the lock instead of adding to and taking back from the
  // counter every reader shares (two locked operations on one line per read).
  if (cc.readers.load(std::memory_order_acquire) < kWriterBit) {
    const std::uint64_t before = cc.readers.fetch_add(1, std::memory_order_seq_cst);
    if (before < kWriterBit) return Protector(Protector::Kind::LockFree);
    cc.readers.fetch_sub(1, std::memory_order_seq_cst);
  }
  cc.lock.lock_shared();
  return Protector(Protector::Kind::Shared);
}

namespace {
// Switches the process into lock mode (once): waits until no lock-free reader is left.
void enter_lock_mode(ConcurrencyControl& cc) {
  std::uint64_t current = cc.readers.load(std::memory_order_seq_cst);
  while (!cc.readers.compare_exchange_weak(current, current | kWriterBit,
                                           std::memory_order_seq_cst)) {
  }
  if (current < kWriterBit) {
    while (cc.readers.load(std::memory_order_seq_cst) != kWriterBit) spin_pause();
    cc.upgraded.store(true, std::memory_order_release);
  }
  while (!cc.upgraded.load(std::memory_order_acquire)) spin_pause();
}
}  // namespace

Protector write() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  enter_lock_mode(cc);
  cc.lock.lock();
  return Protector(Protector::Kind::Exclusive);
}

std::optional<Protector> try_write() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  enter_lock_mode(cc);
  if (!cc.lock.try_lock()) return std::nullopt;
  return Protector(Protector::Kind::Exclusive);
}

Protector write_group() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  enter_lock_mode(cc);
  cc.lock.lock_group();
  return Protector(Protector::Kind::Group);
}

std::optional<Protector> try_write_group() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  enter_lock_mode(cc);
  if (!cc.lock.try_lock_group()) return std::nullopt;
  return Protector(Protector::Kind::Group);
}

Protector::~Protector() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  switch (kind_) {
    case Kind::LockFree: cc.readers.fetch_sub(1, std::memory_order_seq_cst); break;
    case Kind::Shared: cc.lock.unlock_shared(); break;
    case Kind::Exclusive: cc.lock.unlock(); break;
    case Kind::Group: cc.lock.unlock_group(); break;
    case Kind::Released: break;
  }
}

}  // namespace kardo::concurrency_control
