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

// Big-endian first 8 bytes of `key`, zero-padded: a < b whenever key_prefix(a) <
// key_prefix(b), so a sorted key list gives a non-decreasing prefix list.
std::uint64_t key_prefix(Bytes key);

// The same two searches given `prefixes[i] == key_prefix(keys[i])` for every key.
std::optional<std::size_t> binary_search_lub(Bytes key, std::span<const IVec> keys,
                                             const std::uint64_t* prefixes);
SearchResult binary_search(std::span<const IVec> keys, Bytes key, const std::uint64_t* prefixes);

}  // namespace kardo::binary_search
