// Page table levels: lazily installed, zero-filled second-level blocks.
//
// Both levels are anonymous mappings of their own, so untouched parts cost no memory and
// no writes, and an all-zero std::atomic<void*> is a null pointer on every platform the
// engine runs on. (calloc, once the allocator keeps freed megabytes for reuse, as it
// does after a database closed in the same process, zero-fills all 6 MiB of a fresh
// table by hand at every open.)

#include "kardo/pagetable.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <sys/mman.h>

#include "kardo/fatal.hpp"

namespace kardo::pagecache::pagetable::detail {

namespace {

using Block = std::atomic<void*>;
using Entry = std::atomic<Block*>;

template <class T>
T* zeroed(std::uint64_t count) {
  void* memory = ::mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) fatal("kardo::pagecache::pagetable: out of memory");
  return static_cast<T*>(memory);
}

template <class T>
void release(T* memory, std::uint64_t count) {
  if (memory != nullptr) ::munmap(static_cast<void*>(memory), count * sizeof(T));
}

}  // namespace

void fail_insert() { fatal("assertion failed: old.is_null()"); }

Levels::Levels() : top_(zeroed<Entry>(kTopEntries)) {}

namespace {
// Top-level entries that can hold a block, for a table whose pids lie below `end`.
std::uint64_t top_bound(std::uint64_t end) { return end == 0 ? 0 : ((end - 1) >> kSlotBits) + 1; }
}  // namespace

Levels::~Levels() {
  const std::uint64_t tops = top_bound(end_.load(std::memory_order_acquire));
  for (std::uint64_t i = 0; i < tops; ++i) {
    release(top_[i].load(std::memory_order_acquire), kBlockSlots);
  }
  release(top_, kTopEntries);
}

std::atomic<void*>& Levels::traverse_slow(std::uint64_t pid) {
  if (!pid_in_range(pid)) {
    fatal("trying to access key of " + std::to_string(pid) + ", which is higher than 2 ^ " +
              std::to_string(kPidBits));
  }
  // Raised before the block can exist; relaxed, as teardown runs after every user let go.
  for (std::uint64_t end = end_.load(std::memory_order_relaxed);
       pid >= end && !end_.compare_exchange_weak(end, pid + 1, std::memory_order_relaxed);) {
  }
  Entry& entry = top_[pid >> kSlotBits];
  Block* block = entry.load(std::memory_order_acquire);
  if (block == nullptr) {
    Block* fresh = zeroed<Block>(kBlockSlots);
    if (entry.compare_exchange_strong(block, fresh, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      block = fresh;
    } else {
      release(fresh, kBlockSlots);  // another thread installed first; ours was never seen
    }
  }
  return block[pid & (kBlockSlots - 1)];
}

void Levels::destroy_cells(void (*destroy)(void*)) {
  // Every entry and slot below the highest pid looked up is visited: a lookup of an
  // unused pid may have created a block past the dense run, and stopping early would
  // leak it.
  const std::uint64_t end = end_.load(std::memory_order_acquire);
  for (std::uint64_t i = 0; i < top_bound(end); ++i) {
    Block* block = top_[i].load(std::memory_order_acquire);
    if (block == nullptr) continue;
    const std::uint64_t slots = std::min(kBlockSlots, end - (i << kSlotBits));
    for (std::uint64_t j = 0; j < slots; ++j) {
      void* cell = block[j].load(std::memory_order_acquire);
      if (cell != nullptr) destroy(cell);
    }
  }
}

std::size_t Levels::block_count() const {
  std::size_t count = 0;
  for (std::uint64_t i = 0, tops = top_bound(end_.load(std::memory_order_acquire)); i < tops; ++i) {
    if (top_[i].load(std::memory_order_acquire) != nullptr) ++count;
  }
  return count;
}

}  // namespace kardo::pagecache::pagetable::detail
