#pragma once
// kardo::pagecache::CacheInfo — one on-disk fragment of a page: the page's version when it
// was written, the LSN of its message, where it lives, and its size on disk. Plain value.
// The page cache keeps one per fragment of every page; the segment accountant counts them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kardo/disk_pointer.hpp"

namespace kardo::pagecache {

struct CacheInfo {
  std::uint64_t ts = 0;  // version count of the page when this fragment was written
  std::int64_t lsn = 0;
  disk_pointer::DiskPtr pointer = disk_pointer::DiskPtr::new_inline(0);
  std::uint64_t log_size = 0;

  // "CacheInfo { ts: 1, lsn: 40, pointer: Inline(40), log_size: 12 }"
  std::string debug() const;
  friend bool operator==(const CacheInfo&, const CacheInfo&) = default;
};

// Memory of fragment lists (pagecache_page.cpp). Every change of a page builds its list
// anew and frees the old one with the replaced page, a guard's expired bag of them at
// once: the lists come from node memory (nodemem.hpp), whose per-thread lists of freed
// blocks take such bursts, and a fill's new lists lie beside each other instead of
// wherever the heap has room. Any thread; a block freed on one thread is kept by that one.
namespace fragment_memory {
// A block of `bytes` bytes, aligned for CacheInfo.
void* allocate(std::size_t bytes);
// Gives back a block from `allocate`; `bytes` as asked for.
void deallocate(void* block, std::size_t bytes) noexcept;
}  // namespace fragment_memory

template <class T>
struct FragmentAllocator {
  using value_type = T;
  FragmentAllocator() noexcept = default;
  template <class U>
  FragmentAllocator(const FragmentAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(fragment_memory::allocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { fragment_memory::deallocate(block, n * sizeof(T)); }
  friend bool operator==(const FragmentAllocator&, const FragmentAllocator&) noexcept { return true; }
};

// A page's fragments, oldest first.
using Fragments = std::vector<CacheInfo, FragmentAllocator<CacheInfo>>;

}  // namespace kardo::pagecache
