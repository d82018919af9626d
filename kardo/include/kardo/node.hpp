#pragma once
// kardo::node::Node — one B-link tree node, the content of a tree page: key range
// [lo, hi) (empty = unbounded), right sibling, merge-protocol flags and the entries
// (leaf: keys and values; index: separator keys and child page ids). Keys are stored
// without the node's prefix (the first `prefix_len` bytes of `lo`).
//
// Record (engine encoding; NOT declaration order): next (varint, 0 = none),
// merging_child (varint, 0 = none), merging (byte), prefix_len (byte), lo, hi, then the
// data: tag (0 = Leaf, 1 = Index), varint count, the keys, then the values (byte strings)
// or the child ids (varints) with no second count.
//
// Nodes are plain values without locks; copies share key and value bytes. Operations
// stop the program on violated invariants; they never return errors. Decoding
// untrusted bytes returns Corruption (including sequences of unequal length or a
// prefix longer than a bound), never stops.
//
// Sections: record (node.cpp), lookups and deltas (node_ops.cpp), iteration steps
// (node_iter.cpp), split and merge (node_split.cpp).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kardo/ivec.hpp"
#include "kardo/link.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/result.hpp"
#include "kardo/serialization.hpp"

namespace kardo::node {

// A node's entry lists live in node memory (nodemem.hpp): every change of a node copies
// them, so their blocks are recycled rather than taken from and given back to malloc.
// Copying and destroying a list of byte strings updates each shared buffer's count once
// per run of neighbours in it (IVec::share_into, IVec::release_all), not once per string.
class IVecList : public std::vector<IVec, nodemem::Allocator<IVec>> {
  using Base = std::vector<IVec, nodemem::Allocator<IVec>>;

 public:
  using Base::Base;
  IVecList() = default;
  IVecList(const IVecList& other) : Base() {
    Base::reserve(other.size());
    append_shares(other.data(), other.size());
  }
  IVecList(IVecList&&) noexcept = default;
  IVecList& operator=(const IVecList& other) {
    if (this != &other) {
      IVec::release_all(Base::data(), Base::size());
      Base::clear();
      append_shares(other.data(), other.size());
    }
    return *this;
  }
  IVecList& operator=(IVecList&&) noexcept = default;
  ~IVecList() { IVec::release_all(Base::data(), Base::size()); }

  // Appends copies of `from[0..n)` (which must not lie in this list).
  void append_shares(const IVec* from, std::size_t n) {
    const std::size_t at = Base::size();
    Base::resize(at + n);
    IVec::share_into(from, Base::data() + at, n);
  }
};
using PidList = std::vector<std::uint64_t, nodemem::Allocator<std::uint64_t>>;

struct Leaf {
  IVecList keys;
  IVecList values;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

struct Index {
  IVecList keys;
  PidList pointers;
  friend bool operator==(const Index&, const Index&) = default;
};

// Every stored key's order-preserving 8-byte prefix (binary_search::key_prefix), built on the
// first lookup of a node: a search steps through this flat array (8 keys per cache line)
// and compares whole keys only where prefixes tie. Not part of the node's value: copies
// start without it (a move takes it along), it compares equal, and any mutable access to
// the entries drops it.
// Building is safe beside concurrent readers of a shared node (the first build wins).
class SearchAid {
 public:
  SearchAid() = default;
  SearchAid(const SearchAid&) noexcept {}
  SearchAid& operator=(const SearchAid&) noexcept {
    reset();
    return *this;
  }
  SearchAid(SearchAid&& other) noexcept
      : built_(other.built_.exchange(0, std::memory_order_acq_rel)) {}
  SearchAid& operator=(SearchAid&& other) noexcept {
    if (this != &other) {
      const std::uintptr_t taken = other.built_.exchange(0, std::memory_order_acq_rel);
      nodemem::deallocate(untag(built_.exchange(taken, std::memory_order_acq_rel)));
    }
    return *this;
  }
  ~SearchAid() { reset(); }
  friend bool operator==(const SearchAid&, const SearchAid&) { return true; }

  // The prefixes of `keys` (which must be the entries it was built from).
  const std::uint64_t* prefixes(const IVecList& keys) const;
  // The same for an index node, plus its child hints (none when this aid was built
  // without them): kChildHints cells per key, addresses last seen for that child (its
  // page, its node's search aid, its leaf's value list), zero at first. A hint is only
  // ever asked for ahead of time, never trusted (the page table decides), so a stale one
  // costs a wasted prefetch; read and write hints with std::atomic_ref, relaxed.
  static constexpr std::size_t kChildHints = 3;
  std::pair<const std::uint64_t*, std::uint64_t*> prefixes_and_hints(const IVecList& keys) const;
  // The prefixes when built without child hints (as a leaf's are), else null; builds
  // nothing.
  const std::uint64_t* prefixes_if_built() const noexcept {
    const std::uintptr_t b = built_.load(std::memory_order_acquire);
    return (b & 1) != 0 ? nullptr : untag(b);
  }
  // Builds this aid for keys that are `from_len` keys with prefixes `from` (as given by
  // `prefixes_if_built`) and `key` inserted at `at`, copying theirs instead of reading
  // every key again. Replaces whatever this aid held.
  void build_inserted(const std::uint64_t* from, std::size_t from_len, std::size_t at, Bytes key);
  // The built array's address, 0 when not built (a hint for a parent's cells).
  std::uint64_t address() const noexcept {
    return reinterpret_cast<std::uint64_t>(untag(built_.load(std::memory_order_acquire)));
  }
  void reset() noexcept { nodemem::deallocate(untag(built_.exchange(0, std::memory_order_acq_rel))); }

 private:
  static std::uint64_t* untag(std::uintptr_t built) noexcept {
    return reinterpret_cast<std::uint64_t*>(built & ~std::uintptr_t{1});
  }
  std::uintptr_t built(const IVecList& keys, bool hints) const;
  // The array's address, its low bit set when child hints follow the prefixes (an aid
  // built by a leaf lookup has none); 0 = not built.
  mutable std::atomic<std::uintptr_t> built_{0};
};

struct Data {
  std::variant<Index, Leaf> v{Leaf{}};
  SearchAid aid;

  bool is_index() const { return std::holds_alternative<Index>(v); }
  bool is_leaf() const { return std::holds_alternative<Leaf>(v); }
  Leaf& leaf() {
    aid.reset();
    return std::get<Leaf>(v);
  }
  const Leaf& leaf() const { return std::get<Leaf>(v); }
  Index& index() {
    aid.reset();
    return std::get<Index>(v);
  }
  const Index& index() const { return std::get<Index>(v); }
  const IVecList& keys() const { return is_leaf() ? leaf().keys : index().keys; }
  std::size_t len() const { return keys().size(); }
  friend bool operator==(const Data&, const Data&) = default;
};

// One end of an iteration range.
struct Bound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  IVec key;  // full key; empty for Unbounded

  static Bound included(IVec key) { return {Kind::Included, std::move(key)}; }
  static Bound excluded(IVec key) { return {Kind::Excluded, std::move(key)}; }
  static Bound unbounded() { return {Kind::Unbounded, IVec()}; }
};

struct Node {
  std::uint8_t prefix_len = 0;
  std::optional<std::uint64_t> next;           // non-zero page id
  std::optional<std::uint64_t> merging_child;  // non-zero page id
  bool merging = false;
  IVec lo;
  IVec hi;
  Data data;

  // --- record -----------------------------------------------------------------------
  std::uint64_t serialized_size() const;
  void serialize_into(serialization::Out& buf) const;
  static Result<Node> deserialize(serialization::In& buf);
  // The same from bytes inside `whole`: long keys and values become windows into its
  // buffer instead of copies (a page read back shares one buffer).
  static Result<Node> deserialize(serialization::In& buf, const IVec& whole);
  // Gathers a leaf's values that live in buffers of their own into one buffer, as windows
  // of it in key order (short values stay inline; every value keeps its bytes): a walk
  // reads them from adjacent lines, and a copy of the node updates one buffer count for
  // all of them. Nothing for an index node.
  void pack_values();
  // Resident-size estimate from lengths alone (+160 for the node itself).
  std::uint64_t rss() const;
  // "Node { prefix_len: 0, next: None, ..., data: Leaf(Leaf { keys: [], values: [] }) }"
  std::string debug() const;
  friend bool operator==(const Node&, const Node&) = default;

  // The node's prefix: the first prefix_len bytes of lo.
  Bytes prefix() const { return lo.bytes().first(prefix_len); }

  // --- lookups and deltas -------------------------------------------------------------
  // The stored form of a full key in [lo, hi) (a view into `key`).
  Bytes prefix_encode(Bytes key) const;
  // The stored (key, value) of a leaf for a full key, or none; pointers into the node.
  std::optional<std::pair<const IVec*, const IVec*>> leaf_pair_for_key(Bytes key) const;
  // Stored key and current value for a full key in range (the stored key is the node's
  // own when present, else a new string).
  std::pair<IVec, std::optional<IVec>> node_kv_pair(Bytes key) const;
  // (position, child page id) of the child of an index node that covers `key`.
  std::pair<std::size_t, std::uint64_t> index_next_node(Bytes key) const;
  // The same plus that child's first hint cell in the search aid (SearchAid::kChildHints
  // of them; null when the aid has none), valid while the node is.
  struct ChildStep {
    std::size_t pos;
    std::uint64_t child;
    std::uint64_t* hint;
  };
  ChildStep index_child(Bytes key) const;
  // Applies one delta in place.
  void apply(const Link& link);
  // Takes every field of `from` but its entries (`data` stays as it is).
  void copy_header(const Node& from);
  // A copy of this node with `link` applied: what copying and then `apply` give, the
  // lists of a leaf that gains an entry built once at their new size.
  Node applied(const Link& link) const;
  // Records a child split at full key `at` with right half `to`; false when present.
  bool parent_split(Bytes at, std::uint64_t to);
  // Whether an index node holds the separator `at` (a full key in its range).
  bool has_separator(Bytes at) const;
  static Node new_root(std::uint64_t child);
  static Node new_hoisted_root(std::uint64_t left, IVec at, std::uint64_t right);

  // --- iteration steps (leaves) -------------------------------------------------------
  std::optional<std::pair<IVec, IVec>> successor(const Bound& bound) const;
  // Index in the leaf's lists of the entry `successor` returns; none when it returns none.
  std::optional<std::size_t> successor_index(const Bound& bound) const;
  // Index in the leaf's lists of the first entry past an upper bound (the entry count when
  // every entry lies within it; Unbounded included). Any bound key, in range or not.
  std::size_t end_index(const Bound& hi) const;
  // The leaf's entry at `idx` (below its entry count), its key with the prefix restored.
  std::pair<IVec, IVec> leaf_entry(std::size_t idx) const;
  std::optional<std::pair<IVec, IVec>> predecessor(const Bound& bound) const;
  bool contains_lower_bound(const Bound& bound, bool is_forward) const;
  bool contains_upper_bound(const Bound& bound) const;

  // --- split and merge ------------------------------------------------------------------
  // Turns this node (at least 3 keys) into the left half and returns the right half.
  Node split() { return split_at(data.len() / 2 + 1); }
  // The same with the first `at` entries kept on the left (1 <= at < entry count).
  Node split_at(std::size_t at);
  // A new node holding this node's and its right sibling's entries and ranges.
  Node receive_merge(const Node& right) const;
};

}  // namespace kardo::node
