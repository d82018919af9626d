// Page table levels: lazily installed, zero-filled second-level blocks.
//
// Both levels come from calloc, so untouched parts cost no memory, and an all-zero
// std::atomic<void*> is a null pointer on every platform the engine runs on.

#include "kardo/pagetable.hpp"

#include <cstdlib>
#include <string>

#include "kardo/fatal.hpp"

namespace kardo::pagecache::pagetable::detail {

namespace {

using Block = std::atomic<void*>;
using Entry = std::atomic<Block*>;

template <class T>
T* zeroed(std::uint64_t count) {
  void* memory = std::calloc(count, sizeof(T));
  if (memory == nullptr) fatal("kardo::pagecache::pagetable: out of memory");
  return static_cast<T*>(memory);
}

}  // namespace

void fail_insert() { fatal("assertion failed: old.is_null()"); }

Levels::Levels() : top_(zeroed<Entry>(kTopEntries)) {}

Levels::~Levels() {
  for (std::uint64_t i = 0; i < kTopEntries; ++i) {
    std::free(top_[i].load(std::memory_order_acquire));
  }
  std::free(top_);
}

std::atomic<void*>& Levels::traverse(std::uint64_t pid) {
  if (!pid_in_range(pid)) {
    fatal("trying to access key of " + std::to_string(pid) + ", which is higher than 2 ^ " +
              std::to_string(kPidBits));
  }
  Entry& entry = top_[pid >> kSlotBits];
  Block* block = entry.load(std::memory_order_acquire);
  if (block == nullptr) {
    Block* fresh = zeroed<Block>(kBlockSlots);
    if (entry.compare_exchange_strong(block, fresh, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      block = fresh;
    } else {
      std::free(fresh);  // another thread installed first; ours was never seen
    }
  }
  return block[pid & (kBlockSlots - 1)];
}

void Levels::destroy_cells(void (*destroy)(void*)) {
  // Every entry and slot is visited: a lookup of an unused pid may have created a block
  // past the dense run, and stopping early would leak it.
  for (std::uint64_t i = 0; i < kTopEntries; ++i) {
    Block* block = top_[i].load(std::memory_order_acquire);
    if (block == nullptr) continue;
    for (std::uint64_t j = 0; j < kBlockSlots; ++j) {
      void* cell = block[j].load(std::memory_order_acquire);
      if (cell != nullptr) destroy(cell);
    }
  }
}

std::size_t Levels::block_count() const {
  std::size_t count = 0;
  for (std::uint64_t i = 0; i < kTopEntries; ++i) {
    if (top_[i].load(std::memory_order_acquire) != nullptr) ++count;
  }
  return count;
}

}  // namespace kardo::pagecache::pagetable::detail
