// Key locks of the write batches: sorted hash runs per shard.

#include "kardo/key_locks.hpp"

#include <algorithm>
#include <string_view>

#include "kardo/fatal.hpp"

namespace kardo::key_locks {

std::uint64_t key_hash(std::span<const std::uint8_t> key) {
  const std::uint64_t h =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // The shard is taken from the top bits: mixed so that they depend on every bit.
  std::uint64_t x = h ^ (h >> 31);
  x *= 0x7FB5D329728EA185ull;
  return x ^ (x >> 27);
}

namespace {
bool intersect(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}
}  // namespace

Held KeyLocks::lock(std::vector<std::uint64_t> hashes) {
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  Held held;
  held.locks_ = this;
  held.hashes_ = std::move(hashes);
  const std::span<const std::uint64_t> all(held.hashes_);
  // Shard by shard in ascending order: a batch waits only for one that holds a hash of
  // this shard, and that one has all it needs below this shard already.
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t shard = shard_of(all[at]);
    std::size_t end = at;
    while (end < all.size() && shard_of(all[end]) == shard) ++end;
    const std::span<const std::uint64_t> run = all.subspan(at, end - at);
    Shard& s = shards_[shard];
    std::unique_lock lock(s.mu);
    s.released.wait(lock, [&] {
      return std::none_of(s.held.begin(), s.held.end(), [&](std::span<const std::uint64_t> h) { return intersect(h, run); });
    });
    s.held.push_back(run);
    at = end;
  }
  return held;
}

void KeyLocks::unlock(std::span<const std::uint64_t> sorted) {
  for (std::size_t at = 0; at < sorted.size();) {
    const std::size_t shard = shard_of(sorted[at]);
    std::size_t end = at;
    while (end < sorted.size() && shard_of(sorted[end]) == shard) ++end;
    Shard& s = shards_[shard];
    {
      std::lock_guard lock(s.mu);
      auto it = std::find_if(s.held.begin(), s.held.end(),
                             [&](std::span<const std::uint64_t> h) { return h.data() == sorted.data() + at; });
      if (it == s.held.end()) fatal("KeyLocks::unlock: the keys were not held");
      *it = s.held.back();
      s.held.pop_back();
    }
    s.released.notify_all();
    at = end;
  }
}

Held::~Held() {
  if (locks_ != nullptr) locks_->unlock(hashes_);
}

}  // namespace kardo::key_locks
