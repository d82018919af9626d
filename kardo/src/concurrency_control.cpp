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

ConcurrencyControl init_cc() { return ConcurrencyControl(); }

Protector read() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  const std::uint64_t before = cc.readers.fetch_add(1, std::memory_order_seq_cst);
  if (before < kWriterBit) return Protector(Protector::Kind::LockFree);
  cc.readers.fetch_sub(1, std::memory_order_seq_cst);
  cc.lock.lock_shared();
  return Protector(Protector::Kind::Shared);
}

Protector write() {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  std::uint64_t current = cc.readers.load(std::memory_order_seq_cst);
  while (!cc.readers.compare_exchange_weak(current, current | kWriterBit,
                                           std::memory_order_seq_cst)) {
  }
  if (current < kWriterBit) {
    while (cc.readers.load(std::memory_order_seq_cst) != kWriterBit) spin_pause();
    cc.upgraded.store(true, std::memory_order_release);
  }
  while (!cc.upgraded.load(std::memory_order_acquire)) spin_pause();
  cc.lock.lock();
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
