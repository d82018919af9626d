#pragma once
// Floor search over sorted stored keys, used to choose the child of an index node.

#include <cstddef>
#include <cstdint>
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
// at 8 in the low byte: a < b whenever key_prefix(a) < key_prefix(b), so a sorted key
// list gives a non-decreasing prefix list; keys of at most 7 bytes are equal exactly when
// their prefixes are, so a search for such a key compares no whole key.
inline constexpr std::size_t kPrefixBytes = 7;
std::uint64_t key_prefix(Bytes key);

// The same two searches given `prefixes[i] == key_prefix(keys[i])` for every key.
std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* prefixes);
SearchResult binary_search(std::span<const IVec> keys, Bytes key, const std::uint64_t* prefixes);

}  // namespace kardo::binary_search
