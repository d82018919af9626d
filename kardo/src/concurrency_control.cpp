#include "kardo/concurrency_control.hpp"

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
