// Iterators: forward and backward steps over a private copy of one leaf at a time,
// visits that read each leaf in place, ranges, prefix scans and the whole-tree queries
// built on them.

#include <cstring>
#include <utility>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/tree.hpp"

namespace kardo::tree {

namespace {
namespace cc = concurrency_control;
using Kind = Bound::Kind;

// The search key of a backward step with no upper bound: 2^20 bytes 0xFF.
const std::vector<std::uint8_t>& max_key() {
  static const std::vector<std::uint8_t> key(std::size_t{1} << 20, 0xFF);
  return key;
}

std::string bound_debug(const Bound& b) {
  switch (b.kind) {
    case Kind::Included: return "Included(" + b.key.debug() + ")";
    case Kind::Excluded: return "Excluded(" + b.key.debug() + ")";
    case Kind::Unbounded: return "Unbounded";
  }
  return "";
}

bool crossed(const Bound& lo, const Bound& hi) {
  return lo.kind != Kind::Unbounded && hi.kind != Kind::Unbounded && lo.key > hi.key;
}

bool within_hi(const Bound& hi, Bytes key) {
  switch (hi.kind) {
    case Kind::Unbounded: return true;
    case Kind::Included: return fastcmp(key, hi.key.bytes()) <= 0;
    case Kind::Excluded: return fastcmp(key, hi.key.bytes()) < 0;
  }
  return false;
}

bool within_lo(const Bound& lo, const IVec& key) {
  switch (lo.kind) {
    case Kind::Unbounded: return true;
    case Kind::Included: return lo.key <= key;
    case Kind::Excluded: return lo.key < key;
  }
  return false;
}

using Leaf = Iter::LeafCopy;

// Asks for the leaves after the copy's right sibling, from the run its parent listed:
// each leaf's page is found through the one before it, so a walk that waited to find
// the next page in its sibling would wait for each in turn. Three ahead: the slot, the
// page and the value list at the addresses the parent hinted; two ahead, when the parent
// had no address for it: the page, through the slot asked for a step ago. False when
// the run does not know the copy's place.
bool prefetch_run(const Tree& tree, PageId pid, const LeafRun& run, Guard& guard) {
  if (run.count == 0 || run.pids[run.pos] != pid) return false;
  if (run.pos + 2 < run.count && run.pages[run.pos + 2] == 0) tree.cache().prefetch(run.pids[run.pos + 2], guard);
  if (run.pos + 3 < run.count) {
    tree.cache().prefetch_slot(run.pids[run.pos + 3], guard);
    if (run.pages[run.pos + 3] != 0) pagecache::prefetch_page(reinterpret_cast<const void*>(run.pages[run.pos + 3]));
    // The first lines of its value list (a leaf splits past 16 entries).
    if (const auto* v = reinterpret_cast<const char*>(run.values[run.pos + 3])) {
      for (std::size_t off = 0; off < 4 * 64; off += 64) __builtin_prefetch(v + off);
    }
  }
  return true;
}

// The right sibling of a leaf a walk has read, and the version (`ts` of its newest
// fragment) it had then: while that version stands, the page is unchanged (never split,
// merged, freed or reused), so it is still the leaf that follows.
struct Right {
  std::optional<PageId> pid;
  std::uint64_t ts = 0;
};

// Notes the right sibling of leaf `pid` (whose link is `next`) and its version, read
// under the guard that read the leaf.
void note_right(const Tree& tree, PageId pid, std::optional<PageId> next, Right& out, const LeafRun& run,
                Guard& guard) {
  out = Right{};
  const bool ahead = prefetch_run(tree, pid, run, guard);
  if (!next) return;
  // Only a look: the step that reads the sibling reports it to the eviction policy (and
  // one that finds it paged out descends, reading it back).
  const pagecache::Page* page = tree.cache().peek(*next, guard);
  if (page == nullptr) return;
  out.pid = *next;
  out.ts = page->last_ts();
  // A forward walk reads the sibling's own sibling when it steps there: its page loads
  // meanwhile.
  const pagecache::Update& u = *page->update;
  if (u.kind() != pagecache::Update::Kind::Node) return;
  const node::Node& right = u.as_node();
  // Its entry lists are what reading it into the copy waits for: they load while this
  // leaf's entries are served.
  if (right.data.is_leaf()) {
    // The lists as stored: a hint needs no merged copy of a leaf's recent slots.
    const node::Leaf& l = right.data.base_leaf();
    const std::size_t bytes = l.keys.size() * sizeof(IVec);
    for (std::size_t line = 0; line < bytes; line += 64) {
      __builtin_prefetch(reinterpret_cast<const char*>(l.keys.data()) + line);
      __builtin_prefetch(reinterpret_cast<const char*>(l.values.data()) + line);
    }
  }
  if (right.next && !ahead) tree.cache().prefetch(*right.next, guard);
}

void note_right_of_copy(const Tree& tree, Leaf& copy, const LeafRun& run, Guard& guard) {
  Right r;
  note_right(tree, copy.pid, copy.node.next, r, run, guard);
  copy.right = r.pid;
  copy.right_ts = r.ts;
}

// Places the walk at `pid` in its run: the first leaf of a new run, or the next one.
void place_in_run(LeafRun& run, PageId pid) {
  for (std::size_t i = run.pos; i < run.count && i <= run.pos + 1; ++i) {
    if (run.pids[i] == pid) {
      run.pos = i;
      return;
    }
  }
  run.count = 0;
}

// Reads the leaf for `key` into `leaf` (over its buffers when it holds a copy). On an
// error `leaf` is unchanged. With `walk` (the bounds of a forward walk, `key` being its
// lower one), only the entries within them are copied: the others are never served.
Result<void> descend(const Tree& tree, Bytes key, std::optional<Leaf>& leaf, LeafRun& run,
                     const std::pair<const Bound&, const Bound&>* walk = nullptr) {
  Guard guard = pin();
  auto view = tree.view_for_key(key, guard, &run);
  if (!view) return std::unexpected(std::move(view.error()));
  place_in_run(run, view->pid);
  // Not emplace(): clang before 16 cannot tell that a nested class with member
  // initializers is default-constructible (the fuzz build).
  if (!leaf) leaf = Leaf();
  const node::Node& n = **view;
  std::size_t first = 0, end = Leaf::kAll;
  if (walk != nullptr && n.data.is_leaf() && n.contains_upper_bound(walk->first) &&
      n.contains_lower_bound(walk->first, true)) {
    first = n.successor_index(walk->first).value_or(n.data.len());
    end = std::max(first, n.end_index(walk->second));
  }
  leaf->refill(view->pid, n, first, end);
  leaf->ts = view->page()->last_ts();
  note_right_of_copy(tree, *leaf, run, guard);
  return {};
}

// Reads the leaf after `copy` into `copy` for a walk whose bound has reached the copy's
// high key, along the right-sibling link instead of by a descent from the root. Only
// when the sibling's version is the one seen with the copy: then no split, merge, free
// or reuse has touched that page id since, so it is the next leaf of this tree and
// starts exactly at the bound. Otherwise false with `copy` unchanged, and the caller
// descends.
//
// `right_leaf` is the check alone: the sibling's node (valid under `guard`) when a walk
// whose last leaf ended at `hi` may step there, else null.
const node::Node* right_leaf(const Tree& tree, const Right& right, const IVec& hi, const Bound& lo, Guard& guard) {
  if (!right.pid || lo.kind != Bound::Kind::Included || hi.empty() || lo.key != hi) return nullptr;
  auto got = tree.cache().get(*right.pid, guard);
  if (!got || !*got) return nullptr;
  const pagecache::Page& page = ***got;
  if (!page.update || page.update->kind() != pagecache::Update::Kind::Node || page.last_ts() != right.ts) {
    return nullptr;
  }
  const node::Node& n = page.update->as_node();
  if (!n.data.is_leaf() || n.merging || n.lo != lo.key) return nullptr;
  return &n;
}

bool step_right(const Tree& tree, Leaf& copy, const Bound& lo, const Bound& hi, LeafRun& run, Guard& guard) {
  const node::Node* n = right_leaf(tree, Right{copy.right, copy.right_ts}, copy.node.hi, lo, guard);
  if (n == nullptr) return false;
  const PageId pid = *copy.right;
  const std::uint64_t ts = copy.right_ts;
  // Entries past the upper bound are never served.
  copy.refill(pid, *n, 0, n->end_index(hi));
  copy.ts = ts;
  place_in_run(run, pid);
  note_right_of_copy(tree, copy, run, guard);
  return true;
}

// Whether page `pid` is no longer at version `ts`, the one a walk read: the engine wrote,
// split, merged or freed it since. A page of a graph that nothing writes never changes.
bool changed_since(const Tree& tree, PageId pid, std::uint64_t ts, Guard& guard) {
  if (ts == 0) return false;
  const pagecache::Page* page = tree.cache().peek(pid, guard);
  return page != nullptr && page->last_ts() != ts;
}

// A walk's turn back from the leaf (`pid` at version `ts`) it read: to a leaf before it
// (`back`), or on past it without its link. Tallied as the engine's when the leaf changed
// since it was read, else as what the graph showed.
void tally_turn(DescentTally& tally, const Tree& tree, PageId pid, std::uint64_t ts, bool back, Guard& guard) {
  if (changed_since(tree, pid, ts, guard)) {
    ++tally.changed_under;
  } else if (back) {
    ++tally.restarts[static_cast<std::size_t>(DescentRestart::KeyBelowLowBound)];
  } else {
    ++tally.sibling_steps;
  }
}

// The error of a walk `op` that ran past kMaxDescentPasses at bound `at`.
Error walk_runaway(std::string_view op, const std::string& at, const DescentTally& tally) {
  registro::error("kardo::tree",
                  "tree traversal {}({}) found no end: {} steps on along the leaves, {} back to a lower leaf, {} "
                  "after the engine changed a leaf it had read",
                  op, at, tally.sibling_steps,
                  tally.restarts[static_cast<std::size_t>(DescentRestart::KeyBelowLowBound)], tally.changed_under);
  return descent_runaway_error(tally, fmt::format("Iter::{}", op));
}

// Copies `n` bytes. Keys and their prefixes are mostly short: up to 32 bytes take two
// overlapping fixed-size moves each (a variable-length copy costs a call, or a string
// instruction with a long start-up, per key).
inline void copy_short(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  auto two = [&]<std::size_t W>() {
    std::uint8_t head[W], tail[W];
    std::memcpy(head, from, W);
    std::memcpy(tail, from + n - W, W);
    std::memcpy(to, head, W);
    std::memcpy(to + n - W, tail, W);
  };
  if (n >= 16) {
    if (n > 32) {
      std::memcpy(to, from, n);
      return;
    }
    two.template operator()<16>();
  } else if (n >= 8) {
    two.template operator()<8>();
  } else if (n >= 4) {
    two.template operator()<4>();
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// A window of `len` bytes at `off` of the copy's buffer; inline when short.
IVec window(const IVec& arena, std::size_t off, std::size_t len) {
  if (len <= IVec::kInlineCap) return IVec(arena.bytes().subspan(off, len));
  return arena.subslice(off, len);
}

// Buffer size for `len` bytes of entries: rounded up, so that the buffer of one leaf
// usually fits the next one too and a walk reuses it.
std::size_t arena_capacity(std::size_t len) { return len <= 8192 ? (len + 511) & ~std::size_t{511} : len; }
}  // namespace

Iter::LeafCopy Iter::LeafCopy::of(PageId pid, const node::Node& leaf, LeafCopy* reuse) {
  LeafCopy c;
  if (reuse) {
    c.entries = std::move(reuse->entries);
    c.values = std::move(reuse->values);
    c.arena = std::move(reuse->arena);
  }
  c.refill(pid, leaf);
  return c;
}

void Iter::LeafCopy::refill(PageId leaf_pid, const node::Node& leaf, std::size_t first, std::size_t end) {
  pid = leaf_pid;
  right.reset();
  right_ts = 0;
  ts = 0;
  node::Node& n = node;
  n.copy_header(leaf);
  values.release();
  if (!leaf.data.is_leaf()) {
    n.data = leaf.data;
    entries.clear();
    return;
  }
  // The copy's own entry lists stay empty.
  if (!n.data.is_leaf()) n.data = node::Data{};
  const node::Leaf& whole = leaf.data.leaf();
  end = std::min(end, whole.keys.size());
  first = std::min(first, end);
  // The window [first, end) of the leaf's lists.
  const std::size_t count = end - first;
  const IVec* keys_in = whole.keys.data() + first;
  const IVec* values_in = whole.values.data() + first;
  const Bytes prefix = leaf.prefix();
  // Both entry lists are usually not in cache: ask for all their lines at once rather
  // than waiting for the keys, then for the values.
  const std::size_t list_bytes = count * sizeof(IVec);
  for (std::size_t line = 0; line < list_bytes; line += 64) {
    __builtin_prefetch(reinterpret_cast<const char*>(keys_in) + line);
    __builtin_prefetch(reinterpret_cast<const char*>(values_in) + line);
  }
  entries.resize(count);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t klen = prefix.size() + keys_in[i].size();
    entries[i] = Entry{total, klen, false};
    total += klen;
  }
  // The caller reads the values where they lie: ask for those lines now, so they load
  // while the keys are copied.
  for (std::size_t i = 0; i < count; ++i) __builtin_prefetch(values_in[i].data());
  // The buffer of the previous leaf, once no key handed out shares it any more.
  if (!(arena.form() == IVec::Form::Remote && arena.buffer_share_count() == 1 && arena.size() >= total)) {
    const std::size_t cap = arena_capacity(total);
    arc::ArcBytes buf = arc::ArcBytes::for_overwrite(cap);
    if (cap > total) std::memset(buf.data() + total, 0, cap - total);
    arena = IVec(std::move(buf));
  }
  std::uint8_t* out = arena.form() == IVec::Form::Inline ? nullptr : arena.make_mut().data();
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes k = keys_in[i].bytes();
    std::uint8_t* at = out + entries[i].at;
    copy_short(at, prefix.data(), prefix.size());
    copy_short(at + prefix.size(), k.data(), k.size());
  }
  // Values are immutable and shared: the copy takes a share of each, one count update
  // per run of them in one buffer (a split leaves a leaf's long values in one buffer, so
  // that is one for the whole leaf instead of a locked add per value).
  values.resize(count);
  IVec::share_into(values_in, values.data(), count);
}

const IVec& Iter::LeafCopy::value_at(std::size_t i) const {
  if (i >= values.size()) fatal("Iter: a value of the leaf copy was read after its leaf was let go");
  return values[i];
}

std::pair<IVec, IVec> Iter::LeafCopy::entry(std::size_t i) const {
  const Entry& e = entries.at(i);
  return {window(arena, e.at, e.key_len), value_at(i)};
}

// The value of an entry being served, moved out of the copy.
static IVec serve_value(Iter::LeafCopy& c, std::size_t i) {
  (void)c.value_at(i);  // stops the program for a value the copy let go
  return std::move(c.values[i]);
}

std::pair<IVec, IVec> Iter::LeafCopy::take(std::size_t i) {
  Entry& e = entries.at(i);
  if (e.taken) fatal("Iter: an entry of the leaf copy was served twice");
  e.taken = true;
  return {window(arena, e.at, e.key_len), serve_value(*this, i)};
}

void Iter::LeafCopy::take_into(std::size_t i, std::optional<Item>& out) {
  Entry& e = entries.at(i);
  if (e.taken) fatal("Iter: an entry of the leaf copy was served twice");
  e.taken = true;
  // The pair is built in its place in the item: no move of either half.
  if (e.key_len <= IVec::kInlineCap) {
    out.emplace(std::in_place, std::piecewise_construct, std::forward_as_tuple(arena.bytes().subspan(e.at, e.key_len)),
                std::forward_as_tuple(serve_value(*this, i)));
  } else {
    out.emplace(std::in_place, std::piecewise_construct, std::forward_as_tuple(arena.subslice(e.at, e.key_len)),
                std::forward_as_tuple(serve_value(*this, i)));
  }
}

std::optional<std::size_t> Iter::LeafCopy::successor_index(const Bound& bound) const {
  if (node.data.is_index()) fatal("assertion failed: !self.data.is_index()");
  std::size_t lo = 0, hi = entries.size();
  if (bound.kind != Kind::Unbounded) {
    // The first entry at or after the bound's key, then past an Excluded key itself.
    const Bytes k = bound.key.bytes();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (fastcmp(key(mid), k) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (bound.kind == Kind::Excluded && lo < entries.size() && fastcmp(key(lo), k) == 0) ++lo;
  }
  if (lo == entries.size()) return std::nullopt;
  return lo;
}

std::optional<std::size_t> Iter::LeafCopy::predecessor_index(const Bound& bound) const {
  if (node.data.is_index()) fatal("assertion failed: !self.data.is_index()");
  std::size_t end = entries.size();
  if (bound.kind != Kind::Unbounded) {
    // The first entry past the bound (after an Included key, at or after an Excluded one).
    const Bytes k = bound.key.bytes();
    std::size_t lo = 0, hi = entries.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const auto c = fastcmp(key(mid), k);
      if (c < 0 || (c == 0 && bound.kind == Kind::Included)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    end = lo;
  }
  if (end == 0) return std::nullopt;
  return end - 1;
}

std::optional<std::size_t> Iter::advance_in_copy(bool* in_range) {
  if (!going_forward_ || !cached_node_ || !cached_pos_) return std::nullopt;
  const std::size_t idx = *cached_pos_;
  if (idx >= cached_node_->size()) return std::nullopt;
  if (copy_within_hi_ && lo_in_copy_) {
    // Every key of the copy lies within the upper bound, the one before `idx` included.
    cached_pos_ = idx + 1;
    *in_range = true;
    return idx;
  }
  if (hi_.kind != Kind::Unbounded && (lo_in_copy_ || lo_.kind != Kind::Unbounded)) {
    // crossed(lo_, hi_) with the lower bound the copy stands for.
    const Bytes lo = lo_in_copy_ ? cached_node_->key(idx - 1) : lo_.key.bytes();
    if (fastcmp(lo, hi_.key.bytes()) > 0) return std::nullopt;
  }
  // What the full step finds for this position: the copy reaches the lower bound (it
  // holds the key just returned), and the entry after it is the successor of
  // Excluded(that key). The bound itself is written only when a full step needs it.
  lo_in_copy_ = true;
  cached_pos_ = idx + 1;
  *in_range = within_hi(hi_, cached_node_->key(idx));
  return idx;
}

bool Iter::next_from_copy(std::optional<Item>& out) {
  bool in_range = false;
  const auto idx = advance_in_copy(&in_range);
  if (!idx) return false;
  if (in_range) cached_node_->take_into(*idx, out);
  return true;
}

void Iter::settle_lo() {
  if (!lo_in_copy_) return;
  lo_in_copy_ = false;
  lo_ = Bound::excluded(IVec(cached_node_->key(*cached_pos_ - 1)));
}

std::optional<std::vector<std::uint8_t>> possible_predecessor(Bytes s) {
  if (s.empty()) return std::nullopt;
  std::vector<std::uint8_t> out(s.begin(), s.end());
  if (out.back() == 0x00) {
    out.pop_back();
  } else {
    out.back() = static_cast<std::uint8_t>(out.back() - 1);
    out.insert(out.end(), 4, 0xFF);
  }
  return out;
}

std::optional<Iter::Item> Iter::next() {
  // Entries of the copied leaf need neither the protector nor an epoch guard: they are
  // taken once per leaf, by the step that reaches it.
  std::optional<Item> out;
  if (!next_from_copy(out)) {
    auto protector = cc::read();
    out = next_step();
  }
  return out;
}

std::optional<Iter::ViewItem> Iter::next_view() {
  bool in_range = false;
  if (const auto idx = advance_in_copy(&in_range)) {
    if (!in_range) return std::nullopt;
    return ViewItem(std::pair{cached_node_->key(*idx), cached_node_->value(*idx)});
  }
  std::optional<Result<std::size_t>> at;
  {
    auto protector = cc::read();
    at = step_to_next();
  }
  if (!at) return std::nullopt;
  if (!*at) return ViewItem(std::unexpected(std::move(at->error())));
  return ViewItem(std::pair{cached_node_->key(**at), cached_node_->value(**at)});
}

namespace {
// The leaf a visit reads next, for the lower bound `lo`: the right sibling of the leaf
// visited last when it is still the one that follows (`pid` not 0), else the leaf a
// descent finds. Sets `pid`, `leaf_hi` and `right` for it; none when the walk is over.
std::optional<Result<const node::Node*>> leaf_for_visit(const Tree& tree, Bound& lo, const Bound& hi, LeafRun& run,
                                                        Guard& guard, PageId& pid, IVec& leaf_hi, Right& right) {
  using Found = Result<const node::Node*>;
  const node::Node* leaf = nullptr;
  // The version of `leaf`'s page.
  std::uint64_t ts = 0;
  if (pid != 0 && (leaf = right_leaf(tree, right, leaf_hi, lo, guard)) != nullptr) {
    pid = *right.pid;
    ts = right.ts;
  }
  DescentTally tally;
  for (std::uint64_t pass = 0; pass < kMaxDescentPasses; ++pass) {
    if (crossed(lo, hi)) return std::nullopt;
    if (leaf == nullptr) {
      auto view = tree.view_for_key(lo.key.bytes(), guard, &run);
      if (!view) return Found(std::unexpected(std::move(view.error())));
      pid = view->pid;
      ts = view->page()->last_ts();
      leaf = &**view;
    }
    place_in_run(run, pid);
    const node::Node& n = *leaf;
    leaf = nullptr;
    if (!n.contains_upper_bound(lo)) {
      tally_turn(tally, tree, pid, ts, false, guard);
      continue;
    }
    if (!n.contains_lower_bound(lo, true)) {
      tally_turn(tally, tree, pid, ts, true, guard);
      auto pred = possible_predecessor(n.lo.bytes());
      if (!pred) return std::nullopt;
      auto view = tree.view_for_key(*pred, guard, &run);
      if (!view) return Found(std::unexpected(std::move(view.error())));
      pid = view->pid;
      ts = view->page()->last_ts();
      leaf = &**view;
      continue;
    }
    leaf_hi = n.hi;
    note_right(tree, pid, n.next, right, run, guard);
    return Found(&n);
  }
  // A walk of a sound graph ends long before this: either the pages read are damaged or
  // the engine's changes keep moving the leaves under it; the tally tells which.
  return Found(std::unexpected(walk_runaway("visit", bound_debug(lo), tally)));
}
}  // namespace

Result<std::uint64_t> Iter::visit_raw(void* ctx, bool (*fn)(void*, Bytes, Bytes)) {
  std::uint64_t n = 0;
  // The leaves are read in place: no copy of a leaf, and each key put together (the
  // leaf's prefix, then its stored part) only when it is visited. A copy earlier steps
  // left goes: the walk goes on after the last entry they served.
  settle_lo();
  cached_node_.reset();
  cached_pos_.reset();
  going_forward_ = true;
  std::vector<std::uint8_t> key;
  // The leaf visited last (0: none yet), its high key and its right sibling.
  PageId pid = 0;
  IVec leaf_hi;
  Right right;
  for (;;) {
    // One round a leaf: the guard keeps the leaf alive while its entries are visited.
    Guard guard = pin();
    std::optional<Result<const node::Node*>> found;
    {
      auto protector = cc::read();
      found = leaf_for_visit(tree_, lo_, hi_, run_, guard, pid, leaf_hi, right);
    }
    if (!found) return n;
    if (!*found) return std::unexpected(std::move(found->error()));
    const node::Node& leaf = ***found;
    const node::Leaf& entries = leaf.data.leaf();
    const std::size_t end = leaf.end_index(hi_);
    const std::size_t first = leaf.successor_index(lo_).value_or(end);
    const Bytes prefix = leaf.prefix();
    if (key.size() < prefix.size() + 32) key.resize(prefix.size() + 32);
    if (!prefix.empty()) std::memcpy(key.data(), prefix.data(), prefix.size());
    std::size_t len = 0;
    bool stopped = false;
    for (std::size_t i = first; i < end; ++i) {
      const Bytes stored = entries.keys[i].bytes();
      len = prefix.size() + stored.size();
      if (key.size() < len) key.resize(len);
      copy_short(key.data() + prefix.size(), stored.data(), stored.size());
      ++n;
      if (!fn(ctx, Bytes(key.data(), len), entries.values[i].bytes())) {
        stopped = true;
        break;
      }
    }
    // Stopped by the visitor or by the upper bound, or the last leaf read: later steps go
    // on after the last key visited (the buffer still holds it).
    if (stopped || end < entries.keys.size() || leaf.hi.empty()) {
      if (first < end) lo_ = Bound::excluded(IVec(Bytes(key.data(), len)));
      return n;
    }
    lo_ = Bound::included(leaf.hi);
  }
}

std::optional<Iter::Item> Iter::next_inner() {
  std::optional<Item> out;
  if (!next_from_copy(out)) out = next_step();
  return out;
}

std::optional<Iter::Item> Iter::next_step() {
  auto at = step_to_next();
  if (!at) return std::nullopt;
  if (!*at) return Item(std::unexpected(std::move(at->error())));
  return Item(cached_node_->take(**at));
}

std::optional<Result<std::size_t>> Iter::step_to_next() {
  settle_lo();
  Guard guard = pin();
  // The walk reads each leaf into the copy in place; a step that ends without serving an
  // entry from it drops it.
  std::optional<Leaf>& leaf = cached_node_;
  auto leave = [&](std::optional<Result<std::size_t>> out) {
    leaf.reset();
    return out;
  };
  auto failed = [&](Error e) { return leave(Result<std::size_t>(std::unexpected(std::move(e)))); };
  // The entry after the last one returned from this copy: what `successor` of `lo_`
  // (Excluded of that key) finds, since a leaf's keys are sorted and distinct.
  std::optional<std::size_t> cursor = std::exchange(cached_pos_, std::nullopt);
  const std::pair<const Bound&, const Bound&> walk{lo_, hi_};
  if (!going_forward_ || !leaf) {
    cursor.reset();
    auto d = descend(tree_, lo_.key.bytes(), leaf, run_, &walk);
    if (!d) return failed(std::move(d.error()));
  }
  DescentTally tally;
  for (std::uint64_t pass = 0; pass < kMaxDescentPasses; ++pass) {
    if (crossed(lo_, hi_)) return leave(std::nullopt);
    const node::Node& n = leaf->node;
    if (!n.contains_upper_bound(lo_)) {
      cursor.reset();
      if (step_right(tree_, *leaf, lo_, hi_, run_, guard)) {
        ++tally.sibling_steps;
        continue;
      }
      // The link to the right sibling is gone or stale: the sibling changed since.
      if (leaf->right) {
        tally_turn(tally, tree_, *leaf->right, leaf->right_ts, false, guard);
      } else {
        tally_turn(tally, tree_, leaf->pid, leaf->ts, false, guard);
      }
      auto d = descend(tree_, lo_.key.bytes(), leaf, run_, &walk);
      if (!d) return failed(std::move(d.error()));
      continue;
    }
    if (!n.contains_lower_bound(lo_, true)) {
      cursor.reset();
      tally_turn(tally, tree_, leaf->pid, leaf->ts, true, guard);
      auto pred = possible_predecessor(n.lo.bytes());
      if (!pred) return leave(std::nullopt);
      auto d = descend(tree_, *pred, leaf, run_);
      if (!d) return failed(std::move(d.error()));
      continue;
    }
    std::optional<std::size_t> idx;
    if (cursor) {
      if (*cursor < leaf->size()) idx = *cursor;
    } else {
      idx = leaf->successor_index(lo_);
    }
    cursor.reset();
    if (idx) {
      // The entry is served: the copy stands for the lower bound from here on.
      lo_in_copy_ = true;
      going_forward_ = true;
      cached_pos_ = *idx + 1;
      copy_within_hi_ = within_hi(hi_, leaf->key(leaf->size() - 1));
      if (within_hi(hi_, leaf->key(*idx))) return Result<std::size_t>(*idx);
      return std::nullopt;
    }
    if (n.hi.empty()) return leave(std::nullopt);
    lo_ = Bound::included(n.hi);
  }
  // A walk of a sound graph ends long before this: either the pages read are damaged or
  // the engine's changes keep moving the leaves under it; the tally tells which.
  return failed(walk_runaway("next", bound_debug(lo_), tally));
}

std::optional<Iter::Item> Iter::next_back() {
  auto protector = cc::read();
  return next_back_inner();
}

std::optional<Iter::Item> Iter::next_back_inner() {
  settle_lo();
  Guard guard = pin();
  cached_pos_.reset();
  auto hi_key = [&]() -> Bytes {
    return hi_.kind == Kind::Unbounded ? Bytes(max_key()) : hi_.key.bytes();
  };
  std::optional<Leaf> leaf = std::move(cached_node_);
  cached_node_.reset();
  if (going_forward_ || !leaf) {
    auto d = descend(tree_, hi_key(), leaf, run_);
    if (!d) return Item(std::unexpected(std::move(d.error())));
  }
  DescentTally tally;
  for (std::uint64_t pass = 0; pass < kMaxDescentPasses; ++pass) {
    if (crossed(lo_, hi_)) return std::nullopt;
    const node::Node& n = leaf->node;
    if (!n.contains_upper_bound(hi_)) {
      tally_turn(tally, tree_, leaf->pid, leaf->ts, false, guard);
      // The leaf ends before the bound. Stepping right along `next` (rather than
      // descending with the bound again) cannot alternate with the predecessor step
      // below when a leaf's lo lies between the predecessor key and the bound.
      std::optional<Leaf> right;
      if (n.next) {
        auto view = tree_.view_for_pid(*n.next, guard);
        if (!view) return Item(std::unexpected(std::move(view.error())));
        if (*view && !(**view)->data.is_index()) {
          right = Leaf::of((*view)->pid, ***view, &*leaf);
          right->ts = (*view)->page()->last_ts();
        }
      }
      if (right) {
        leaf = std::move(right);
      } else {
        auto d = descend(tree_, hi_key(), leaf, run_);
        if (!d) return Item(std::unexpected(std::move(d.error())));
      }
      continue;
    }
    if (!n.contains_lower_bound(hi_, false)) {
      tally_turn(tally, tree_, leaf->pid, leaf->ts, true, guard);
      auto pred = possible_predecessor(n.lo.bytes());
      if (!pred) return std::nullopt;
      auto d = descend(tree_, *pred, leaf, run_);
      if (!d) return Item(std::unexpected(std::move(d.error())));
      continue;
    }
    if (auto idx = leaf->predecessor_index(hi_)) {
      auto entry = std::optional(leaf->take(*idx));
      hi_ = Bound::excluded(entry->first);
      going_forward_ = false;
      cached_node_ = std::move(leaf);
      if (within_lo(lo_, entry->first)) return Item(std::move(*entry));
      return std::nullopt;
    }
    if (n.lo.empty()) return std::nullopt;
    hi_ = Bound::excluded(n.lo);
  }
  // A walk of a sound graph ends long before this: either the pages read are damaged or
  // the engine's changes keep moving the leaves under it; the tally tells which.
  return Item(std::unexpected(walk_runaway("next_back", bound_debug(hi_), tally)));
}

std::optional<Iter::Item> Iter::last() && { return next_back(); }

Iter Tree::iter() const { return Iter(*this, Bound::included(IVec()), Bound::unbounded()); }

Iter Tree::range(Bound lo, Bound hi) const {
  if (lo.kind == Kind::Unbounded) lo = Bound::included(IVec());
  return Iter(*this, std::move(lo), std::move(hi));
}

Iter Tree::scan_prefix(Bytes prefix) const {
  std::vector<std::uint8_t> upper(prefix.begin(), prefix.end());
  while (!upper.empty() && upper.back() == 0xFF) upper.pop_back();
  Bound hi = Bound::unbounded();
  if (!upper.empty()) {
    upper.back() = static_cast<std::uint8_t>(upper.back() + 1);
    hi = Bound::excluded(IVec(Bytes(upper)));
  }
  return Iter(*this, Bound::included(IVec(prefix)), std::move(hi));
}

Result<std::uint64_t> Tree::len() const {
  std::uint64_t count = 0;
  Iter it = iter();
  while (auto item = it.next()) {
    // An unreadable page would repeat its error for ever; it is the count's error.
    if (!*item) return std::unexpected(std::move(item->error()));
    ++count;
  }
  return count;
}

bool Tree::is_empty() const {
  Iter it = iter();
  return !it.next().has_value();
}

Result<std::optional<std::pair<IVec, IVec>>> Tree::first() const {
  Iter it = iter();
  auto item = it.next();
  if (!item) return std::optional<std::pair<IVec, IVec>>();
  if (!*item) return std::unexpected(std::move(item->error()));
  return std::make_optional(std::move(**item));
}

Result<std::optional<std::pair<IVec, IVec>>> Tree::last() const {
  Iter it = iter();
  auto item = it.next_back();
  if (!item) return std::optional<std::pair<IVec, IVec>>();
  if (!*item) return std::unexpected(std::move(item->error()));
  return std::make_optional(std::move(**item));
}

}  // namespace kardo::tree
