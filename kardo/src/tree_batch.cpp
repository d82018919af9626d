// Applying a write batch: the writes in key order, leaf by leaf.
//
// One insert per write costs a descent, a copy of the leaf and a log message each, and a
// leaf that fills up is split and written whole again later. In key order the writes
// that fall into one leaf are taken together: the leaf is rebuilt once with all of them,
// and when it outgrows its limit it is cut straight into as many full nodes as it needs
// (a run of appends becomes full leaves, each written once), their separators added to
// the parent in one change. A leaf that takes only a few writes and stays within its
// limits gets a delta per write instead (short log messages rather than the whole leaf).
//
// Scattered keys put nearly every write in a leaf of its own, mostly not in the cache.
// Asking for the lines of the leaves four writes ahead (a read-only descent from the root
// to each one's parent hints) measured slower on a random fill of 1M entries in batches
// of 1000 (0.225-0.273 M/s against 0.283-0.309, three alternating pairs): the look-ahead
// descents stall on the same index nodes the writes then find cached.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <thread>
#include <utility>

#include <registro/registro.hpp>

#include "kardo/batch.hpp"
#include "kardo/batch_helpers.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/tree.hpp"
#include "tree_internal.hpp"

namespace kardo::tree {

namespace {
constexpr std::string_view kBatchTarget = "kardo::tree";

// Writes between two fresh epoch guards: what the batch replaced is freed as it goes.
constexpr std::size_t kWritesPerGuard = 16;

// Up to this many changes to a leaf that stays within its limits are linked as deltas;
// more rewrite the leaf whole.
constexpr std::size_t kDeltasPerLeaf = 4;

// Up to this many writes' worth of staging a thread keeps from one batch for its next.
constexpr std::size_t kKeptWrites = 4096;

// A staging vector kept by the thread from one batch to its next (see kKeptWrites): a
// batch stages its writes in memory the thread wrote lately instead of fresh blocks of
// the system allocator, which hands memory back between batches and faults it in again.
// A batch applied on a thread already applying one finds the vector taken and makes its
// own. `Use` tells apart vectors of one type kept for different uses.
template <class T, int Use>
class Kept {
 public:
  Kept() : v(std::exchange(kept(), {})) {}
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    v.clear();
    if (v.capacity() <= kKeptWrites) kept() = std::move(v);
  }
  std::vector<T> v;

 private:
  static std::vector<T>& kept() {
    thread_local std::vector<T> vector;
    return vector;
  }
};

// A write of the batch as in_key_order sorts it: the 8 bytes of its key after the prefix
// every key of the batch shares, big-endian, zero-padded, and the write.
struct Slot {
  std::uint64_t head;
  batch::WriteMap::value_type* write;
};

// From this many writes on, slots are sorted a byte of `head` at a time: below, the
// counts of 256 byte values per pass cost more than the comparisons they save.
constexpr std::size_t kRadixFrom = 64;

// Sorts `slots` by head alone, stably: a counting pass per byte position, least
// significant first, skipping the bytes in which no two heads differ (the keys of one
// batch mostly differ in a few bytes after their shared prefix). `spare` is scratch of
// the same length.
void sort_by_head(std::vector<Slot>& slots, std::vector<Slot>& spare) {
  const std::uint64_t first = slots.front().head;
  std::uint64_t varies = 0;
  for (const Slot& s : slots) varies |= s.head ^ first;
  for (unsigned shift = 0; shift < 64; shift += 8) {
    if (((varies >> shift) & 0xff) == 0) continue;
    std::uint32_t at[256] = {};
    for (const Slot& s : slots) ++at[(s.head >> shift) & 0xff];
    std::uint32_t sum = 0;
    for (std::uint32_t& a : at) sum += std::exchange(a, sum);
    for (const Slot& s : slots) spare[at[(s.head >> shift) & 0xff]++] = s;
    slots.swap(spare);
  }
}

// The batch's writes sorted by key, into `writes` (empty; the values are moved out of
// the batch, the keys shared), and the lock hash of each key
// (in no particular order: the locks sort them their own way), taken while the key is at
// hand. Sorted as
// (8 bytes, write) pairs, the 8 bytes taken after the prefix every key of the batch
// shares (keys of one batch mostly share a long one), the whole keys compared only
// where those bytes tie: no key bytes are chased through pointers and no writes are
// moved during the sort. Keys are read a word at a time where they are long enough.
void in_key_order(batch::Batch& batch, std::vector<std::uint64_t>& lock_hashes, std::vector<Tree::StagedWrite>& writes) {
  Kept<Slot, 0> kept_slots;
  std::vector<Slot>& slots = kept_slots.v;
  slots.reserve(batch.writes.size());
  lock_hashes.resize(batch.writes.size());
  for (auto& write : batch.writes) {
    lock_hashes[slots.size()] = key_locks::key_hash(write.first.bytes());
    slots.push_back(Slot{0, &write});
  }
  std::size_t shared = 0;
  if (!slots.empty()) {
    const Bytes first = slots.front().write->first.bytes();
    shared = first.size();
    for (const Slot& s : slots) {
      const Bytes b = s.write->first.bytes();
      const std::size_t n = std::min(shared, b.size());
      std::size_t i = 0;
      for (std::uint64_t x, y; i + 8 <= n; i += 8) {
        std::memcpy(&x, first.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
          // The first differing byte, lowest in a little-endian word.
          i += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
          break;
        }
      }
      while (i < n && b[i] == first[i]) ++i;
      shared = std::min(i, n);
    }
  }
  for (Slot& s : slots) {
    const Bytes b = s.write->first.bytes();
    std::uint64_t head = 0;
    // The key's bytes from `shared` on, zero-padded to 8, big-endian.
    std::memcpy(&head, b.data() + shared, std::min<std::size_t>(8, b.size() - shared));
    head = __builtin_bswap64(head);
    s.head = head;
  }
  // Keys that end within the 8 bytes pad with zeros, so a tie on `head` still needs the
  // full comparison (which also orders a key before its own extensions).
  const auto by_key = [](const Slot& a, const Slot& b) {
    if (a.head != b.head) return a.head < b.head;
    return fastcmp(a.write->first.bytes(), b.write->first.bytes()) < 0;
  };
  if (slots.size() < kRadixFrom) {
    std::sort(slots.begin(), slots.end(), by_key);
  } else {
    Kept<Slot, 1> spare;
    spare.v.resize(slots.size());
    sort_by_head(slots, spare.v);
    for (auto tie = slots.begin(); tie != slots.end();) {
      const auto end = std::find_if(tie + 1, slots.end(), [&](const Slot& s) { return s.head != tie->head; });
      if (end - tie > 1) std::sort(tie, end, by_key);
      tie = end;
    }
  }
  writes.reserve(slots.size());
  for (const Slot& s : slots) writes.push_back(Tree::StagedWrite{s.write->first, std::move(s.write->second)});
  // A batch's entries are freed with the batch, once it is applied: freed here, among
  // the blocks the writes then allocate and free, they cost the heap more (in malloc,
  // mostly for the caller's next batch). A large batch's go now, so that its keys are
  // not held twice while it is applied.
  if (batch.writes.size() > kKeptWrites) batch.writes.clear();
}

// The event reservations of the changed writes someone watches, each with its position in
// `changed`, in that order. With nobody watching (the usual case) it stays empty and takes
// no memory: a slot for every write of a leaf rewritten whole was a fresh block as large as
// the batch, written through for nothing on every batch.
using Reserved = std::vector<std::pair<std::size_t, subscriber::ReservedBroadcast>>;

Reserved reserve_events(subscriber::Subscribers& subscribers, std::span<const Tree::StagedWrite> writes,
                        std::span<const std::size_t> changed) {
  Reserved reserved;
  for (std::size_t e = 0; e < changed.size(); ++e) {
    if (auto r = subscribers.reserve(writes[changed[e]].key.bytes())) reserved.emplace_back(e, std::move(*r));
  }
  return reserved;
}

void complete_event(subscriber::ReservedBroadcast& reserved, const Tree::StagedWrite& sw) {
  std::move(reserved).complete(sw.value ? subscriber::Event::insert(sw.key, *sw.value)
                                        : subscriber::Event::remove(sw.key));
}

// Whether leaf `v` may be due to split by its bytes, as a writer's descent judges it: its
// page's log size (the deltas counted) and its own keys and values both past the limit.
// The log size alone, which a leaf's deltas take past the limit long before its entries,
// would send a write to a leaf well within it on a descent from the root.
bool over_split_bytes(const View& v, const LeafLimits& limits) {
  return v.size > limits.split_bytes && v->leaf_bytes() > limits.split_bytes;
}

// Asks for the lines of the child that the parent's hint cell `hint` last saw (its page,
// the start of its search aid, its value list), as a descent does before reading it: the
// misses then overlap the page-table read instead of following it. Never trusted.
void prefetch_hinted(const std::uint64_t* hint) {
  const auto cell = [&](std::size_t i) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(hint[i])).load(std::memory_order_relaxed);
  };
  if (const std::uint64_t page = cell(0); page != 0) pagecache::prefetch_page(reinterpret_cast<const void*>(page));
  if (const std::uint64_t aid = cell(1); aid != 0) {
    const char* p = reinterpret_cast<const char*>(aid);
    __builtin_prefetch(p - 16);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }
  if (const std::uint64_t values = cell(2); values != 0) __builtin_prefetch(reinterpret_cast<const char*>(values));
}

// Points the parent's hint cell `hint` at leaf `pid` as its page holds it now. A write
// swaps in a new page for the leaf, so the hint a descent left names the page it
// replaced: the next write to the leaf (mostly in a later batch) would ask for lines of
// memory long reused, and wait for the page behind the page table's slot.
void refresh_hint(const Tree& tree, std::uint64_t* hint, PageId pid, Guard& guard) {
  const pagecache::Page* page = tree.cache().peek(pid, guard);
  if (page == nullptr) return;
  const node::Node* n = page->update->node_if();
  if (n == nullptr || !n->data.is_leaf()) return;
  const std::uint64_t found[node::SearchAid::kChildHints] = {
      reinterpret_cast<std::uint64_t>(page), n->data.aid.address(),
      reinterpret_cast<std::uint64_t>(n->data.base_leaf().values.data())};
  for (std::size_t i = 0; i < node::SearchAid::kChildHints; ++i) {
    std::atomic_ref<std::uint64_t> c(hint[i]);
    if (c.load(std::memory_order_relaxed) != found[i]) c.store(found[i], std::memory_order_relaxed);
  }
}

// Index node `index` (read under this same guard) as it stands now, when a writer may
// pass it on the way to `key`; null when it is gone, changed its range, is merging or is
// due to split: the descent does those. A page that still holds the version read is taken
// as it is, without walking the page table again (the guard keeps that version's memory).
Result<const node::Node*> index_for(const Tree& tree, std::optional<View>& index, Bytes key, Guard& guard) {
  if (index->page().entry.load() != index->page().read) {
    auto up = tree.view_for_pid(index->pid, guard);
    if (!up) return std::unexpected(std::move(up.error()));
    if (!*up) return nullptr;
    index = std::move(**up);
  }
  const node::Node& n = **index;
  if (!n.data.is_index() || n.merging || n.merging_child || n.data.len() > kIndexSplit ||
      fastcmp(key, n.lo.bytes()) < 0 || (!n.hi.empty() && fastcmp(key, n.hi.bytes()) >= 0)) {
    return nullptr;
  }
  return &n;
}

// The leaf for `key` found from `parent` (a page read under this same guard: the parent
// of an earlier descent, or the page that held it read again by id), or none when a full
// descent is needed: the parent is gone, changed its range, is merging or is due to split, or the
// leaf is not one a writer may use as it is (its range does not hold `key`, or it is due
// to split or merge): the descent does those. `parent` is set to the parent as read now
// (the caller drops it when none is returned).
Result<std::optional<View>> leaf_near(const Tree& tree, std::optional<View>& parent, Bytes key,
                                      Guard& guard, std::uint64_t*& hint) {
  auto p = index_for(tree, parent, key, guard);
  if (!p) return std::unexpected(std::move(p.error()));
  if (*p == nullptr) return std::optional<View>();
  const node::Node::ChildStep step = (*p)->index_child(key);
  hint = step.hint;
  if (hint != nullptr) prefetch_hinted(hint);
  auto down = tree.view_for_pid(step.child, guard);
  if (!down) return std::unexpected(std::move(down.error()));
  if (!*down) return std::optional<View>();
  const View& leaf = **down;
  const node::Node& n = *leaf;
  const LeafLimits limits = tree.leaf_limits();
  if (!n.data.is_leaf() || n.merging || fastcmp(key, n.lo.bytes()) < 0 ||
      (!n.hi.empty() && fastcmp(key, n.hi.bytes()) >= 0) || n.data.len() > limits.split_entries ||
      over_split_bytes(leaf, limits) || leaf_below_floor(n, limits)) {
    return std::optional<View>();
  }
  return std::move(*down);
}

// The child of index node `grandparent` (read under this same guard, as leaf_near takes
// its parent) that covers `key`, for leaf_near to take as the parent of `key`'s leaf; none
// when `grandparent` is gone, changed its range, is merging or is due to split (the
// descent does those). Nothing is checked of the child: leaf_near does that.
Result<std::optional<View>> parent_near(const Tree& tree, std::optional<View>& grandparent, Bytes key,
                                        Guard& guard) {
  auto g = index_for(tree, grandparent, key, guard);
  if (!g) return std::unexpected(std::move(g.error()));
  if (*g == nullptr) return std::optional<View>();
  return tree.view_for_pid((*g)->index_child(key).child, guard);
}

// The most a write can add to leaf `n`'s bytes as the leaf counts them (leaf_bytes, and
// the merged entries a whole write measures): its key as the leaf stores it, without the
// leaf's prefix, and its value. A leaf near its byte limit measured with whole keys would
// be merged whole only to find the writes fit, and then take them as deltas anyway.
std::size_t stored_write_bytes(const node::Node& n, const Tree::StagedWrite& w) {
  const std::size_t key = w.key.size();
  return key - std::min<std::size_t>(key, n.prefix_len) + (w.value ? w.value->size() : 0);
}

// Up to this many writes to one leaf are prepared before the write lock is taken (its
// new node built and its deltas made), when they fit the leaf: as many as the loop under
// the lock links as deltas, so the log takes the same messages either way.
constexpr std::size_t kPreparedWritesPerLeaf = kDeltasPerLeaf;

// A leaf change prepared outside the write lock: the leaf's content with the writes
// [first, first + count) applied, and the deltas of those that change it (none when
// none does). Committed only if the page is still at version `ts` with its newest
// fragment at `lsn`: LSNs are never handed out twice, so a page freed and its id reused
// meanwhile cannot pass for the one prepared from.
struct Prepared {
  PageId pid = 0;
  std::uint64_t ts = 0;
  pagecache::Lsn lsn = 0;
  std::size_t first = 0;
  std::size_t count = 0;
  node::Node node;
  std::vector<Link> links;
  std::vector<std::size_t> changed;  // the writes behind `links`
};

// Page `pid` as a tree view, read only: none when it is gone or is being merged (no
// help is given; the writer's descent under the lock does that).
Result<std::optional<View>> peek_view(const Tree& tree, PageId pid, Guard& guard) {
  auto got = tree.cache().get(pid, guard);
  if (!got) return std::unexpected(std::move(got.error()));
  if (!*got) return std::optional<View>();
  View view{pagecache::NodeView{**got}, pid, (**got)->log_size()};
  if (view->merging || view->merging_child) return std::optional<View>();
  return std::optional<View>(std::move(view));
}

bool in_range(const node::Node& n, Bytes key) {
  return fastcmp(key, n.lo.bytes()) >= 0 && (n.hi.empty() || fastcmp(key, n.hi.bytes()) < 0);
}

// The leaf for `key` as a writer may take it without changing the tree (not due to split
// or merge), found from `parent` when it covers the key, else from the root, reading
// only; none when there is no such leaf now (the lock's descent deals with it).
Result<std::optional<View>> read_leaf(const Tree& tree, Bytes key, std::optional<View>& parent, Guard& guard) {
  const LeafLimits limits = tree.leaf_limits();
  auto usable_leaf = [&](const View& v) {
    const node::Node& n = *v;
    return n.data.is_leaf() && in_range(n, key) && n.data.len() <= limits.split_entries &&
           !over_split_bytes(v, limits) && !leaf_below_floor(n, limits);
  };
  if (parent && (*parent)->data.is_index() && in_range(**parent, key)) {
    auto down = peek_view(tree, (*parent)->index_child(key).child, guard);
    if (!down) return std::unexpected(std::move(down.error()));
    if (*down && usable_leaf(**down)) return std::move(*down);
  }
  parent.reset();
  PageId cursor = tree.inner()->root.load(std::memory_order_acquire);
  for (int depth = 0; depth < 64; ++depth) {
    auto v = peek_view(tree, cursor, guard);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v || !in_range(***v, key)) return std::optional<View>();
    if ((**v)->data.is_leaf()) {
      if (!usable_leaf(**v)) return std::optional<View>();
      return std::move(*v);
    }
    cursor = (**v)->index_child(key).child;
    parent = std::move(*v);
  }
  return std::optional<View>();
}

// Prepares, outside the write lock, the leaves that take only a few writes that fit, in
// key order; the other writes are left to the lock's loop.
Result<void> prepare_leaves(const Tree& tree, std::span<const Tree::StagedWrite> writes,
                            std::vector<Prepared>& prepared) {
  const LeafLimits limits = tree.leaf_limits();
  Guard guard = pin();
  std::optional<View> parent;
  for (std::size_t at = 0; at < writes.size();) {
    auto found = read_leaf(tree, writes[at].key.bytes(), parent, guard);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
      ++at;
      continue;
    }
    const View& leaf = **found;
    const node::Node& n = *leaf;
    std::size_t count = 0;
    while (at + count < writes.size() && (n.hi.empty() || fastcmp(writes[at + count].key.bytes(), n.hi.bytes()) < 0)) {
      ++count;
    }
    std::size_t bytes = n.leaf_bytes();
    for (std::size_t w = at; w < at + count; ++w) bytes += stored_write_bytes(n, writes[w]);
    if (count > kPreparedWritesPerLeaf || n.data.len() + count > limits.split_entries ||
        bytes > limits.split_bytes || leaf.page()->cache_infos.empty()) {
      at += count;
      continue;
    }
    Prepared p{leaf.pid, leaf.page()->last_ts(), leaf.page()->cache_infos.back().lsn, at, count, node::Node(), {}, {}};
    std::optional<node::Node> copy;
    for (std::size_t w = at; w < at + count; ++w) {
      const Tree::StagedWrite& sw = writes[w];
      auto [stored_key, current] = n.node_kv_pair(sw.key.bytes());
      if (sw.value ? (current && *current == *sw.value) : !current) continue;
      p.links.push_back(sw.value ? Link::set(std::move(stored_key), *sw.value) : Link::del(std::move(stored_key)));
      if (!copy) {
        copy.emplace(n.applied(p.links.back()));
      } else {
        copy->apply(p.links.back());
      }
      p.changed.push_back(w);
    }
    if (copy) p.node = std::move(*copy);
    prepared.push_back(std::move(p));
    at += count;
  }
  return {};
}

// Applies the sorted `writes` in key order on the calling thread, under epoch guards of
// its own. The batch's keys, protector and log window are held by the batch's caller for
// the whole time. `prepared` holds leaves prepared for these writes (their `first` an
// index into `writes`), committed as the loop reaches them.
Result<void> apply_sorted(const Tree& tree, std::span<const Tree::StagedWrite> writes,
                          std::vector<Prepared>& prepared) {
  std::optional<Guard> guard(pin());
  // The segment accounting of each stretch of writes under one guard is handed to the
  // log once, before that guard goes (declared after it, so dropped first).
  std::optional<pagecache::LinkRun> links;
  links.emplace(tree.cache());

  // A prepared leaf, if it is as it was prepared: its writes linked in one swap, their
  // events delivered; false when it changed meanwhile (its writes then go the common way).
  auto commit = [&](Prepared& p) -> Result<bool> {
    auto got = tree.cache().get(p.pid, *guard);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got || (**got)->last_ts() != p.ts || (**got)->cache_infos.empty() ||
        (**got)->cache_infos.back().lsn != p.lsn) {
      return false;
    }
    if (p.links.empty()) return true;
    Reserved events = reserve_events(tree.inner()->subscribers, writes, p.changed);
    auto linked = tree.cache().link_all(p.pid, **got, std::move(p.node), p.links, *guard);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (!linked->has_value()) return false;
    for (auto& [e, reserved] : events) complete_event(reserved, writes[p.changed[e]]);
    return true;
  };

  std::size_t since_pin = 0;
  std::size_t next_prepared = 0;
  // The parent of the leaf written last, read under the current guard: the next keys
  // mostly lie under it too, so their leaves are found from it without a descent. Keys
  // scattered over a large tree mostly leave it, but stay under its parent (`grand`) for
  // a while: their parents are found from that without passing the levels above again.
  std::optional<View> parent;
  std::optional<View> grand;
  for (std::size_t at = 0; at < writes.size();) {
    if (since_pin >= kWritesPerGuard) {
      // The parent's memory goes with the old guard, and its page id may be reused once
      // that is gone: the page is read again by id. leaf_near takes whatever node holds
      // it now only as an index node covering the key whose child there is a leaf
      // covering it (a parent of that leaf), else the descent finds the leaf.
      const std::optional<PageId> parent_pid = parent ? std::optional<PageId>(parent->pid) : std::nullopt;
      parent.reset();
      grand.reset();
      links.reset();
      guard.reset();
      guard.emplace(pin());
      links.emplace(tree.cache());
      since_pin = 0;
      if (parent_pid) {
        auto up = tree.view_for_pid(*parent_pid, *guard);
        if (!up) return std::unexpected(std::move(up.error()));
        if (*up) parent = std::move(**up);
      }
    }
    // Writes in key order, so events come in key order: a prepared leaf when its first
    // write is next (one that writes before it took is dropped).
    while (next_prepared < prepared.size() && prepared[next_prepared].first < at) ++next_prepared;
    if (next_prepared < prepared.size() && prepared[next_prepared].first == at) {
      Prepared& p = prepared[next_prepared++];
      auto committed = commit(p);
      if (!committed) return std::unexpected(std::move(committed.error()));
      if (*committed) {
        at += p.count;
        since_pin += p.count;
        continue;
      }
    }
    // The link two writes on copies that write's value (a share of its buffer): the
    // count's line is asked for now, as the batch's values are mostly out of cache.
    if (at + 2 < writes.size() && writes[at + 2].value) writes[at + 2].value->prefetch_share();
    const Bytes key = writes[at].key.bytes();
    std::optional<View> leaf;
    std::uint64_t* hint = nullptr;  // the parent's hint cell for the leaf, when known
    if (parent) {
      auto near = leaf_near(tree, parent, key, *guard, hint);
      if (!near) return std::unexpected(std::move(near.error()));
      leaf = std::move(*near);
    }
    if (!leaf && grand) {
      auto up = parent_near(tree, grand, key, *guard);
      if (!up) return std::unexpected(std::move(up.error()));
      if (*up) {
        parent = std::move(**up);
        auto near = leaf_near(tree, parent, key, *guard, hint);
        if (!near) return std::unexpected(std::move(near.error()));
        leaf = std::move(*near);
      }
    }
    if (!leaf) {
      parent.reset();
      grand.reset();
      auto found = tree.view_for_key(key, *guard, nullptr, Tree::Descent::Write, &parent, &grand);
      if (!found) return std::unexpected(std::move(found.error()));
      leaf = std::move(*found);
      hint = nullptr;
      if (parent && (*parent)->data.is_index() && in_range(**parent, key)) hint = (*parent)->index_child(key).hint;
    }
    auto taken = tree.apply_to_leaf(*leaf, parent, writes.subspan(at), *guard);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken > 0 && hint != nullptr) refresh_hint(tree, hint, leaf->pid, *guard);
    at += *taken;
    since_pin += std::max<std::size_t>(*taken, 1);
  }
  return {};
}

// The first write of each run that `writes` (sorted) is cut into, into `runs` (empty when
// it is not cut): runs of `run` writes, shrinking towards the end down to a quarter of
// that: each at most half of what is left per thread that may apply it. Whoever
// takes the last run is waited for by the others, and the batch by all: evenly cut, the
// caller waited at the end of nearly every random batch of 1000, for 0.35-0.43 ms on
// average (about half a run). A cut is kept only where the write before it lies left of
// the leaf that holds the write after it as the tree stands now (read only), so that two
// runs rarely start in one leaf (appends past the last leaf's start make one run).
Result<void> cut_runs(const Tree& tree, std::span<const Tree::StagedWrite> writes, const BatchSplit& split,
                      std::vector<std::size_t>& runs) {
  const std::size_t n = writes.size();
  if (n / split.run < 2) return {};
  const std::size_t least = std::max<std::size_t>(1, split.run / 4);
  const std::size_t appliers = 1 + batch_helpers::helper_count();
  Guard guard = pin();
  runs.push_back(0);
  for (std::size_t at = split.run; at + least <= n;
       at += std::clamp((n - at) / (2 * appliers), least, split.run)) {
    if (split.cut_in_leaves) {
      runs.push_back(at);
      continue;
    }
    auto leaf = tree.view_for_key(writes[at].key.bytes(), guard);
    if (!leaf) return std::unexpected(std::move(leaf.error()));
    if (fastcmp(writes[at - 1].key.bytes(), (*leaf)->lo.bytes()) < 0) runs.push_back(at);
  }
  if (runs.size() == 1) runs.clear();
  return {};
}

// The process-wide split settings (see BatchSplit), read once per batch.
std::mutex split_mu;
BatchSplit split_settings;
std::atomic<std::uint64_t> split_count{0};

bool hooks_set() {
  const TreeHooks& h = hooks();
  return h.after_merge_cap || h.before_child_read || h.on_restart;
}

}  // namespace

void set_batch_split(const BatchSplit& split) {
  std::lock_guard lock(split_mu);
  split_settings = split;
}

BatchSplit batch_split() {
  std::lock_guard lock(split_mu);
  return split_settings;
}

std::uint64_t split_batches_applied() { return split_count.load(std::memory_order_relaxed); }

// Known limitation: an error part-way leaves the writes already applied visible in
// memory; only the log's batch is abandoned (there is no rollback).
Result<void> Tree::apply_batch(batch::Batch batch) const {
  REGISTRO_TRACE(kBatchTarget, "applying batch {}", batch.debug());
  const batch_helpers::Applying applying;
  // Sorted before any lock is taken.
  Kept<std::uint64_t, 0> kept_hashes;
  std::vector<std::uint64_t>& hashes = kept_hashes.v;
  Kept<StagedWrite, 0> staged;
  std::vector<StagedWrite>& writes = staged.v;
  in_key_order(batch, hashes, writes);
  // Batches of several threads apply at once: each first locks the keys it writes, so
  // that of two batches with a common key one applies wholly before the other, and then
  // takes the group protector, which keeps readers (and single writes) out until the
  // batches applying at once have all finished. The tree takes concurrent writers through
  // its page swaps, as it does for single writes.
  std::optional<key_locks::Held> keys;
  keys.emplace(inner_->batch_keys.lock(std::move(hashes)));
  std::optional<concurrency_control::Protector> protector = concurrency_control::try_write_group();
  std::vector<Prepared> prepared;
  if (!protector) {
    // Readers or an exclusive writer hold or wait for the lock, or the group admits no
    // more: the wait goes to preparing this batch.
    // The leaves that take a few writes that fit are found and their new nodes built, so
    // that under the lock each is only checked unchanged and swapped in. (Uncontended,
    // preparing would only add the check.)
    if (auto ready = prepare_leaves(*this, writes, prepared); !ready) return ready;
    protector.emplace(concurrency_control::write_group());
  }
  std::optional<pagecache::RecoveryGuard> recovery;
  {
    Guard guard = pin();
    auto pinned = inner_->context.pin_log(guard);
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    recovery.emplace(std::move(*pinned));
  }

  // A large batch of scattered keys waits on memory for nearly every write (each falls
  // in a leaf of its own, mostly out of cache): it is cut into runs of contiguous keys,
  // applied at once by this thread and the idle batch helpers, each run in key order and
  // taken by whoever is free (a helper that is slow to get a processor takes none and is
  // not waited for). All under this batch's key locks, protector and log window: a
  // helper joins the window before its first write, so every message of every run lies
  // in it, and this thread seals it only after every run has returned. The tree takes
  // the runs' writers through its page swaps as it takes several batches' writers. Kept
  // serial: leaves prepared while waiting for the protector (committed in order by one
  // loop), batches whose events are promised to watchers in key order, and threads with
  // test seams set.
  // Measured on a random fill of 1M entries in batches of 1000 on four processors shared
  // with other work: 0.214-0.262 M/s against 0.181-0.223 serially (three alternating
  // pairs), the process's CPU time per batch about the same; the runs wait on each other
  // in the log's buffer swaps and in the allocation of new page ids, which holds one
  // mutex through the new page's install. Runs of 64 to 256 writes measured alike.
  // On two processors (one helper beside the cleaner and the log's threads) applying
  // serially measured alike too: 3.12-4.05 ms per random batch of 1000 into a tree of 1M
  // against 3.09-4.11 cut into runs (six alternating pairs).
  const BatchSplit split = batch_split();
  Result<void> applied;
  std::vector<std::size_t> runs;  // the first write of each run
  // Held while the runs apply: nobody starts watching part-way through them (their events
  // would then come in key order only within each run).
  std::shared_lock<std::shared_mutex> unordered;
  if (prepared.empty() && split.run > 0 && writes.size() >= std::max<std::size_t>(split.from, 2) &&
      batch_helpers::may_take(split.spare_cores_only) && !hooks_set()) {
    unordered = inner_->subscribers.hold_unordered(split.split_watched);
    if (unordered.owns_lock()) {
      auto cut = cut_runs(*this, writes, split, runs);
      if (!cut) return std::unexpected(std::move(cut.error()));
    }
  }
  if (runs.size() > 1) {
    const std::span<const StagedWrite> all(writes);
    std::vector<Result<void>> results(runs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> helped{false};
    const std::thread::id caller = std::this_thread::get_id();
    const std::function<void()> work = [&] {
      // A helper joins the window before its first write; it never seals it (the batch's
      // caller does, once every run has returned).
      std::optional<pagecache::RecoveryGuard> joined;
      for (;;) {
        if (failed.load(std::memory_order_relaxed)) return;
        const std::size_t r = next.fetch_add(1, std::memory_order_relaxed);
        if (r >= runs.size()) return;
        if (!joined && std::this_thread::get_id() != caller) {
          Guard guard = pin();
          auto pinned = inner_->context.pin_log(guard);
          if (!pinned) {
            results[r] = std::unexpected(std::move(pinned.error()));
            failed.store(true, std::memory_order_relaxed);
            return;
          }
          joined.emplace(std::move(*pinned));
          helped.store(true, std::memory_order_relaxed);
        }
        const std::size_t to = r + 1 < runs.size() ? runs[r + 1] : all.size();
        std::vector<Prepared> none;
        results[r] = apply_sorted(*this, all.subspan(runs[r], to - runs[r]), none);
        if (!results[r]) failed.store(true, std::memory_order_relaxed);
      }
    };
    batch_helpers::run_beside(runs.size() - 1, split.spare_cores_only, work);
    if (helped.load(std::memory_order_relaxed)) split_count.fetch_add(1, std::memory_order_relaxed);
    // The first error in key order is the batch's (the window is then left unsealed).
    for (std::size_t r = 0; r < runs.size() && applied; ++r) applied = std::move(results[r]);
  } else {
    if (unordered.owns_lock()) unordered.unlock();
    applied = apply_sorted(*this, writes, prepared);
  }
  if (unordered.owns_lock()) unordered.unlock();
  if (!applied) return applied;

  Result<void> sealed;
  {
    Guard guard = pin();
    sealed = std::move(*recovery).seal_batch();
    recovery.reset();
  }
  kept_hashes.v = std::move(*keys).release();
  keys.reset();
  if (sealed) {
    // The batch's garbage is owed to the background cleaner; past the bound the batch
    // cleans the excess itself, now, after the batch: the batch itself stays as it was
    // applied, whatever the cleaning meets (its error is the log's, which the next write
    // reports). Still in the group: cleaning outside would take the shared side page by
    // page, and each time keep the next batches out until this group had emptied.
    if (auto cleaned = cache().clean_after_write(true); !cleaned) {
      registro::error(kBatchTarget, "cleaning after a batch failed: {}", cleaned.error().display());
    }
  }
  protector.reset();
  return sealed;
}

Result<std::size_t> Tree::apply_to_leaf(const View& leaf, const std::optional<View>& parent,
                                        std::span<const StagedWrite> writes, Guard& guard) const {
  const LeafLimits limits = leaf_limits();
  const node::Node& n = *leaf;

  // The writes inside the leaf's range.
  std::size_t count = 0;
  while (count < writes.size() && (n.hi.empty() || fastcmp(writes[count].key.bytes(), n.hi.bytes()) < 0)) ++count;
  // A few writes that surely fit the leaf whatever they replace (the common case for
  // scattered keys) are linked as deltas straight away, in key order, without building a
  // merged copy of the leaf first. A lost swap part-way is retried from a fresh descent,
  // which finds the writes already linked unchanged.
  const auto few_writes_fit = [&] {
    if (count > kDeltasPerLeaf) return false;
    if (n.data.len() + count > limits.split_entries) return false;
    std::size_t bytes = n.leaf_bytes();
    for (std::size_t w = 0; w < count; ++w) bytes += stored_write_bytes(n, writes[w]);
    return bytes <= limits.split_bytes;
  };
  if (count >= 1 && few_writes_fit()) {
    pagecache::PageView at = leaf.page();
    for (std::size_t w = 0; w < count; ++w) {
      const StagedWrite& sw = writes[w];
      // Looked up in the node the delta goes onto (the leaf with this batch's earlier
      // writes, each of another key): the link then takes the key's place from here.
      node::LeafPlace place;
      auto [stored_key, current] = pagecache::NodeView{at}->node_kv_pair(sw.key.bytes(), place);
      if (sw.value ? (current && *current == *sw.value) : !current) continue;
      auto event = inner_->subscribers.reserve(sw.key.bytes());
      Link delta = sw.value ? Link::set(std::move(stored_key), *sw.value) : Link::del(std::move(stored_key));
      auto linked = cache().link(leaf.pid, at, std::move(delta), place, guard);
      if (!linked) return std::unexpected(std::move(linked.error()));
      if (!linked->has_value()) return std::size_t{0};
      at = **linked;
      if (event) complete_event(*event, sw);
    }
    return count;
  }
  // The whole entries (a leaf's recent writes merged in), as views into the leaf and the
  // writes: nothing is copied until the nodes that keep them are built.
  Kept<detail::MergedEntry, 0> kept_entries;
  Kept<std::size_t, 1> kept_changed;
  std::vector<std::size_t>& changed = kept_changed.v;  // indexes into `writes`
  changed.reserve(count);
  detail::merge_writes(n, writes.first(count), kept_entries.v, changed);
  if (changed.empty()) return count;
  const detail::MergedLeaf merged(n, kept_entries.v);

  Reserved events = reserve_events(inner_->subscribers, writes, changed);
  auto deliver = [&] {
    for (auto& [e, reserved] : events) complete_event(reserved, writes[changed[e]]);
  };

  const std::size_t total = merged.count();
  const bool fits = total <= limits.split_entries && merged.bytes(0, total) <= limits.split_bytes;
  if (fits && changed.size() <= kDeltasPerLeaf) {
    // A few writes: a delta each, in key order. The log takes a few short messages
    // instead of the whole leaf (less to write now and less to clean later). A lost swap
    // part-way is retried from a fresh descent, which finds the writes already linked
    // unchanged; the events of those linked are delivered as they land.
    pagecache::PageView at = leaf.page();
    std::size_t next_event = 0;  // into `events`
    for (std::size_t e = 0; e < changed.size(); ++e) {
      const StagedWrite& sw = writes[changed[e]];
      node::LeafPlace place;
      auto [stored_key, current] = pagecache::NodeView{at}->node_kv_pair(sw.key.bytes(), place);
      Link delta = sw.value ? Link::set(std::move(stored_key), *sw.value) : Link::del(std::move(stored_key));
      auto linked = cache().link(leaf.pid, at, std::move(delta), place, guard);
      if (!linked) return std::unexpected(std::move(linked.error()));
      if (!linked->has_value()) return std::size_t{0};
      at = **linked;
      if (next_event < events.size() && events[next_event].first == e) complete_event(events[next_event++].second, sw);
    }
    return count;
  }

  const std::vector<std::size_t> sizes = fits ? std::vector<std::size_t>{total} : merged.piece_sizes(limits);
  if (sizes.size() == 1) {
    node::Node whole = merged.build(0, total);
    detail::pack_values(whole);
    auto replaced = cache().replace(leaf.pid, leaf.page(), std::move(whole), guard);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    if (!replaced->has_value()) return std::size_t{0};
    deliver();
    return count;
  }

  // Each node built straight from the merged entries, right to left so that each names
  // its already written right sibling, and finally the leaf itself, which makes them all
  // reachable at once.
  std::vector<std::pair<PageId, pagecache::PageView>> made;  // rightmost first
  std::vector<std::pair<IVec, PageId>> separators;           // leftmost first once reversed
  made.reserve(sizes.size() - 1);
  separators.reserve(sizes.size() - 1);
  for (std::size_t k = sizes.size(), end = total; k-- > 1;) {
    node::Node r = merged.build(end - sizes[k], end);
    end -= sizes[k];
    if (!made.empty()) r.next = made.back().first;
    detail::pack_values(r);
    IVec sep = r.lo;
    auto allocated = cache().allocate(std::move(r), guard);
    if (!allocated) return std::unexpected(std::move(allocated.error()));
    separators.emplace_back(std::move(sep), allocated->first);
    made.push_back(*allocated);
  }
  node::Node whole = merged.build(0, sizes.front());
  std::reverse(separators.begin(), separators.end());
  if (!made.empty()) whole.next = made.back().first;
  detail::pack_values(whole);
  auto replaced = cache().replace(leaf.pid, leaf.page(), std::move(whole), guard);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  if (!replaced->has_value()) {
    for (const auto& [pid, view] : made) {
      auto freed = cache().free(pid, view, guard);
      if (!freed) return std::unexpected(std::move(freed.error()));
    }
    return std::size_t{0};
  }
  deliver();

  // The parent learns every new node in one change (a delta for one, the parent
  // rewritten for several); any it cannot take here (it lies
  // beyond the parent's range, or the parent changed) is found through the siblings'
  // links and added by a later descent.
  // A separator the parent did not take here (its swap lost to another writer under it,
  // another batch or another run of this one, or the parent split meanwhile) is left to
  // a writer's descent to the new node, which adds it to the parent it passes: made now,
  // so that the batch leaves every new node named by its parent, as it does when nothing
  // else writes. A descent that loses that swap too is tried again, a few times.
  auto descend_to_separators = [&](std::size_t from, std::size_t to) -> Result<void> {
    for (std::size_t s = from; s < to; ++s) {
      for (int attempt = 0; attempt < 4; ++attempt) {
        std::optional<View> up;
        auto reached = view_for_key(separators[s].first.bytes(), guard, nullptr, Descent::Write, &up);
        if (!reached) return std::unexpected(std::move(reached.error()));
        if (!up || !(*up)->data.is_index()) break;
        const auto& pointers = (*up)->data.index().pointers;
        if (std::find(pointers.begin(), pointers.end(), reached->pid) != pointers.end()) break;
      }
    }
    return {};
  };
  if (parent && separators.size() == 1) {
    const auto& [sep, pid] = separators.front();
    if ((*parent)->hi.empty() || fastcmp(sep.bytes(), (*parent)->hi.bytes()) < 0) {
      auto added = add_separator(*parent, sep, pid, guard);
      if (!added) return std::unexpected(std::move(added.error()));
      if (added->first && !added->second) {
        if (auto fixed = descend_to_separators(0, 1); !fixed) return std::unexpected(std::move(fixed.error()));
      }
    } else if (auto fixed = descend_to_separators(0, 1); !fixed) {
      return std::unexpected(std::move(fixed.error()));
    }
  } else if (parent) {
    node::Node up = **parent;
    // The separators within the parent's range (leftmost first, so a prefix of them).
    std::size_t within = 0;
    while (within < separators.size() &&
           (up.hi.empty() || fastcmp(separators[within].first.bytes(), up.hi.bytes()) < 0)) {
      ++within;
    }
    // Room for all of them at once: each added alone copies the parent's lists into a
    // block one entry longer.
    if (within > 1 && up.data.is_index()) {
      node::Index& x = up.data.index();
      x.keys.reserve(x.keys.size() + within);
      x.pointers.reserve(x.pointers.size() + within);
    }
    bool added = false;
    for (std::size_t s = 0; s < within; ++s) {
      added = up.parent_split(separators[s].first.bytes(), separators[s].second) || added;
    }
    if (added) {
      auto updated = cache().replace(parent->pid, parent->page(), std::move(up), guard);
      if (!updated) return std::unexpected(std::move(updated.error()));
      if (!updated->has_value()) within = 0;
    }
    if (auto fixed = descend_to_separators(within, separators.size()); !fixed) {
      return std::unexpected(std::move(fixed.error()));
    }
  }
  return count;
}

}  // namespace kardo::tree
