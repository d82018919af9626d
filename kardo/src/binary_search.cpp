#include "kardo/binary_search.hpp"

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

}  // namespace kardo::binary_search
