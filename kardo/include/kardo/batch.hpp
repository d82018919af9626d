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

namespace kardo::batch {

// A randomly keyed hash of byte strings (a new key per map).
struct RandomHash {
  RandomHash();
  std::size_t operator()(const IVec& key) const noexcept;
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
