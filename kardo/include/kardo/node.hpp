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

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kardo/binary_search.hpp"
#include "kardo/ivec.hpp"
#include "kardo/link.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/result.hpp"
#include "kardo/serialization.hpp"

namespace kardo::node {

// A node's entry list of byte strings, in node memory (nodemem.hpp). Copies share one
// block of entries (a count in the block) and the first change through a shared list
// copies it (copy on write): a node copied for a change shares every list the change does
// not touch, and a leaf that keeps its recent inserts beside its entries (`Recent`) shares
// its whole entry lists with the node it was made from. A block's entries share their
// buffers once for the block (IVec::share_into, IVec::drop_all), not once per list.
// Const access never copies; non-const access (`data`, `begin`, `operator[]`, every
// change) makes the list the block's only owner first. Lists are plain values: one
// thread changes a list while others may read copies of it.
class IVecList {
 public:
  using value_type = IVec;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = IVec&;
  using const_reference = const IVec&;
  using pointer = IVec*;
  using const_pointer = const IVec*;
  using iterator = IVec*;
  using const_iterator = const IVec*;

  IVecList() noexcept = default;
  IVecList(std::initializer_list<IVec> items) { append_shares(items.begin(), items.size()); }
  template <class It>
    requires(!std::is_integral_v<It>)
  IVecList(It first, It last) {
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(IVec(*first));
  }
  IVecList(const IVecList& other) noexcept : items_(other.items_), size_(other.size_), cap_(other.cap_) {
    if (items_ != nullptr) refs().fetch_add(1, std::memory_order_relaxed);
  }
  IVecList(IVecList&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        cap_(std::exchange(other.cap_, 0)) {}
  IVecList& operator=(const IVecList& other) {
    if (this != &other) {
      IVecList copy(other);
      swap(copy);
    }
    return *this;
  }
  IVecList& operator=(IVecList&& other) noexcept {
    if (this != &other) {
      IVecList taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~IVecList() {
    if (items_ != nullptr) drop();
  }
  void swap(IVecList& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return cap_; }
  const IVec* data() const noexcept { return items_; }
  const IVec* begin() const noexcept { return items_; }
  const IVec* end() const noexcept { return items_ + size_; }
  const IVec* cbegin() const noexcept { return items_; }
  const IVec* cend() const noexcept { return items_ + size_; }
  const IVec& operator[](std::size_t i) const noexcept { return items_[i]; }
  const IVec& at(std::size_t i) const;
  const IVec& front() const noexcept { return items_[0]; }
  const IVec& back() const noexcept { return items_[size_ - 1]; }

  IVec* data() { return own(); }
  IVec* begin() { return own(); }
  IVec* end() { return own() + size_; }
  IVec& operator[](std::size_t i) { return own()[i]; }
  IVec& front() { return own()[0]; }
  IVec& back() { return own()[size_ - 1]; }

  // Whether another list shares this one's entries (for tests).
  bool shared() const noexcept { return items_ != nullptr && refs().load(std::memory_order_acquire) != 1; }

  void reserve(std::size_t n) {
    if (n > cap_ || shared()) rebuild(std::max(n, std::size_t{size_}));
  }
  void shrink_to_fit() {
    if (cap_ != size_ && !shared()) rebuild(size_);
  }
  void clear() noexcept {
    drop();
    items_ = nullptr;
    size_ = cap_ = 0;
  }
  void resize(std::size_t n);
  void push_back(const IVec& v) { emplace_back(v); }
  void push_back(IVec&& v) { emplace_back(std::move(v)); }
  template <class... A>
  IVec& emplace_back(A&&... args) {
    IVec made(std::forward<A>(args)...);
    grow_for(size_ + 1);
    IVec* slot = items_ + size_;
    new (slot) IVec(std::move(made));
    ++size_;
    return *slot;
  }
  // Inserts at `pos` (a position of this list); returns the inserted entry.
  IVec* insert(const IVec* pos, IVec v);
  IVec* erase(const IVec* pos) { return erase(pos, pos + 1); }
  IVec* erase(const IVec* first, const IVec* last);

  // Moves the entries from `at` on into a new list of their exact size and keeps the
  // first `at` (the block keeps its size: see `shrink_to_fit`).
  IVecList take_tail(std::size_t at);

  // Appends copies of `from[0..n)` (which must not lie in this list).
  void append_shares(const IVec* from, std::size_t n) {
    grow_for(size_ + n);
    IVec::share_into(from, items_ + size_, n);
    size_ += static_cast<std::uint32_t>(n);
  }

  friend bool operator==(const IVecList& a, const IVecList& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a.items_[i] == b.items_[i])) return false;
    }
    return true;
  }

 private:
  // A block: its share count, padding to 16 bytes, then `cap_` entries.
  static constexpr std::size_t kHeader = 16;
  std::atomic<std::uint64_t>& refs() const noexcept {
    return *reinterpret_cast<std::atomic<std::uint64_t>*>(reinterpret_cast<char*>(items_) - kHeader);
  }
  // The entries, this list their block's only owner.
  IVec* own() {
    if (shared()) rebuild(cap_);
    return items_;
  }
  // Room for `n` entries in a block of this list's own: a shared block is copied at the
  // size asked for, a full own block doubles (`reserve` sizes exactly).
  void grow_for(std::size_t n) {
    if (shared()) {
      rebuild(std::max<std::size_t>(n, cap_));
    } else if (n > cap_) {
      rebuild(std::max<std::size_t>(n, 2 * std::size_t{cap_}));
    }
  }
  // Moves (own block) or shares (shared block) the entries into a new block of `cap`.
  void rebuild(std::size_t cap);
  void drop() noexcept;

  IVec* items_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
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
// the entries drops it. The array carries a share count: a node made from another that
// shares its entry lists shares its built array too (`share`) instead of copying it.
// Building is safe beside concurrent readers of a shared node (the first build wins).
class SearchAid {
 public:
  SearchAid() = default;
  SearchAid(const SearchAid&) noexcept {}
  SearchAid& operator=(const SearchAid&) noexcept {
    reset();
    return *this;
  }
  // A node is moved only while one thread holds it (before it is published): plain
  // loads and stores, no locked exchange per move.
  SearchAid(SearchAid&& other) noexcept : built_(other.built_.load(std::memory_order_relaxed)) {
    other.built_.store(0, std::memory_order_relaxed);
  }
  SearchAid& operator=(SearchAid&& other) noexcept {
    if (this != &other) {
      const std::uintptr_t taken = other.built_.load(std::memory_order_relaxed);
      other.built_.store(0, std::memory_order_relaxed);
      release_cells(untag(built_.load(std::memory_order_relaxed)));
      built_.store(taken, std::memory_order_relaxed);
    }
    return *this;
  }
  ~SearchAid() { reset(); }
  friend bool operator==(const SearchAid&, const SearchAid&) { return true; }

  // The prefixes of `keys` (which must be the entries it was built from).
  const std::uint64_t* prefixes(const IVecList& keys) const { return untag(built(keys, false)); }
  // The same for an index node, plus its child hints (none when this aid was built
  // without them): kChildHints cells per key, addresses last seen for that child (its
  // page, its node's search aid, its leaf's value list), zero at first. A hint is only
  // ever asked for ahead of time, never trusted (the page table decides), so a stale one
  // costs a wasted prefetch; read and write hints with std::atomic_ref, relaxed.
  // An index node's prefixes are binary_search::key_head's, taken past the leading bytes
  // its keys share (`skip`), so that separators of an unbounded node do not tie on them.
  static constexpr std::size_t kChildHints = 3;
  struct IndexAid {
    const std::uint64_t* heads;
    std::uint64_t* hints;
    std::size_t skip;
  };
  IndexAid prefixes_and_hints(const IVecList& keys) const {
    const std::uintptr_t b = built(keys, true);
    std::uint64_t* array = untag(b);
    return {array, (b & 1) != 0 ? array + keys.size() : nullptr, static_cast<std::size_t>(array[-2])};
  }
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
  // The same for the same `from_len` keys (a copy of `from`).
  void build_copied(const std::uint64_t* from, std::size_t from_len);
  // An index node's heads and the bytes they skip when this aid is built with child
  // hints, else none; builds nothing.
  std::optional<std::pair<const std::uint64_t*, std::size_t>> index_heads_if_built() const noexcept {
    const std::uintptr_t b = built_.load(std::memory_order_acquire);
    if ((b & 1) == 0) return std::nullopt;
    const std::uint64_t* array = untag(b);
    return std::pair{array, static_cast<std::size_t>(array[-2])};
  }
  // Builds this aid, with child hints (all zero), for index keys that are `from_len` keys
  // with heads `from` past `skip` bytes and one more at `at` with head `head`, copying the
  // others' heads instead of reading every key again. Replaces whatever this aid held.
  void build_index_inserted(const std::uint64_t* from, std::size_t from_len, std::size_t skip, std::size_t at,
                            std::uint64_t head);
  // Takes a share of `other`'s built array as this aid (none when `other` has none):
  // for a node whose entry lists are `other`'s node's. `other` may be read by other
  // threads meanwhile.
  void share(const SearchAid& other);
  // A new array of `cells` cells (at least one) with its share count at one and no bytes
  // skipped, for `adopt`.
  static std::uint64_t* allocate_cells(std::size_t cells);
  // Takes `prefixes` (from allocate_cells, one per key, no child hints) as this aid.
  void adopt(std::uint64_t* prefixes);
  // The built array's address, 0 when not built (a hint for a parent's cells).
  std::uint64_t address() const noexcept {
    return reinterpret_cast<std::uint64_t>(untag(built_.load(std::memory_order_acquire)));
  }
  void reset() noexcept {
    if (built_.load(std::memory_order_relaxed) != 0) {
      release_cells(untag(built_.exchange(0, std::memory_order_acq_rel)));
    }
  }

 private:
  // Gives back one share of an array from allocate_cells (null: nothing), freeing it
  // with the last.
  static void release_cells(std::uint64_t* cells) noexcept;
  static std::uint64_t* untag(std::uintptr_t built) noexcept {
    return reinterpret_cast<std::uint64_t*>(built & ~std::uintptr_t{1});
  }
  // The built array, tagged (see built_); builds it on first use. Every lookup asks, so
  // the built case is inline.
  std::uintptr_t built(const IVecList& keys, bool hints) const {
    if (const std::uintptr_t b = built_.load(std::memory_order_acquire)) return b;
    return build(keys, hints);
  }
  std::uintptr_t build(const IVecList& keys, bool hints) const;
  // The array's address, its low bit set when child hints follow the prefixes (an aid
  // built by a leaf lookup has none); 0 = not built.
  mutable std::atomic<std::uintptr_t> built_{0};
};

// A leaf's latest few Sets, kept in the node beside its entry lists instead of merged
// into new copies of them: a Set copies these few slots and shares the lists (copy on
// write), so a write to a leaf costs O(kSlots) instead of O(entries) until the slots are
// full, when the next Set merges them all into new lists. Inline in the node, not behind a
// pointer: a lookup reads them from the node's own lines, no extra miss. Slots are in key
// order with distinct keys (stored keys, without the node's prefix); a slot's value
// replaces an entry of the same key, else the key is new to the leaf. Deletes are never
// held here (a Del merges the slots first).
// Nine slots (so that a page's links never merge before its chain is consolidated) saved
// about 3 % of the instructions of a random batch but measured alike on a random fill of
// 1M entries in batches of 1000 (six alternating pairs, median 0.268 M/s against 0.265),
// with reads no faster and every node larger: four are kept.
// Nine slots also bound what keeping a page's Sets as a persistent chain of delta
// records would save (each page version one record pointing at the older ones, no merge
// before the page is written whole): on random batches of 1000 they cost the same
// instructions per entry (7.32k against 7.29k, tree of 100 k: the merge they save is
// eaten by the longer scan of every lookup and the longer merge at consolidation) and
// measured alike on two processors, tree of 1M (six alternating pairs: 2.62-3.38 ms per
// batch against 2.58-3.31). A chain adds to that a record allocated and freed per link
// for a slot copy of under 100 instructions, and a lookup of a new key walks every
// record behind its own pointer, a miss each where the slots cost none.
class Recent {
 public:
  static constexpr std::size_t kSlots = 4;

  Recent() noexcept = default;
  Recent(const Recent& other) { copy_from(other); }
  // Moves and copies touch only the slots in use (a node is moved several times on its
  // way into a page).
  Recent(Recent&& other) noexcept { take(other); }
  Recent& operator=(const Recent& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  Recent& operator=(Recent&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~Recent() {
    if (count_ != 0) clear();
  }

  std::size_t count() const noexcept { return count_; }
  // Of the slots, how many hold keys the entry lists do not.
  std::size_t fresh() const noexcept { return fresh_; }
  // The slots' bytes (keys and values) less the bytes of the entries they replace.
  std::int64_t added_bytes() const noexcept { return added_bytes_; }
  const IVec& key(std::size_t i) const noexcept { return keys()[i]; }
  const IVec& value(std::size_t i) const noexcept { return values()[i]; }

  // Puts (key, value) into a new slot at `at` (keeping key order); `replaced` is the
  // entry's value in the lists (none: the key is new to the leaf), `list_at` the key's
  // place in the lists (its entry's index, or where it would be inserted).
  void insert(std::size_t at, IVec key, IVec value, const IVec* replaced, std::size_t list_at);
  // The place in the lists of slot `i`'s key, as `insert` was told, and whether the lists
  // hold that key: a merge puts the slots in without searching the lists again.
  std::size_t list_at(std::size_t i) const noexcept { return places_[i] & ~kInLists; }
  bool in_lists(std::size_t i) const noexcept { return (places_[i] & kInLists) != 0; }
  // Gives slot `i` a new value.
  void set_value(std::size_t i, IVec value);
  void clear() noexcept;

 private:
  IVec* keys() noexcept { return reinterpret_cast<IVec*>(keys_); }
  IVec* values() noexcept { return reinterpret_cast<IVec*>(values_); }
  const IVec* keys() const noexcept { return reinterpret_cast<const IVec*>(keys_); }
  const IVec* values() const noexcept { return reinterpret_cast<const IVec*>(values_); }
  void copy_from(const Recent& other);
  // The whole slot arrays are copied, a fixed size (a few vector moves); the slots past
  // `count_` hold no values.
  void take(Recent& other) noexcept {
    std::memcpy(keys_, other.keys_, sizeof keys_);
    std::memcpy(values_, other.values_, sizeof values_);
    std::memcpy(places_, other.places_, sizeof places_);
    count_ = std::exchange(other.count_, 0);
    fresh_ = std::exchange(other.fresh_, 0);
    added_bytes_ = std::exchange(other.added_bytes_, 0);
  }

  static constexpr std::uint32_t kInLists = std::uint32_t{1} << 31;
  std::uint8_t count_ = 0;
  std::uint8_t fresh_ = 0;
  std::int32_t added_bytes_ = 0;
  // Per slot: list_at, with kInLists set when the lists hold the key.
  std::uint32_t places_[kSlots];
  // Raw storage, not cleared: only the first `count_` slots hold values (a node moves
  // several times on its way into a page, and clearing these would cost each move).
  alignas(IVec) unsigned char keys_[kSlots * sizeof(IVec)];
  alignas(IVec) unsigned char values_[kSlots * sizeof(IVec)];
};

// The entries of a leaf with its Recent slots merged in, built on the first whole-list
// read of a node that holds slots (iteration, encoding, splits) and kept with the node:
// what `Data::leaf() const` returns then. Not part of the node's value (copies start
// without it, a move takes it along). Building is safe beside concurrent readers of a
// shared node (the first build wins).
class FoldedLeaf {
 public:
  FoldedLeaf() = default;
  FoldedLeaf(const FoldedLeaf&) noexcept {}
  FoldedLeaf& operator=(const FoldedLeaf&) noexcept {
    reset();
    return *this;
  }
  // A node is moved only while one thread holds it (before it is published).
  FoldedLeaf(FoldedLeaf&& other) noexcept : built_(other.built_.load(std::memory_order_relaxed)) {
    other.built_.store(nullptr, std::memory_order_relaxed);
  }
  FoldedLeaf& operator=(FoldedLeaf&& other) noexcept {
    if (this != &other) {
      reset();
      built_.store(other.built_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      other.built_.store(nullptr, std::memory_order_relaxed);
    }
    return *this;
  }
  ~FoldedLeaf() { reset(); }
  const Leaf& get(const Leaf& base, const Recent& recent) const;
  // The merged entries if built, handed over (none otherwise); for the node's only holder.
  std::optional<Leaf> take() noexcept {
    Leaf* b = built_.exchange(nullptr, std::memory_order_acq_rel);
    if (b == nullptr) return std::nullopt;
    std::optional<Leaf> out(std::move(*b));
    delete b;
    return out;
  }
  void reset() noexcept {
    if (built_.load(std::memory_order_relaxed) != nullptr) delete built_.exchange(nullptr, std::memory_order_acq_rel);
  }

 private:
  mutable std::atomic<Leaf*> built_{nullptr};
};

// `base` with `recent`'s slots and, when `key` is given, one more Set (not among the
// slots) merged in: new lists of exactly the merged size. Given `base_prefixes` (the
// search aid of `base`), `prefixes_out` is set to a new aid array of the result (see
// SearchAid::adopt). Given `extra_added`, it is set to the key and value bytes the extra
// Set adds (its value's less the replaced value's when `base` holds the key).
// Given `key_at` (where `key` lies in `base`'s lists, as a search of them gives), the
// lists are not searched for it again.
Leaf fold_leaf(const Leaf& base, const Recent& recent, const IVec* key = nullptr, const IVec* value = nullptr,
               const std::uint64_t* base_prefixes = nullptr, std::uint64_t** prefixes_out = nullptr,
               std::int64_t* extra_added = nullptr, const binary_search::SearchResult* key_at = nullptr);

// The key and value bytes of a leaf's lists, worked out on first use and kept: a write
// checks a leaf's size against its limits, and summing touches every entry of both lists.
// Copies take it along (a copy shares the lists); any mutable access to the lists drops
// it. Any thread may fill it in; all of them store the same value.
class ListBytes {
 public:
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  ListBytes() = default;
  ListBytes(const ListBytes& other) noexcept : bytes_(other.bytes_.load(std::memory_order_relaxed)) {}
  ListBytes& operator=(const ListBytes& other) noexcept {
    bytes_.store(other.bytes_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  friend bool operator==(const ListBytes&, const ListBytes&) { return true; }
  std::uint64_t get() const noexcept { return bytes_.load(std::memory_order_relaxed); }
  void set(std::uint64_t bytes) const noexcept { bytes_.store(bytes, std::memory_order_relaxed); }
  void reset() noexcept { bytes_.store(kUnknown, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint64_t> bytes_{kUnknown};
};

struct Data {
  std::variant<Index, Leaf> v{Leaf{}};
  SearchAid aid;  // of the entry lists in `v` (a leaf's Recent slots are not in it)
  Recent recent;  // a leaf's latest Sets, not yet in its lists
  FoldedLeaf folded;
  ListBytes list_bytes;  // of a leaf's lists in `v`

  bool is_index() const { return std::holds_alternative<Index>(v); }
  bool is_leaf() const { return std::holds_alternative<Leaf>(v); }
  // A leaf's whole entries, its Recent slots merged into its lists first (the merged
  // copy a const read built, if any, is taken instead of merging again).
  Leaf& leaf() {
    Leaf& l = std::get<Leaf>(v);
    if (recent.count() != 0) {
      if (std::optional<Leaf> built = folded.take()) {
        l = std::move(*built);
      } else {
        l = fold_leaf(l, recent);
      }
      recent.clear();
    }
    aid.reset();
    list_bytes.reset();
    return l;
  }
  // A leaf's whole entries: its lists, or with Recent slots a merged copy built once per
  // node (see FoldedLeaf).
  const Leaf& leaf() const {
    const Leaf& l = std::get<Leaf>(v);
    return recent.count() == 0 ? l : folded.get(l, recent);
  }
  // A leaf's lists without its Recent slots (what `aid` describes).
  const Leaf& base_leaf() const { return std::get<Leaf>(v); }
  Index& index() {
    aid.reset();
    return std::get<Index>(v);
  }
  const Index& index() const { return std::get<Index>(v); }
  const IVecList& keys() const { return is_leaf() ? leaf().keys : index().keys; }
  // Entry count; no merge of Recent slots.
  std::size_t len() const {
    return is_leaf() ? std::get<Leaf>(v).keys.size() + recent.fresh() : index().keys.size();
  }
  friend bool operator==(const Data& a, const Data& b) {
    if (a.is_leaf() != b.is_leaf()) return false;
    return a.is_leaf() ? a.leaf() == b.leaf() : a.index() == b.index();
  }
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

// Where a stored key lies in one leaf, as its lookup found it (`Node::node_kv_pair` with a
// place): a write of that key to the same node then takes its place without searching
// again. Valid only for the node that was searched, unchanged.
struct LeafPlace {
  std::uint32_t slot = 0;     // the Recent slot that holds the key, or where it would go
  std::uint32_t list_at = 0;  // its entry in the lists, or where it would be inserted
  bool held = false;          // a Recent slot holds it (the lists were not searched)
  bool in_lists = false;      // the lists hold it (unknown when `held`)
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
  // all of them. Values longer than kPackedValueMax keep their own buffers. Nothing for
  // an index node. The Recent slots are merged in first (fold_recent); the search aid and
  // the list bytes stay (keys and sizes are unchanged).
  void pack_values();
  // Merges a leaf's Recent slots into its lists as `data.leaf()` does, but keeps the
  // search aid (merged along when built) and the list bytes (when known), so the next
  // lookup and size check read the merged lists without building either again. Nothing
  // for an index node or a leaf without slots. For a node no other thread reads.
  void fold_recent();
  // A value this long spans many cache lines already, so a walk gains nothing from its
  // neighbours' bytes being adjacent, while packing would copy it again at every split
  // and whole write of its leaf (a store of file contents pays that per insert).
  static constexpr std::size_t kPackedValueMax = 512;
  // Resident-size estimate from lengths alone (+160 for the node itself).
  std::uint64_t rss() const;
  // A leaf's key and value bytes (stored keys), its Recent slots counted; merges nothing.
  std::size_t leaf_bytes() const;
  // "Node { prefix_len: 0, next: None, ..., data: Leaf(Leaf { keys: [], values: [] }) }"
  std::string debug() const;
  friend bool operator==(const Node&, const Node&) = default;

  // The node's prefix: the first prefix_len bytes of lo.
  Bytes prefix() const { return lo.bytes().first(prefix_len); }

  // --- lookups and deltas -------------------------------------------------------------
  // The stored form of a full key in [lo, hi) (a view into `key`).
  Bytes prefix_encode(Bytes key) const;
  // The stored (key, value) of a leaf for a full key, or none; pointers into the node
  // (into its Recent slots when one holds the key).
  std::optional<std::pair<const IVec*, const IVec*>> leaf_pair_for_key(Bytes key) const;
  // Stored key and current value for a full key in range (the stored key is the node's
  // own when present, else a new string).
  std::pair<IVec, std::optional<IVec>> node_kv_pair(Bytes key) const;
  // The same for a leaf, and where the key lies in it (`place`), for a write of the key
  // to this node that follows.
  std::pair<IVec, std::optional<IVec>> node_kv_pair(Bytes key, LeafPlace& place) const;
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
  // A copy of this node with `link` applied: what copying and then `apply` give. A Set on
  // a leaf goes into the copy's Recent slots (the lists shared) while one is free or holds
  // the key; otherwise the slots and the Set are merged into lists built once at their new
  // size.
  Node applied(const Link& link) const;
  // The same with a leaf's Recent slots and the Set merged into lists built once and its
  // values packed (pack_values): the node a whole write of the page takes. The search aid
  // and the list bytes are carried over when this node has them.
  Node consolidated(const Link& link) const;
  // The same for a Set or Del of the key at `place`, which node_kv_pair found in this
  // very node for that key: the key is not searched for again. The result is the node
  // the overloads without a place give.
  Node applied(const Link& link, const LeafPlace& place) const;
  Node consolidated(const Link& link, const LeafPlace& place) const;
  // applied / consolidated (`merge`), but for the packing; `place` as above, or null.
  Node applied_to(const Link& link, bool merge, const LeafPlace* place = nullptr) const;
  // applied_to, built into `out`, which must be a node as default-constructed: for a
  // caller that holds the place the node is to live in (a page), so that it is not moved
  // there.
  void applied_into(const Link& link, bool merge, const LeafPlace* place, Node& out) const;
  // Records a child split at full key `at` with right half `to`; false when present.
  bool parent_split(Bytes at, std::uint64_t to);
  // The same, giving the new separator's position (none when present).
  std::optional<std::size_t> parent_split_at(Bytes at, std::uint64_t to);
  // Whether an index node holds the separator `at` (a full key in its range).
  bool has_separator(Bytes at) const;
  static Node new_root(std::uint64_t child);

 private:
  // leaf_pair_for_key, also telling where the key lies when `place` is given.
  std::optional<std::pair<const IVec*, const IVec*>> leaf_pair_at(Bytes key, LeafPlace* place) const;

 public:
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
  // The prefix lengths the left and right halves of split_at(at) get (each at least this
  // node's): their stored keys are that much shorter than here. Same contract on `at`.
  std::pair<std::size_t, std::size_t> split_prefixes(std::size_t at) const;
  // The prefix length of the node that cut_into makes of entries [from, to) (at least one
  // entry, none past the last): each key there is stored shorter than here by its
  // difference to this node's prefix length.
  std::size_t cut_prefix(std::size_t from, std::size_t to) const;
  // Cuts this node into `sizes.size()` nodes of those entry counts (each at least 1,
  // summing to the entry count), left to right: this node becomes the first and the
  // others are returned rightmost first, each the same node (separator, prefix, entries)
  // as cutting with split_at from the right end gives, but every entry moved and its key
  // re-encoded at most once. The returned nodes but the rightmost have no `next` (the
  // caller links them).
  std::vector<Node> cut_into(std::span<const std::size_t> sizes);
  // A new node holding this node's and its right sibling's entries and ranges.
  Node receive_merge(const Node& right) const;
};

}  // namespace kardo::node
