#include "kardo/concurrency_control.hpp"

#include <thread>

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
  for (;;) {
    // Announce first, then look for a writer; the writer raises its flag first, then
    // looks at the slots (both sequentially consistent), so one of the two sees the other.
    slot.holds.fetch_add(1, std::memory_order_seq_cst);
    // A thread already holding this lock shared keeps the writer out anyway.
    std::uint32_t* depth = held_depth(this, false);
    if (depth != nullptr || !writer_.load(std::memory_order_seq_cst)) {
      if (depth == nullptr) depth = held_depth(this, true);
      if (depth != nullptr) ++*depth;
      return;
    }
    slot.holds.fetch_sub(1, std::memory_order_seq_cst);
    std::unique_lock sleep(sleep_mu_);
    leave_.wait(sleep, [&] { return !writer_.load(std::memory_order_seq_cst); });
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

void RwLock::lock() {
  writers_.lock();
  writer_.store(true, std::memory_order_seq_cst);
  for (unsigned spins = 0; !drained(); ++spins) {
    if (spins < 64) {
      spin_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

bool RwLock::try_lock() {
  if (!writers_.try_lock()) return false;
  writer_.store(true, std::memory_order_seq_cst);
  if (drained()) return true;
  unlock();
  return false;
}

void RwLock::unlock() {
  {
    std::lock_guard sleep(sleep_mu_);
    writer_.store(false, std::memory_order_seq_cst);
  }
  leave_.notify_all();
  writers_.unlock();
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

Protector::~Protector() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  switch (kind_) {
    case Kind::LockFree: cc.readers.fetch_sub(1, std::memory_order_seq_cst); break;
    case Kind::Shared: cc.lock.unlock_shared(); break;
    case Kind::Exclusive: cc.lock.unlock(); break;
    case Kind::Released: break;
  }
}

}  // namespace kardo::concurrency_control
