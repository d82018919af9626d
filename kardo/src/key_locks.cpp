// Key locks of the write batches: sorted hash runs per shard.

#include "kardo/key_locks.hpp"

#include <algorithm>
#include <array>

#include "kardo/fatal.hpp"

namespace kardo::key_locks {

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

// Sorts `h` ascending: first in place into shards by the top bits (one pass that moves
// each hash at most once), then each shard's few hashes. For a batch of a thousand keys
// that takes a little over half the instructions of one sort over the whole set.
void sort_hashes(std::vector<std::uint64_t>& h) {
  constexpr std::size_t kShards = KeyLocks::kShards;
  static_assert(kShards == 64, "a shard is the top six bits of a hash");
  auto shard_of = [](std::uint64_t hash) { return static_cast<std::size_t>(hash >> 58); };
  if (h.size() < 4 * kShards) {
    std::sort(h.begin(), h.end());
    return;
  }
  std::array<std::size_t, kShards> next{}, end{};
  for (const std::uint64_t x : h) ++end[shard_of(x)];
  std::size_t at = 0;
  for (std::size_t s = 0; s < kShards; ++s) {
    next[s] = at;
    at += end[s];
    end[s] = at;
  }
  for (std::size_t s = 0; s < kShards; ++s) {
    const std::size_t first = s == 0 ? 0 : end[s - 1];
    while (next[s] < end[s]) {
      // Carries each misplaced hash to its shard's next free place, taking the one there
      // along, until one that belongs here turns up.
      std::uint64_t v = h[next[s]];
      for (std::size_t d = shard_of(v); d != s; d = shard_of(v)) std::swap(v, h[next[d]++]);
      h[next[s]++] = v;
    }
    std::sort(h.begin() + static_cast<std::ptrdiff_t>(first), h.begin() + static_cast<std::ptrdiff_t>(end[s]));
  }
}

Held KeyLocks::lock(std::vector<std::uint64_t> hashes) {
  sort_hashes(hashes);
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

std::vector<std::uint64_t> Held::release() && {
  if (locks_ != nullptr) locks_->unlock(hashes_);
  locks_ = nullptr;
  return std::move(hashes_);
}

}  // namespace kardo::key_locks
