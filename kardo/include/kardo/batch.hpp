#pragma once
// kardo::batch::Batch — writes staged for one tree and applied together by
// `Tree::apply_batch` (or staged into a transaction view). Each key is held once; a
// later staging replaces an earlier one. `Tree::apply_batch` applies the keys in key
// order (a transaction commit in hash-map order). Plain value; not shared between threads.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "kardo/ivec.hpp"

namespace kardo::batch {

// A randomly keyed hash of byte strings (a new key per map). Never throws, but is not
// declared noexcept on purpose: the standard map then keeps each key's hash in its node,
// so inserting into a batch compares stored hashes instead of hashing the keys met in a
// bucket again. Inline: building a batch hashes every key.
struct RandomHash {
  RandomHash();
  std::size_t operator()(const IVec& key) const {  // NOLINT(performance-noexcept-*): see above
    // Eight bytes at a time; the seed and the length go in first, so keys that differ
    // only in trailing zero bytes still hash apart.
    const Bytes b = key.bytes();
    constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(b.size()) * 0x9e3779b97f4a7c15ULL);
    std::size_t at = 0;
    for (; at + 8 <= b.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, b.data() + at, 8);
      h = (h ^ word) * kMul;
      h ^= h >> 32;
    }
    if (at < b.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, b.data() + at, b.size() - at);
      h = (h ^ word) * kMul;
      h ^= h >> 32;
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
  std::uint64_t seed;
};

using WriteMap = std::unordered_map<IVec, std::optional<IVec>, RandomHash>;

struct Batch {
  WriteMap writes;

  void insert(Bytes key, IVec value) { writes.insert_or_assign(IVec(key), std::move(value)); }
  void remove(Bytes key) { writes.insert_or_assign(IVec(key), std::nullopt); }
  // "Batch { writes: {[1]: Some([2]), [3]: None} }"
  std::string debug() const;
};

}  // namespace kardo::batch
