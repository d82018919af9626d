#pragma once
// Helpers shared by the tree's source files; not part of the public interface.

#include <cstdint>
#include <span>
#include <vector>

#include "kardo/node.hpp"
#include "kardo/tree.hpp"

namespace kardo::tree::detail {

// Gathers the values of a leaf that live in buffers of their own into one buffer, as
// windows of it in key order, so a walk reads a leaf's values from adjacent lines.
// Nothing for an index node.
void pack_values(node::Node& n);

// One entry of a leaf with a run of a batch's writes merged in: borrowed views into the
// leaf and the writes, valid while both are.
struct MergedEntry {
  static constexpr std::uint32_t kNew = ~std::uint32_t{0};
  Bytes key;                // as the leaf stores it (without the leaf's prefix)
  const IVec* value;        // what the entry holds after the writes
  std::size_t bytes_to;     // key and value bytes of the entries up to this one, itself included
  std::uint32_t old;        // its position in the leaf's lists (not its Recent slots) when its key is there, else kNew
  bool old_value;           // `value` is the leaf's own (entries of the leaf taken whole)
};

// Merges `writes` (sorted by key, all within the range of `leaf`) into the entries of
// `leaf`, into `out` (cleared first); the positions in `writes` of those that change the
// leaf are appended to `changed`, in key order. A write that sets the value a key holds
// already, or removes an absent key, changes nothing and is left out of `changed`.
void merge_writes(const node::Node& leaf, std::span<const Tree::StagedWrite> writes, std::vector<MergedEntry>& out,
                  std::vector<std::size_t>& changed);

// The entries `merge_writes` made of `leaf`, measured and cut into new nodes straight
// from the borrowed keys and values: each entry is copied once, into the node that keeps
// it, its key stored at that node's prefix from the start. The nodes are the ones
// Node::cut_into makes of the merged leaf (same bounds, separators, prefixes, entries).
// Borrows `leaf` and `entries`, which must outlive it.
class MergedLeaf {
 public:
  MergedLeaf(const node::Node& leaf, std::span<const MergedEntry> entries);

  std::size_t count() const { return entries_.size(); }
  // Key and value bytes (keys as the leaf stores them) of entries [from, to).
  std::size_t bytes(std::size_t from, std::size_t to) const {
    return (to == 0 ? 0 : entries_[to - 1].bytes_to) - (from == 0 ? 0 : entries_[from - 1].bytes_to);
  }
  // The prefix length of the node made of entries [from, to) (as Node::cut_prefix).
  std::size_t cut_prefix(std::size_t from, std::size_t to) const;
  // Entry counts of the nodes to cut the entries into, left to right: each within
  // `limits` where its entries allow, of two entries at least, and clear of the merge
  // floor as it will be stored where a cut allows. The last leaf of the tree is filled
  // from the left (appends grow it); any other is cut evenly, by count or by bytes.
  std::vector<std::size_t> piece_sizes(const LeafLimits& limits) const;
  // The node of entries [from, to): the leaf's own header for the first (its `next` left
  // as the leaf's: the caller links the nodes), the leaf's `next` for the last, bounds at
  // the separators between them; values not yet packed. [0, 0) of no entries builds the
  // emptied leaf; any other empty range aborts.
  node::Node build(std::size_t from, std::size_t to) const;

 private:
  // The low key of the node starting at entry `s` (0 < s < count): the shortest key
  // that parts entries s - 1 and s.
  IVec split_key(std::size_t s) const;

  const node::Node& leaf_;
  const node::Leaf& old_;
  std::span<const MergedEntry> entries_;
};

}  // namespace kardo::tree::detail
