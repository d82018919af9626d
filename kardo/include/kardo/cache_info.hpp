#pragma once
// kardo::pagecache::CacheInfo — one on-disk fragment of a page: the page's version when it
// was written, the LSN of its message, where it lives, and its size on disk. Plain value.
// The page cache keeps one per fragment of every page; the segment accountant counts them.

#include <cstdint>
#include <string>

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

}  // namespace kardo::pagecache
