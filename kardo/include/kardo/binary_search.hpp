#pragma once
// Floor search over sorted stored keys, used to choose the child of an index node.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "kardo/ivec.hpp"

namespace kardo::binary_search {

// Position of the greatest key <= `key` in ascending `keys` (bytewise order); none when
// `keys` is empty or `key` is below the first key. Reads only; allocates nothing.
std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys);

// Position of an equal key (found = true) or the insertion position (found = false).
struct SearchResult {
  bool found;
  std::size_t index;
};
SearchResult binary_search(std::span<const IVec> keys, Bytes key);

// The first 7 bytes of `key`, zero-padded, as a big-endian number over its length capped
// at 8, plus one, in the low byte: a < b whenever key_prefix(a) < key_prefix(b), so a sorted
// key list gives a non-decreasing prefix list; keys of at most 7 bytes are equal exactly
// when their prefixes are, so a search for such a key compares no whole key. Never 0 (see
// the skipping searches below).
inline constexpr std::size_t kPrefixBytes = 7;
inline std::uint64_t key_prefix(Bytes key) {
  std::uint64_t x = 0;
  if (key.size() > kPrefixBytes) {
    // One load: the eighth byte falls in the low byte, replaced by the length.
    std::memcpy(&x, key.data(), sizeof x);
    return (__builtin_bswap64(x) & ~std::uint64_t{0xff}) | (kPrefixBytes + 2);
  }
  // Short keys by fixed-size loads (no call to a copy of variable length): two
  // overlapping 4-byte loads, or the first, middle and last byte.
  const std::size_t n = key.size();
  const std::uint8_t* p = key.data();
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    x = (std::uint64_t{__builtin_bswap32(a)} << 32) | (std::uint64_t{__builtin_bswap32(b)} << (8 * (8 - n)));
  } else if (n != 0) {
    x = (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[n / 2]} << (56 - 8 * (n / 2))) |
        (std::uint64_t{p[n - 1]} << (56 - 8 * (n - 1)));
  }
  return x | (n + 1);
}

// The same two searches given `prefixes[i] == key_prefix(keys[i])` for every key.
std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* prefixes);
SearchResult binary_search(std::span<const IVec> keys, Bytes key, const std::uint64_t* prefixes);

// Separators of one index node often share long leading bytes (an unbounded node stores
// whole keys): prefixes taken after those bytes tell its keys apart. `head_skip` is the
// length of the leading bytes every key but the first shares (0 for fewer than two keys);
// `key_head` the prefix of keys[i] past `skip` such bytes, or 0 for a first key that does
// not share them (it then lies below every other key).
std::size_t head_skip(std::span<const IVec> keys);
std::uint64_t key_head(std::span<const IVec> keys, std::size_t i, std::size_t skip);

// binary_search_lub given `heads[i] == key_head(keys, i, skip)` for every key and
// `skip == head_skip(keys)` (or 0).
std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* heads, std::size_t skip);

}  // namespace kardo::binary_search
