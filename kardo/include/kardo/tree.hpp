#pragma once
// kardo::tree::Tree — one named ordered map of byte strings: a lock-free B-link tree
// whose nodes are pages of the page cache. Every change is a compare-and-swap of one page
// (a delta appended with `link`, or a whole node with `replace`); splits, root hoists
// and merges are started by whichever write meets them (reads change nothing), and an
// announced merge is finished by any operation that meets it.
//
// Handles are cheap shared pointers; every operation may run on any thread at once.
// Each public operation pins an epoch guard and takes a shared protector of the
// process-wide concurrency control; the `_inner` forms take no protector (for holders of
// the exclusive one).
//
// Sections: traversal and structure changes (tree_traverse.cpp), reads, writes and
// read-modify-write (tree_ops.cpp), iterators (iter.cpp), debug form and checksums
// (tree_debug.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/context.hpp"
#include "kardo/key_locks.hpp"
#include "kardo/node.hpp"
#include "kardo/subscriber.hpp"

namespace kardo::batch {
struct Batch;
}

namespace kardo::tree {

using PageId = pagecache::PageId;
using node::Bound;

// Split an index node with more separators than this; a merge candidate has fewer than
// the second. Leaves take their limits from the database's settings (LeafLimits).
inline constexpr std::size_t kIndexSplit = 64;
inline constexpr std::size_t kIndexMerge = 16;
inline constexpr std::uint64_t kMaxDescentPasses = 1'000'000;

// Why a descent starts again from the root.
enum class DescentRestart : std::uint8_t {
  PageFreed,         // the page the descent went to is free
  NodeMerging,       // the node is being merged into its left sibling
  KeyBelowLowBound,  // a stale pointer led to a node whose low bound is above the key
  AfterSplit,        // the descent split the node
  AfterRootHoist,    // the descent hoisted a new root
  ParentSplitLost,   // the unsplit parent already holds the separator
  AfterMergeStart,   // the descent announced and ran a merge
};
inline constexpr std::size_t kDescentRestartKinds = 7;
static_assert(static_cast<std::size_t>(DescentRestart::AfterMergeStart) + 1 == kDescentRestartKinds);

// What one descent or iterator walk met before it ran past kMaxDescentPasses: its
// restarts by reason (indexed by DescentRestart), its steps to a neighbour leaf, and a
// walk's turns back from a page the engine changed (wrote, split, merged) after the walk
// read it, which are the engine's own doing as a descent's own splits are.
struct DescentTally {
  std::uint64_t restarts[kDescentRestartKinds] = {};
  std::uint64_t sibling_steps = 0;
  std::uint64_t changed_under = 0;
};
// The error of a descent or walk (`op`, named in a ReportableBug) that ran past
// kMaxDescentPasses. Mostly restarts after the engine's own splits, merges, root hoists
// and writes: its changes do not settle on a page graph that reads soundly, a
// ReportableBug (nothing on disk is damaged). Otherwise the graph leads nowhere (a
// sibling loop, a child that is not there or not in range): Corruption.
Error descent_runaway_error(const DescentTally& tally, std::string_view op = "view_for_key");

// Seams for tests, per thread, empty in normal use: tests set them to interleave
// threads at fixed points of tree operations. Called with no lock held (an epoch guard
// may be pinned, so a hook must not wait for pages to be reclaimed).
struct TreeHooks {
  // merge_node: the child is capped (takes no more entries) and not yet absorbed.
  std::function<void(PageId child)> after_merge_cap;
  // view_for_key: an index node routed the descent to `child`, which is not yet read.
  std::function<void(PageId child)> before_child_read;
  // view_for_key starts again from the root.
  std::function<void(DescentRestart why)> on_restart;
};
TreeHooks& hooks();

// How a large write batch is split across the engine's batch helpers (see
// batch_helpers.hpp and Tree::apply_batch). Process-wide; tests and tools lower the sizes
// to take the split path with small batches.
struct BatchSplit {
  // Batches of at least this many writes are split (smaller ones apply on the caller).
  std::size_t from = 512;
  // About this many writes to a run of the batch: whoever applies the batch takes runs
  // one at a time. A cut between two runs is kept only where their writes fall in
  // different leaves as the tree stands (appends to the last leaf stay one run).
  std::size_t run = 128;
  // Helpers are taken only for processors no applying batch or busy helper uses.
  bool spare_cores_only = true;
  // Tests: cut also where two runs start in one leaf (the runs then race on its swaps).
  bool cut_in_leaves = false;
  // Tests: split batches someone watches too; their events then come in key order
  // within each run only (each key's events still in the order its writes took effect).
  // A registration still waits for the split batches under way.
  bool split_watched = false;
};
void set_batch_split(const BatchSplit& split);
BatchSplit batch_split();
// Batches a batch helper applied a run of, since the process started.
std::uint64_t split_batches_applied();

// (key, current value, new value) -> new value (none deletes).
using MergeOperator = std::function<std::optional<IVec>(Bytes key, std::optional<Bytes> old,
                                                        Bytes merged)>;

struct TreeInner {
  IVec name;
  context::Context context;
  subscriber::Subscribers subscribers;
  std::atomic<PageId> root;
  std::shared_mutex merge_operator_lock;
  std::optional<MergeOperator> merge_operator;
  // The keys of the batches being applied (batches of several threads apply at once).
  key_locks::KeyLocks batch_keys;

  TreeInner(IVec n, context::Context c, PageId r)
      : name(std::move(n)), context(std::move(c)), root(r) {}
  // Flushes the log until nothing is left (errors are logged, never raised).
  ~TreeInner();
};

// One node as a traversal saw it; valid while the guard it was read under lives.
struct View {
  pagecache::NodeView node_view;
  PageId pid;
  std::uint64_t size;
  const node::Node& operator*() const { return *node_view; }
  const node::Node* operator->() const { return &*node_view; }
  const pagecache::PageView& page() const { return node_view.view; }
};

// A compare-and-swap that did not happen: the value found and the one proposed.
struct CompareAndSwapError {
  std::optional<IVec> current_value;
  std::optional<IVec> proposed_value;
  static constexpr const char* kDisplay = "Compare and swap conflict";
};
using CasOutcome = kardo::expected<void, CompareAndSwapError>;

// Internal two-level result of one attempt: the value, or a conflict (retry).
struct Conflict {};
template <class T>
using Attempt = kardo::expected<T, Conflict>;

class Iter;

// A leaf splits past split_entries entries or split_bytes bytes of keys and values (when
// a cut leaves both halves above the merge floor); it is a merge candidate below both
// merge floors. Read from config::Inner (leaf_split_entries and the like).
struct LeafLimits {
  std::size_t split_entries;
  std::size_t split_bytes;
  std::size_t merge_entries;
  std::size_t merge_bytes;
};

// Bytes of keys and values of entries [from, to) of a leaf (how its limits are measured).
std::size_t leaf_bytes(const node::Leaf& leaf, std::size_t from, std::size_t to);
// Where a leaf of `limits` is cut (the first entry of the right half), or none while it
// is within its limits or no cut would leave both halves above the merge floor. The last
// leaf of its level (appends grow it) keeps all but what its right half needs.
std::optional<std::size_t> leaf_cut(const node::Node& leaf, const LeafLimits& limits);
// Whether a leaf is below both merge floors.
bool leaf_below_floor(const node::Node& leaf, const LeafLimits& limits);

// The leaves after the one a descent reached, as their parent listed them when the
// descent passed it: page ids, and the addresses it last saw for their pages and value
// lists. Only an aid for a walk asking for pages ahead of time: the walk still steps
// along right-sibling links and checks every page it reads, so a stale run costs wasted
// prefetches only.
struct LeafRun {
  static constexpr std::size_t kMax = 16;
  std::size_t count = 0;  // listed leaves, the reached one first; 0 when none
  std::size_t pos = 0;    // the walk's current leaf in the run
  PageId pids[kMax];
  std::uint64_t pages[kMax];   // 0 when the parent had no address
  std::uint64_t values[kMax];  // a leaf's value list, 0 when the parent had no address
};

class Tree {
 public:
  explicit Tree(arc::Arc<TreeInner> inner) : inner_(std::move(inner)) {}

  // ---- reads -------------------------------------------------------------------------
  // The value stored under `key`: its own copy up to 256 bytes, a share of the stored
  // bytes above (either way unchanged by later writes).
  Result<std::optional<IVec>> get(Bytes key) const;
  Result<Attempt<std::optional<IVec>>> get_inner(Bytes key, Guard& guard) const;
  Result<bool> contains_key(Bytes key) const;
  IVec name() const { return inner_->name; }
  // Walks every level as the debug form does. Corruption when a page cannot be read, an
  // index node has no children or a page is met twice; Io errors of reads pass through.
  // Meant for a tree no one changes meanwhile: a page merged away during the walk
  // reads as unreadable.
  Result<void> verify_integrity() const;
  // The level-by-level dump; none when verify_integrity would fail.
  std::optional<std::string> debug() const;

  // ---- writes ------------------------------------------------------------------------
  Result<std::optional<IVec>> insert(Bytes key, IVec value) const;
  Result<std::optional<IVec>> remove(Bytes key) const;
  Result<Attempt<std::optional<IVec>>> insert_inner(Bytes key, std::optional<IVec> value,
                                                    Guard& guard) const;
  Result<CasOutcome> compare_and_swap(Bytes key, std::optional<Bytes> old,
                                      std::optional<IVec> fresh) const;
  Result<std::optional<IVec>> update_and_fetch(
      Bytes key, const std::function<std::optional<IVec>(std::optional<Bytes>)>& f) const;
  Result<std::optional<std::pair<IVec, IVec>>> pop_min() const;
  Result<std::optional<std::pair<IVec, IVec>>> pop_max() const;
  Result<void> clear() const;
  Result<std::uint64_t> flush() const;
  Result<void> gc_pages(std::vector<PageId> pids) const;
  void set_merge_operator(MergeOperator op) const;
  Result<std::optional<IVec>> merge_inner(Bytes key, Bytes value) const;
  // Applies the batch in key order, one change per leaf it touches (see tree_batch.cpp),
  // all inside one write batch of the log. Batches of several threads apply at once;
  // two with a common key apply one after the other, and no reader sees part of one.
  Result<void> apply_batch(batch::Batch batch) const;

  // ---- iteration ---------------------------------------------------------------------
  Iter iter() const;
  Iter range(Bound lo, Bound hi) const;
  Iter scan_prefix(Bytes prefix) const;
  // The number of entries (a walk of the whole tree); the first unreadable page ends it
  // with that page's error.
  Result<std::uint64_t> len() const;
  bool is_empty() const;
  Result<std::optional<std::pair<IVec, IVec>>> first() const;
  Result<std::optional<std::pair<IVec, IVec>>> last() const;
  Result<std::uint32_t> checksum() const;

  // ---- watching ----------------------------------------------------------------------
  subscriber::Subscriber watch_prefix(Bytes prefix) const;

  // ---- traversal (used by iterators and tests) ---------------------------------------
  // Who descends: a reader changes nothing on the way (an over-full node, a root with a
  // right sibling, a parent missing a separator and a small node are left to the next
  // writer); a writer splits, hoists, fixes parents and starts merges as it meets them.
  // Both help a merge already announced to its end, so no descent waits on another's.
  enum class Descent : std::uint8_t { Read, Write };
  // The leaf for `key`. With `run`, also fills it with the leaves that follow in the
  // last index node passed (none when the root is the leaf). With `parent`, also gives
  // the view of that index node as the descent last saw it (none at the root), and with
  // `grandparent` the index node passed before it (none when there was none): both only
  // as the descent saw them, for a later write to start from after checking them.
  Result<View> view_for_key(Bytes key, Guard& guard, LeafRun* run = nullptr,
                            Descent who = Descent::Read, std::optional<View>* parent = nullptr,
                            std::optional<View>* grandparent = nullptr) const;
  Result<std::optional<View>> view_for_pid(PageId pid, Guard& guard) const;
  Result<void> split_node(const View& view, const std::optional<View>& parent, PageId root,
                          Guard& guard) const;
  Result<bool> root_hoist(PageId from, PageId to, IVec at, Guard& guard) const;
  Result<void> merge_node(const View& parent, PageId child, Guard& guard) const;
  // Adds separator `at` (a full key in the parent's range) for child `to` to `parent`: a
  // ParentSplit delta when the directory's format has it, else the parent rewritten
  // whole. False when the parent already holds the separator; otherwise true with the
  // parent's new view, none when the swap was lost (a later descent adds it).
  Result<std::pair<bool, std::optional<pagecache::PageView>>> add_separator(const View& parent, const IVec& at,
                                                                            PageId to, Guard& guard) const;
  // Writes the sorted `writes` that fall into `leaf`'s range from `from` on, as one change
  // of the leaf (split into as many nodes as it needs, their separators added to
  // `parent`). Returns how many writes it took, 0 when the leaf changed under it (retry).
  // Only for a holder of the group or exclusive protector that holds the writes' keys
  // (see apply_batch).
  struct StagedWrite {
    IVec key;
    std::optional<IVec> value;
  };
  Result<std::size_t> apply_to_leaf(const View& leaf, const std::optional<View>& parent,
                                    std::span<const StagedWrite> writes, Guard& guard) const;

  const arc::Arc<TreeInner>& inner() const { return inner_; }
  pagecache::PageCache& cache() const { return *inner_->context.pagecache; }
  // The leaf limits of the database's settings.
  LeafLimits leaf_limits() const {
    const config::Inner& c = *inner_->context.config.inner;
    return {c.leaf_split_entries, c.leaf_split_bytes, c.leaf_merge_entries, c.leaf_merge_bytes};
  }
  bool ptr_eq(const Tree& other) const { return inner_.ptr_eq(other.inner_); }

 private:
  // The single writes' share of cleaning (PageCache::clean_after_write: recorded for the
  // background cleaner, paid past its bound), after the write with no guard or protector
  // held; an error is logged, never raised.
  void pay_cleaning() const;
  Result<CasOutcome> compare_and_swap_once(Bytes key, std::optional<Bytes> old, std::optional<IVec> fresh) const;
  Result<std::optional<IVec>> merge_once(Bytes key, Bytes value) const;

  arc::Arc<TreeInner> inner_;
};

// Walks one tree in key order from either end between two bounds. Holds no page between
// steps (a private copy of one leaf and the bounds), so it stays correct under concurrent
// changes. Used by one thread at a time.
class Iter {
 public:
  Iter(Tree tree, Bound lo, Bound hi) : tree_(std::move(tree)), lo_(std::move(lo)), hi_(std::move(hi)) {}
  using Item = Result<std::pair<IVec, IVec>>;
  std::optional<Item> next();
  // The next entry forward as views of the iterator's own copy, valid until the next
  // call on this iterator or its end: no share of either string is taken for the caller,
  // so a walk that only looks at each entry costs less. Same order, bounds and errors as
  // `next`, and the two may be mixed.
  using ViewItem = Result<std::pair<Bytes, Bytes>>;
  std::optional<ViewItem> next_view();
  // Walks forward to the end, calling `visit(key, value)` for each entry, until it returns
  // false. The views are valid during the call only: the value is the stored one, read in
  // place (a visitor that skips values never reads them), so each leaf's entries are
  // visited under one epoch guard. A visitor must therefore not call `ebr::barrier`, and
  // long work in it holds back the freeing of memory everywhere. It may use the tree,
  // writes included, and the iterator afterwards. Returns the number of entries visited
  // (the one refused included), or the first engine error.
  template <class F>
  Result<std::uint64_t> visit(F&& visitor) {
    return visit_raw(&visitor, [](void* f, Bytes k, Bytes v) -> bool {
      return (*static_cast<std::remove_reference_t<F>*>(f))(k, v);
    });
  }
  Result<std::uint64_t> visit_raw(void* ctx, bool (*fn)(void*, Bytes, Bytes));
  std::optional<Item> next_inner();
  std::optional<Item> next_back();
  std::optional<Item> next_back_inner();
  std::optional<Item> last() &&;

  // A private copy of one leaf: its bounds and links (`node`, whose entry lists stay
  // empty), its full keys (the prefix restored) in one buffer and a share of each of its
  // values (immutable bytes), so the keys handed out are windows of that buffer and the
  // values share the leaf's own.
  // Shares of values, given back with one count update per run of them in one buffer
  // (destroying a plain vector of them gives back each with a locked add of its own).
  class ValueShares : public std::vector<IVec> {
   public:
    ValueShares() = default;
    ValueShares(const ValueShares&) = default;
    ValueShares(ValueShares&&) noexcept = default;
    ValueShares& operator=(const ValueShares& other) {
      if (this != &other) {
        release();
        std::vector<IVec>::operator=(other);
      }
      return *this;
    }
    ValueShares& operator=(ValueShares&& other) noexcept {
      if (this != &other) {
        release();
        std::vector<IVec>::operator=(std::move(other));
      }
      return *this;
    }
    ~ValueShares() { release(); }
    // Gives back every share held and empties the list.
    void release() noexcept {
      IVec::release_all(data(), size());
      clear();
    }
  };

  struct LeafCopy {
    struct Entry {
      std::size_t at;       // where the full key starts in `arena`
      std::size_t key_len;  // of the full key
      bool taken;           // its value was moved out by `take`
    };
    PageId pid = 0;
    node::Node node;
    IVec arena;
    std::vector<Entry> entries;  // in key order
    ValueShares values;          // entry i's value
    // The right sibling as read together with the leaf, and the version (`ts` of its
    // newest fragment) it had then: while that version stands, the page is unchanged
    // (never split, merged, freed or reused), so it is still the leaf that follows.
    std::optional<PageId> right;
    std::uint64_t right_ts = 0;
    // The version of the leaf's own page when it was copied (0: not known).
    std::uint64_t ts = 0;
    // A copy of `leaf` (which is a leaf; an index node is copied whole, entries empty).
    // `reuse` donates its buffers when nothing else shares them any more.
    static LeafCopy of(PageId pid, const node::Node& leaf, LeafCopy* reuse = nullptr);
    // Makes this a copy of `leaf` as `of` does, over its own buffers (the key buffer
    // only when nothing handed out shares it any more); `right` is cleared. Only the
    // leaf's entries [first, end) are copied (a walk that never serves the others), so
    // the copy's indexes start at `first`.
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
    void refill(PageId pid, const node::Node& leaf, std::size_t first = 0, std::size_t end = kAll);
    std::size_t size() const { return entries.size(); }
    Bytes key(std::size_t i) const { return arena.bytes().subspan(entries[i].at, entries[i].key_len); }
    // Entry i's value (a value served by `take` from a copy of its own is gone).
    Bytes value(std::size_t i) const { return value_at(i).bytes(); }
    const IVec& value_at(std::size_t i) const;
    // Entry i with its full key (the prefix restored).
    std::pair<IVec, IVec> entry(std::size_t i) const;
    // The same, moving the value out of the copy: a walk serves each entry of a copy at
    // most once. Stops the program when entry i was taken before.
    std::pair<IVec, IVec> take(std::size_t i);
    // The same, built in place as the item `out` holds.
    void take_into(std::size_t i, std::optional<Item>& out);
    // Index of the first entry at or after an Included bound, after an Excluded one (from
    // the start for Unbounded) among the copied entries; none past the end.
    // `Node::successor_index` on the leaf when the copy is whole.
    std::optional<std::size_t> successor_index(const Bound& bound) const;
    // Index of the last entry at or before an Included bound, before an Excluded one (the
    // last entry for Unbounded) among the copied entries; none before the start.
    // `Node::predecessor` on the leaf when the copy is whole.
    std::optional<std::size_t> predecessor_index(const Bound& bound) const;
  };

 private:
  // Serves the next entry from the private copy into `out` when the last forward step
  // left one there (reads no shared memory; `out` stays none when the iteration has
  // ended). False when the copy cannot answer and the full step must run.
  bool next_from_copy(std::optional<Item>& out);
  // The position `next_from_copy` would serve, advanced past; none when the copy cannot
  // answer. `*in_range` tells whether the entry lies within the upper bound.
  std::optional<std::size_t> advance_in_copy(bool* in_range);
  // The full forward step: from the copy or a leaf read under an epoch guard.
  std::optional<Item> next_step();
  // The same up to the entry found: its index in the copy, which then stands for the
  // lower bound (the entry counts as served, nothing is taken out of the copy); none at
  // the end or past the upper bound, or the engine error.
  std::optional<Result<std::size_t>> step_to_next();
  // Writes the lower bound the copy stands for into `lo_` (see `lo_in_copy_`).
  void settle_lo();

  Tree tree_;
  Bound lo_;
  Bound hi_;
  std::optional<LeafCopy> cached_node_;
  // The leaves ahead of the copy, for a forward walk's prefetching.
  LeafRun run_;
  // Going forward: index in `cached_node_` of the entry after the last one returned, so
  // the next step needs no search of the copy.
  std::optional<std::size_t> cached_pos_;
  bool going_forward_ = true;
  // Going forward from the copy: the lower bound is Excluded(key of the entry before
  // `cached_pos_`), not yet written into `lo_`; a full step writes it first.
  bool lo_in_copy_ = false;
  // The copy's last key (so every key in it) lies within `hi_`: set by the forward step
  // that starts serving a copy; steps within it then compare no key with the bound.
  bool copy_within_hi_ = false;
};

// The byte string that sorts just below `s` (approximately); none for the empty string.
std::optional<std::vector<std::uint8_t>> possible_predecessor(Bytes s);

// The per-key sequence counter used with `update_and_fetch`: absent or not 8 bytes -> 1,
// else the big-endian value plus one, saturating.
std::optional<IVec> increment_counter(std::optional<Bytes> old);

}  // namespace kardo::tree
