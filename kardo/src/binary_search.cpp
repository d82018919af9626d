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

std::uint64_t key_prefix(Bytes key) {
  std::uint64_t x = 0;
  if (!key.empty()) std::memcpy(&x, key.data(), key.size() < kPrefixBytes ? key.size() : kPrefixBytes);
  const std::uint64_t len = key.size() < kPrefixBytes + 1 ? key.size() : kPrefixBytes + 1;
  return (__builtin_bswap64(x) & ~std::uint64_t{0xff}) | len;
}

namespace {

// [first, last) of the positions whose prefix equals `p`.
std::pair<std::size_t, std::size_t> prefix_run(const std::uint64_t* prefixes, std::size_t n,
                                               std::uint64_t p) {
  std::size_t lo = 0;
  std::size_t len = n;
  while (len > 0) {
    const std::size_t half = len / 2;
    if (prefixes[lo + half] < p) {
      lo += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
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
  len = last - first;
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

}  // namespace

std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* prefixes) {
  const auto [lo, hi] = prefix_run(prefixes, keys.size(), key_prefix(key));
  if (key.size() <= kPrefixBytes) return hi == 0 ? std::nullopt : std::optional<std::size_t>(hi - 1);
  // Keys before lo are below `key`, keys from hi on above it: find the first key above
  // `key` among the ties.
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

SearchResult binary_search(std::span<const IVec> keys, Bytes key, const std::uint64_t* prefixes) {
  const auto [lo, hi] = prefix_run(prefixes, keys.size(), key_prefix(key));
  if (key.size() <= kPrefixBytes) return {hi > lo, lo};
  SearchResult r = binary_search(keys.subspan(lo, hi - lo), key);
  r.index += lo;
  return r;
}

}  // namespace kardo::binary_search
