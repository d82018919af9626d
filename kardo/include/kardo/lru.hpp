#pragma once
// Eviction policy: which pages the page cache drops from memory so that the sizes of
// the pages it reports stay within the configured cache capacity.
//
// 256 independent shards by page id (shard = pid % 256, shard-local index = pid / 256).
// Reporting an access is lock-free: in the common case two atomic increments (slot and
// bytes) and one store into the shard's current queue block of 64. The thread that fills
// a block (or closes it early, see kCloseDivisor) and installs the next one drains the
// full blocks under the shard's try-only lock (never
// waiting: when the lock is held the blocks stay queued for the next drain), keeping a
// recency list and power-of-two sizes per page, and returns the victims.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kardo/ebr.hpp"

namespace kardo::lru {

inline constexpr std::uint64_t kShards = 256;
inline constexpr std::uint64_t kBlockSlots = 64;

// The size class of a reported size: the bit length of (size - 1) for sizes of 2 and
// more, 0 for sizes 0 and 1 (capped at 63). A page is counted as 2^class bytes.
constexpr std::uint8_t size_class(std::uint64_t size) {
  std::uint8_t bits = 0;
  for (std::uint64_t v = size < 2 ? 0 : size - 1; v != 0; v >>= 1) ++bits;
  return bits > 63 ? 63 : bits;
}

// One queued access: bits 0-55 the shard-local index, bits 56-62 the size class, bit 63
// set on every item so that a written slot is never 0 (0 marks a slot not yet written).
struct Access {
  std::uint64_t index;
  std::uint8_t size_class;
};
inline constexpr std::uint64_t kWrittenBit = std::uint64_t{1} << 63;
// A slot left unused in a block closed early (size class 127, which no size has).
inline constexpr std::uint64_t kSkippedSlot = kWrittenBit | (std::uint64_t{0x7F} << 56);
// A shard's block is also closed, and drained, once the sizes of its accesses add up to
// 1/kCloseDivisor of the shard's capacity: 64 accesses of large pages would otherwise
// keep many times the capacity resident before the policy saw them (each of 256 shards
// queues up to 64 accesses). With 128 MiB of 4 KiB pages in a 32 MiB cache (one entry a
// page, kardo-pagebench's memory section) the peak above the baseline went from 3.7 to
// 1.2 times the capacity.
inline constexpr std::uint64_t kCloseDivisor = 8;
constexpr std::uint64_t encode_access(std::uint64_t index, std::uint64_t size) {
  return kWrittenBit | (std::uint64_t{size_class(size)} << 56) |
         (index & ((std::uint64_t{1} << 56) - 1));
}
constexpr Access decode_access(std::uint64_t item) {
  return Access{item & ((std::uint64_t{1} << 56) - 1),
                static_cast<std::uint8_t>((item >> 56) & 0x7F)};
}

struct ShardQueue;  // one shard's access queue and its locked bookkeeping (opaque)

class Lru {
 public:
  // Shards of cache_capacity / 256 bytes each. A capacity below 256 stops the program
  // ("Please configure the cache capacity to be at least 256 bytes"). `kept_bytes`, when
  // given, tells memory held outside the pages that the capacity also bounds (memory kept
  // for reuse): each drain takes its 256th share off the shard's capacity, at most half
  // of it, so a cache still keeps pages however much is kept. Called by draining
  // threads, any number at once.
  // `close_divisor` 0 closes blocks at 64 accesses only (see kCloseDivisor).
  explicit Lru(std::uint64_t cache_capacity, std::function<std::uint64_t()> kept_bytes = {},
               std::uint64_t close_divisor = kCloseDivisor);
  Lru(const Lru&) = delete;
  Lru& operator=(const Lru&) = delete;
  ~Lru();

  // Records an access of `pid` whose on-disk size is `size` and returns the page ids to
  // page out, oldest first (usually none). Any number of threads may call it at once;
  // it never waits for another thread except for a slot write already under way. Full
  // queue blocks are freed through `guard`'s deferred destruction.
  std::vector<std::uint64_t> accessed(std::uint64_t pid, std::uint64_t size, Guard& guard);

  // Whether the shard of `pid` counted, at its last drain, more than half its capacity:
  // below that no eviction is near, so the order of its pages hardly matters and a
  // reporter may report only some reads of a page already counted. One relaxed load of
  // a line written once a drain; any thread.
  bool pressed(std::uint64_t pid) const;

 private:
  std::vector<std::unique_ptr<ShardQueue>> shards_;  // kShards of them
  std::function<std::uint64_t()> kept_bytes_;
};

}  // namespace kardo::lru
