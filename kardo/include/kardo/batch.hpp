#pragma once
// kardo::batch::Batch — writes staged for one tree and applied together by
// `Tree::apply_batch` (or staged into a transaction view). Each key is held once; a
// later staging replaces an earlier one. `Tree::apply_batch` applies the keys in key
// order (a transaction commit in hash-map order). Plain value; not shared between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "kardo/ivec.hpp"
#include "kardo/word_hash.hpp"

namespace kardo::batch {

// A randomly keyed hash of byte strings (a new key per map). Never throws, but is not
// declared noexcept on purpose: the standard map then keeps each key's hash in its node,
// so inserting into a batch compares stored hashes instead of hashing the keys met in a
// bucket again. Inline: building a batch hashes every key.
struct RandomHash {
  RandomHash();
  std::size_t operator()(const IVec& key) const {  // NOLINT(performance-noexcept-*): see above
    return static_cast<std::size_t>(word_hash(seed, key.bytes()));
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
