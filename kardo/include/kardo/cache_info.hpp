#pragma once
// kardo::pagecache::CacheInfo — one on-disk fragment of a page as the segment accountant
// counts it: the LSN of its message, where it lives, and its size on disk. Plain value.
// (The page cache keeps one per fragment of every resident page.)

#include <cstdint>
#include <string>

#include "kardo/disk_pointer.hpp"

namespace kardo::pagecache {

struct CacheInfo {
  std::int64_t lsn = 0;
  disk_pointer::DiskPtr pointer = disk_pointer::DiskPtr::new_inline(0);
  std::uint64_t log_size = 0;

  // "CacheInfo { lsn: 40, pointer: Inline(40), log_size: 12 }"
  std::string debug() const;
  friend bool operator==(const CacheInfo&, const CacheInfo&) = default;
};

}  // namespace kardo::pagecache
