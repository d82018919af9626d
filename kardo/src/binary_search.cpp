#include "kardo/binary_search.hpp"

#include <cstring>
#include <utility>

namespace kardo::binary_search {

std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys) {
  if (keys.empty()) return std::nullopt;
  if (fastcmp(key, keys[0].bytes()) < 0) return std::nullopt;
  std::size_t base = 0;
  std::size_t size = keys.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (fastcmp(keys[mid].bytes(), key) <= 0) base = mid;
    size -= half;
  }
  return base;
}

SearchResult binary_search(std::span<const IVec> keys, Bytes key) {
  std::size_t lo = 0;
  std::size_t hi = keys.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto c = fastcmp(keys[mid].bytes(), key);
    if (c == 0) return {true, mid};
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {false, lo};
}

namespace {

// [first, last) of the positions whose prefix equals `p`.
std::pair<std::size_t, std::size_t> prefix_run(const std::uint64_t* prefixes, std::size_t n,
                                               std::uint64_t p) {
  // The first position not below `p`, without a branch on the comparisons (a conditional
  // move per step): random keys make every step's direction a coin toss, and a
  // mispredicted branch costs more than the step.
  std::size_t lo = 0;
  if (n != 0) {
    const std::uint64_t* base = prefixes;
    std::size_t len = n;
    while (len > 1) {
      const std::size_t half = len / 2;
      // A mask, not a ternary: the compiler keeps a ternary as a branch.
      base += half & (std::size_t{0} - static_cast<std::size_t>(base[half - 1] < p));
      len -= half;
    }
    lo = static_cast<std::size_t>(base - prefixes) + (*base < p ? 1 : 0);
  }
  // The run is usually empty or one long (unique short keys): gallop from lo, so the
  // end is found in the cache line the first search ended in instead of by a second
  // search over the rest of the array.
  std::size_t hi = lo;
  std::size_t step = 1;
  while (hi < n && prefixes[hi] == p) {
    hi += step;
    step *= 2;
  }
  // prefixes[.. hi - step/2] all equal p (or hi == lo); the end lies in [hi - step/2, min(hi, n)].
  std::size_t first = hi == lo ? lo : hi - step / 2;
  std::size_t last = hi < n ? hi : n;
  std::size_t len = last - first;
  while (len > 0) {
    const std::size_t half = len / 2;
    if (prefixes[first + half] == p) {
      first += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  return {lo, first};
}

// The floor of `key` given the run [lo, hi) of keys whose prefixes tie the prefix taken
// from the last `rest_size` bytes of `key` (all keys before lo are below it, all from hi on
// above it).
std::optional<std::size_t> lub_from_run(Bytes key, std::size_t rest_size, std::span<const IVec> keys,
                                        std::size_t lo, std::size_t hi) {
  if (rest_size <= kPrefixBytes) return hi == 0 ? std::nullopt : std::optional<std::size_t>(hi - 1);
  // Find the first key above `key` among the ties.
  std::size_t first_above = lo;
  std::size_t len = hi - lo;
  while (len > 0) {
    const std::size_t half = len / 2;
    if (fastcmp(keys[first_above + half].bytes(), key) <= 0) {
      first_above += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  if (first_above == 0) return std::nullopt;
  return first_above - 1;
}

}  // namespace

std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* prefixes) {
  const auto [lo, hi] = prefix_run(prefixes, keys.size(), key_prefix(key));
  return lub_from_run(key, key.size(), keys, lo, hi);
}

std::size_t head_skip(std::span<const IVec> keys) {
  if (keys.size() < 2) return 0;
  const Bytes a = keys[1].bytes();
  const Bytes b = keys.back().bytes();
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::uint64_t key_head(std::span<const IVec> keys, std::size_t i, std::size_t skip) {
  const Bytes k = keys[i].bytes();
  if (skip == 0) return key_prefix(k);
  if (k.size() < skip || std::memcmp(k.data(), keys.back().bytes().data(), skip) != 0) return 0;
  return key_prefix(k.subspan(skip));
}

std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* heads, std::size_t skip) {
  if (keys.empty()) return std::nullopt;
  Bytes rest = key;
  if (skip != 0) {
    const std::size_t m = key.size() < skip ? key.size() : skip;
    const int c = m == 0 ? 0 : std::memcmp(key.data(), keys.back().bytes().data(), m);
    // Past the shared bytes: above every key.
    if (c > 0) return keys.size() - 1;
    if (c < 0 || key.size() < skip) {
      // Below every key sharing them: only a first key that does not can lie at or below.
      if (heads[0] == 0 && fastcmp(keys[0].bytes(), key) <= 0) return 0;
      return std::nullopt;
    }
    rest = key.subspan(skip);
  }
  const auto [lo, hi] = prefix_run(heads, keys.size(), key_prefix(rest));
  // The ties all share the skipped bytes with `key`: whole keys order as their rests do.
  return lub_from_run(key, rest.size(), keys, lo, hi);
}

SearchResult binary_search(std::span<const IVec> keys, Bytes key, const std::uint64_t* prefixes) {
  const auto [lo, hi] = prefix_run(prefixes, keys.size(), key_prefix(key));
  if (key.size() <= kPrefixBytes) return {hi > lo, lo};
  SearchResult r = binary_search(keys.subspan(lo, hi - lo), key);
  r.index += lo;
  return r;
}

}  // namespace kardo::binary_search
