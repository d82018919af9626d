#pragma once
// Merkle search tree over 32-byte keys: a search tree whose shape depends only on the set
// of keys (a key's level is its count of leading zero hex digits), so equal sets give
// equal root hashes and differing replicas find their difference by descending only where
// subtree hashes differ. No persistence, no removal; hashes and sizes are recomputed on
// every call (nothing cached in nodes).
// Threads: a plain value, one writer at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corla_core/cas.hpp"
#include "corla_core/hash_sembrado.hpp"

namespace corla_core::mst {

using Key = std::array<std::uint8_t, 32>;

struct NodeData;
using Subtree = std::unique_ptr<NodeData>;  // null = empty subtree

struct NodeData {
  std::vector<Key> keys;          // strictly ascending, never empty in a finished tree
  std::vector<Subtree> children;  // keys.size() + 1
  std::uint32_t level = 0;        // every key here has it; every key below is lower
};

struct MstDiff {
  std::vector<Key> only_in_self;   // ascending
  std::vector<Key> only_in_other;  // ascending
  bool operator==(const MstDiff&) const = default;
};

struct NodeProbe {
  std::vector<Key> keys;
  std::vector<cas::ContentHash> child_hashes;  // one per child, empty ones included
  std::uint32_t level = 0;
  bool operator==(const NodeProbe&) const = default;
};
using ProbeIndex = std::unordered_map<cas::ContentHash, NodeProbe, HashSembrado>;  // randomly seeded

// Leading zero hex digits of the key (64 for the all-zero key).
std::uint32_t level_of(const Key& key);

// BLAKE3 of the single byte "E"; computed once per process.
const cas::ContentHash& empty_subtree_hash();

// In-order iteration; borrows the tree, which must not change while iterating.
class Iter {
 public:
  explicit Iter(const NodeData* root);
  const Key* next();  // null at the end

 private:
  void push_left(const NodeData* n);
  std::vector<std::pair<const NodeData*, std::size_t>> stack_;
};

class Mst {
 public:
  Mst() = default;
  Mst(Mst&&) noexcept = default;
  Mst& operator=(Mst&&) noexcept = default;

  bool insert(const Key& key);  // true when added, false when already present
  bool contains(const Key& key) const;
  std::size_t len() const;
  Iter iter() const { return Iter(root_.get()); }
  cas::ContentHash root_hash() const;
  MstDiff diff(const Mst& other) const;
  ProbeIndex build_probe_index() const;

  const Subtree& root() const { return root_; }

 private:
  Subtree root_;
};

// The same operations over a subtree.
cas::ContentHash subtree_hash(const Subtree& t);
std::size_t len_of(const Subtree& t);
void collect_all(const Subtree& t, std::vector<Key>& out);
// Returns the new subtree and whether the key was added. `level` = level_of(key).
std::pair<Subtree, bool> insert_in(Subtree t, const Key& key, std::uint32_t level);
// Splits a subtree around a key absent from it and of a higher level than all its keys.
std::pair<Subtree, Subtree> split_at(Subtree t, const Key& key);
void diff_subtrees(const Subtree& a, const Subtree& b, std::vector<Key>& out_a, std::vector<Key>& out_b);
void index_subtree(const Subtree& t, ProbeIndex& index);

}  // namespace corla_core::mst
