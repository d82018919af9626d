// Node lookups, delta application, parent split and new roots.
#include <algorithm>
#include <cstring>
#include <utility>

#include <registro/registro.hpp>

#include "kardo/binary_search.hpp"
#include "kardo/fatal.hpp"
#include "kardo/node.hpp"

namespace kardo::node {

using binary_search::binary_search;

// The key without the node's prefix; a key shorter than the prefix lies outside every
// range of this node.
[[noreturn, gnu::cold, gnu::noinline]] static void fail_strip(const char* op) {
  fatal(std::string(op) + ": key shorter than the node prefix (range start index out of range)");
}

// Inline in every lookup: the failure path is out of line.
static inline Bytes strip(Bytes key, std::size_t prefix_len, const char* op) {
  if (key.size() < prefix_len) fail_strip(op);
  return key.subspan(prefix_len);
}

// Inserts `item` at `at`, growing a full list by exactly one slot. A node is copied for
// every change and the copy stays resident as the page's content: a doubled list would
// keep up to half of every recently changed node's list empty.
template <class V, class T>
static void insert_one(V& list, std::size_t at, T&& item) {
  if (list.size() == list.capacity()) list.reserve(list.size() + 1);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::forward<T>(item));
}

Bytes Node::prefix_encode(Bytes key) const {
  if (fastcmp(lo.bytes(), key) > 0) fatal("assertion failed: *self.lo <= *key");
  if (!hi.empty() && fastcmp(hi.bytes(), key) <= 0) fatal("assertion failed: *self.hi > *key");
  return strip(key, prefix_len, "prefix_encode");
}

std::uintptr_t SearchAid::build(const IVecList& keys, bool hints) const {
  const std::size_t n = keys.size();
  const std::size_t cells = hints ? (1 + kChildHints) * n : n;
  std::uint64_t* fresh = allocate_cells(cells);
  std::fill(fresh + n, fresh + cells, 0);  // hints start at zero
  const std::span<const IVec> all(keys.data(), n);
  if (hints) {
    // An index node: its prefixes start past the bytes its separators share.
    const std::size_t skip = binary_search::head_skip(all);
    fresh[-2] = skip;
    // Every key but the first shares the skipped bytes (they lie between two that do).
    if (n != 0) fresh[0] = binary_search::key_head(all, 0, skip);
    for (std::size_t i = 1; i < n; ++i) fresh[i] = binary_search::key_prefix(keys[i].bytes().subspan(skip));
  } else {
    for (std::size_t i = 0; i < n; ++i) fresh[i] = binary_search::key_prefix(keys[i].bytes());
  }
  const std::uintptr_t tagged = reinterpret_cast<std::uintptr_t>(fresh) | (hints ? 1 : 0);
  std::uintptr_t expected = 0;
  if (built_.compare_exchange_strong(expected, tagged, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    return tagged;
  }
  release_cells(fresh);
  return expected;
}

std::uint64_t* SearchAid::allocate_cells(std::size_t cells) {
  // The bytes skipped, then the share count, sit in the two words before the cells.
  auto* block = static_cast<std::uint64_t*>(nodemem::allocate(sizeof(std::uint64_t) * (2 + (cells == 0 ? 1 : cells))));
  block[0] = 0;
  new (block + 1) std::atomic<std::uint64_t>(1);
  return block + 2;
}

void SearchAid::release_cells(std::uint64_t* cells) noexcept {
  if (cells == nullptr) return;
  auto& count = *reinterpret_cast<std::atomic<std::uint64_t>*>(cells - 1);
  if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) nodemem::deallocate(cells - 2);
}

void SearchAid::share(const SearchAid& other) {
  const std::uintptr_t b = other.built_.load(std::memory_order_acquire);
  if (b != 0) reinterpret_cast<std::atomic<std::uint64_t>*>(untag(b) - 1)->fetch_add(1, std::memory_order_relaxed);
  release_cells(untag(built_.exchange(b, std::memory_order_acq_rel)));
}

void SearchAid::build_inserted(const std::uint64_t* from, std::size_t from_len, std::size_t at,
                               Bytes key) {
  std::uint64_t* fresh = allocate_cells(from_len + 1);
  std::copy(from, from + at, fresh);
  fresh[at] = binary_search::key_prefix(key);
  std::copy(from + at, from + from_len, fresh + at + 1);
  const auto tagged = reinterpret_cast<std::uintptr_t>(fresh);
  release_cells(untag(built_.exchange(tagged, std::memory_order_acq_rel)));
}

void SearchAid::build_index_inserted(const std::uint64_t* from, std::size_t from_len, std::size_t skip,
                                     std::size_t at, std::uint64_t head) {
  const std::size_t n = from_len + 1;
  std::uint64_t* fresh = allocate_cells((1 + kChildHints) * n);
  fresh[-2] = skip;
  std::copy(from, from + at, fresh);
  fresh[at] = head;
  std::copy(from + at, from + from_len, fresh + at + 1);
  std::fill(fresh + n, fresh + (1 + kChildHints) * n, 0);
  const std::uintptr_t tagged = reinterpret_cast<std::uintptr_t>(fresh) | 1;
  release_cells(untag(built_.exchange(tagged, std::memory_order_acq_rel)));
}

void SearchAid::build_copied(const std::uint64_t* from, std::size_t from_len) {
  std::uint64_t* fresh = allocate_cells(from_len);
  std::copy(from, from + from_len, fresh);
  const auto tagged = reinterpret_cast<std::uintptr_t>(fresh);
  release_cells(untag(built_.exchange(tagged, std::memory_order_acq_rel)));
}

void Recent::insert(std::size_t at, IVec key, IVec value, const IVec* replaced, std::size_t list_at) {
  if (count_ == kSlots) fatal("Recent::insert: no free slot");
  if (list_at >= kInLists) fatal("Recent::insert: list place out of range");
  if (at != count_) {
    // IVec moves are byte copies (nothing points into an IVec).
    std::memmove(static_cast<void*>(keys() + at + 1), static_cast<const void*>(keys() + at), (count_ - at) * sizeof(IVec));
    std::memmove(static_cast<void*>(values() + at + 1), static_cast<const void*>(values() + at), (count_ - at) * sizeof(IVec));
    std::memmove(places_ + at + 1, places_ + at, (count_ - at) * sizeof(std::uint32_t));
  }
  places_[at] = static_cast<std::uint32_t>(list_at) | (replaced != nullptr ? kInLists : 0);
  added_bytes_ += static_cast<std::int32_t>(value.size()) -
                  (replaced != nullptr ? static_cast<std::int32_t>(replaced->size()) : -static_cast<std::int32_t>(key.size()));
  if (replaced == nullptr) ++fresh_;
  new (keys() + at) IVec(std::move(key));
  new (values() + at) IVec(std::move(value));
  ++count_;
}

void Recent::set_value(std::size_t i, IVec value) {
  added_bytes_ += static_cast<std::int32_t>(value.size()) - static_cast<std::int32_t>(values()[i].size());
  values()[i] = std::move(value);
}

void Recent::clear() noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    keys()[i].~IVec();
    values()[i].~IVec();
  }
  count_ = fresh_ = 0;
  added_bytes_ = 0;
}

void Recent::copy_from(const Recent& other) {
  for (std::size_t i = 0; i < other.count_; ++i) {
    new (keys() + i) IVec(other.keys()[i]);
    new (values() + i) IVec(other.values()[i]);
    places_[i] = other.places_[i];
  }
  count_ = other.count_;
  fresh_ = other.fresh_;
  added_bytes_ = other.added_bytes_;
}

void SearchAid::adopt(std::uint64_t* prefixes) {
  release_cells(untag(built_.exchange(reinterpret_cast<std::uintptr_t>(prefixes), std::memory_order_acq_rel)));
}

Leaf fold_leaf(const Leaf& base, const Recent& recent, const IVec* key, const IVec* value,
               const std::uint64_t* base_prefixes, std::uint64_t** prefixes_out, std::int64_t* extra_added,
               const binary_search::SearchResult* key_at) {
  // The slots and the extra Set as one short sorted run.
  constexpr std::size_t kExtra = Recent::kSlots;  // `slot_of` the extra Set
  std::array<const IVec*, Recent::kSlots + 1> run_keys{};
  std::array<const IVec*, Recent::kSlots + 1> run_values{};
  std::array<std::size_t, Recent::kSlots + 1> slot_of{};
  std::size_t run = 0;
  bool extra_placed = key == nullptr;
  for (std::size_t i = 0; i < recent.count(); ++i) {
    if (!extra_placed && fastcmp(key->bytes(), recent.key(i).bytes()) < 0) {
      run_keys[run] = key;
      run_values[run] = value;
      slot_of[run++] = kExtra;
      extra_placed = true;
    }
    run_keys[run] = &recent.key(i);
    run_values[run] = &recent.value(i);
    slot_of[run++] = i;
  }
  if (!extra_placed) {
    run_keys[run] = key;
    run_values[run] = value;
    slot_of[run++] = kExtra;
  }
  // Where each of the run's keys goes in the lists: a slot's place was found when the
  // slot was made; the extra Set is searched for between its neighbours' places.
  const std::size_t n = base.keys.size();
  std::array<std::size_t, Recent::kSlots + 1> at{};
  std::array<bool, Recent::kSlots + 1> found{};
  std::size_t merged = n;
  for (std::size_t r = 0, from = 0; r < run; ++r) {
    if (slot_of[r] != kExtra) {
      at[r] = recent.list_at(slot_of[r]);
      found[r] = recent.in_lists(slot_of[r]);
    } else if (key_at != nullptr) {
      at[r] = key_at->index;
      found[r] = key_at->found;
    } else {
      const std::size_t to = r + 1 < run ? recent.list_at(slot_of[r + 1]) : n;
      const std::span<const IVec> rest(base.keys.data() + from, to - from);
      // With the lists' search aid the search steps through prefixes, not key bytes.
      const auto hit = base_prefixes != nullptr
                           ? binary_search::binary_search(rest, run_keys[r]->bytes(), base_prefixes + from)
                           : binary_search::binary_search(rest, run_keys[r]->bytes());
      at[r] = from + hit.index;
      found[r] = hit.found;
    }
    if (slot_of[r] == kExtra && extra_added != nullptr) {
      *extra_added = static_cast<std::int64_t>(value->size()) -
                     (found[r] ? static_cast<std::int64_t>(base.values[at[r]].size())
                               : -static_cast<std::int64_t>(key->size()));
    }
    if (!found[r]) ++merged;
    from = found[r] ? at[r] + 1 : at[r];
  }
  Leaf out;
  out.keys.reserve(merged);
  out.values.reserve(merged);
  std::uint64_t* prefixes = nullptr;
  if (base_prefixes != nullptr && prefixes_out != nullptr) {
    prefixes = SearchAid::allocate_cells(merged);
  }
  // Stretches of the lists between the run's keys are copied whole (one count update per
  // buffer run of the values).
  std::size_t from = 0;
  for (std::size_t r = 0; r < run; ++r) {
    if (prefixes != nullptr) {
      std::copy(base_prefixes + from, base_prefixes + at[r], prefixes + out.keys.size());
      prefixes[out.keys.size() + at[r] - from] = binary_search::key_prefix(run_keys[r]->bytes());
    }
    out.keys.append_shares(base.keys.data() + from, at[r] - from);
    out.values.append_shares(base.values.data() + from, at[r] - from);
    out.keys.push_back(found[r] ? base.keys[at[r]] : *run_keys[r]);
    out.values.push_back(*run_values[r]);
    from = found[r] ? at[r] + 1 : at[r];
  }
  if (prefixes != nullptr) {
    std::copy(base_prefixes + from, base_prefixes + n, prefixes + out.keys.size());
    *prefixes_out = prefixes;
  }
  out.keys.append_shares(base.keys.data() + from, n - from);
  out.values.append_shares(base.values.data() + from, n - from);
  return out;
}

const Leaf& FoldedLeaf::get(const Leaf& base, const Recent& recent) const {
  if (Leaf* b = built_.load(std::memory_order_acquire)) return *b;
  auto* fresh = new Leaf(fold_leaf(base, recent));
  Leaf* expected = nullptr;
  if (built_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *fresh;
  }
  delete fresh;
  return *expected;
}

std::optional<std::pair<const IVec*, const IVec*>> Node::leaf_pair_for_key(Bytes key) const {
  return leaf_pair_at(key, nullptr);
}

std::optional<std::pair<const IVec*, const IVec*>> Node::leaf_pair_at(Bytes key, LeafPlace* place) const {
  if (!data.is_leaf()) fatal("leaf_pair_for_key called on index node");
  const Leaf& l = data.base_leaf();
  // A write reads the found value's entry right after the search: asking for the value
  // list now lets its misses overlap the search's (and the Recent slots') instead of
  // following them. A lookup asks for the value's bytes instead (below); the whole list
  // would only hold up that request behind its own misses.
  if (place != nullptr) {
    const char* values = reinterpret_cast<const char*>(l.values.data());
    const std::size_t bytes = l.values.size() * sizeof(IVec);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(values + off);
    // The delta's node copy then counts one more share of both lists' blocks and of
    // the Recent slots' buffers: their lines asked for now arrive during the search.
    if (!l.values.empty()) __builtin_prefetch(values - 16, 1);
    if (!l.keys.empty()) __builtin_prefetch(reinterpret_cast<const char*>(l.keys.data()) - 16, 1);
    const Recent& slots = data.recent;
    for (std::size_t i = 0; i < slots.count(); ++i) {
      slots.key(i).prefetch_share();
      slots.value(i).prefetch_share();
    }
  }
  // The search's probes each wait for the one before; the hint a parent keeps covers
  // only the aid's first lines, so asking for the rest now overlaps the misses of the
  // later probes.
  const std::uint64_t* prefixes = data.aid.prefixes(l.keys);
  const char* aid = reinterpret_cast<const char*>(prefixes);
  const std::size_t aid_bytes = l.keys.size() * sizeof(std::uint64_t);
  for (std::size_t off = 128; off < aid_bytes; off += 64) __builtin_prefetch(aid + off);
  const Bytes stored = strip(key, prefix_len, "leaf_pair_for_key");
  const Recent& rec = data.recent;
  std::size_t slot = 0;
  for (; slot < rec.count(); ++slot) {
    const auto c = fastcmp(rec.key(slot).bytes(), stored);
    if (c == 0) {
      if (place != nullptr) *place = LeafPlace{static_cast<std::uint32_t>(slot), 0, true, false};
      return std::pair{&rec.key(slot), &rec.value(slot)};
    }
    if (c > 0) break;  // slots are in key order
  }
  auto r = binary_search(l.keys, stored, prefixes);
  if (place != nullptr) {
    *place = LeafPlace{static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(r.index), false, r.found};
  } else if (r.found) {
    // A lookup reads the found value's bytes next, a miss that would only start once the
    // value's entry has arrived. Packed values of one size lie at a fixed stride in one
    // buffer (pack_values), so the first value's place tells where this one's bytes
    // likely are: asked for now, that miss overlaps the entry's. A wrong guess costs a
    // wasted prefetch and nothing else.
    const IVec& first = l.values[0];
    if (first.form() == IVec::Form::Subslice) {
      const char* guess = reinterpret_cast<const char*>(first.data()) + r.index * first.size();
      __builtin_prefetch(guess);
      __builtin_prefetch(guess + first.size() - 1);
    }
  }
  if (!r.found) return std::nullopt;
  return std::pair{&l.keys[r.index], &l.values[r.index]};
}

std::pair<IVec, std::optional<IVec>> Node::node_kv_pair(Bytes key) const {
  if (fastcmp(key, lo.bytes()) < 0) fatal("assertion failed: key >= self.lo.as_ref()");
  if (!hi.empty() && fastcmp(key, hi.bytes()) >= 0) fatal("assertion failed: key < self.hi.as_ref()");
  if (auto pair = leaf_pair_for_key(key)) return {*pair->first, *pair->second};
  return {IVec(key.subspan(prefix_len)), std::nullopt};
}

std::pair<IVec, std::optional<IVec>> Node::node_kv_pair(Bytes key, LeafPlace& place) const {
  if (fastcmp(key, lo.bytes()) < 0) fatal("assertion failed: key >= self.lo.as_ref()");
  if (!hi.empty() && fastcmp(key, hi.bytes()) >= 0) fatal("assertion failed: key < self.hi.as_ref()");
  if (auto pair = leaf_pair_at(key, &place)) return {*pair->first, *pair->second};
  return {IVec(key.subspan(prefix_len)), std::nullopt};
}

std::pair<std::size_t, std::uint64_t> Node::index_next_node(Bytes key) const {
  const ChildStep step = index_child(key);
  return {step.pos, step.child};
}

Node::ChildStep Node::index_child(Bytes key) const {
  if (!data.is_index()) fatal("index_next_node called on leaf");
  const Index& x = data.index();
  const auto [prefixes, hints, skip] = data.aid.prefixes_and_hints(x.keys);
  // A binary search's probes are misses that each wait for the one before; asking for
  // every line of the aid at once (an index node's is at most a few KB) overlaps them.
  const char* aid = reinterpret_cast<const char*>(prefixes);
  const std::size_t aid_bytes = x.keys.size() * sizeof(std::uint64_t);
  for (std::size_t off = 0; off < aid_bytes; off += 64) __builtin_prefetch(aid + off);
  auto pos = binary_search::binary_search_lub(strip(key, prefix_len, "index_next_node"), x.keys,
                                              prefixes, skip);
  if (!pos) fatal("failed to traverse index");
  return {*pos, x.pointers[*pos], hints == nullptr ? nullptr : hints + SearchAid::kChildHints * *pos};
}

void Node::copy_header(const Node& from) {
  prefix_len = from.prefix_len;
  next = from.next;
  merging_child = from.merging_child;
  merging = from.merging;
  lo = from.lo;
  hi = from.hi;
}

Node Node::applied(const Link& link) const { return applied_to(link, false); }

Node Node::consolidated(const Link& link) const {
  Node out = applied_to(link, true);
  out.pack_values();
  return out;
}

Node Node::applied(const Link& link, const LeafPlace& place) const { return applied_to(link, false, &place); }

Node Node::consolidated(const Link& link, const LeafPlace& place) const {
  Node out = applied_to(link, true, &place);
  out.pack_values();
  return out;
}

void Node::fold_recent() {
  if (!data.is_leaf() || data.recent.count() == 0) return;
  Leaf& l = std::get<Leaf>(data.v);
  const std::uint64_t bytes = data.list_bytes.get();
  if (std::optional<Leaf> built = data.folded.take()) {
    // A reader merged them already: its lists are the same, without an aid.
    l = std::move(*built);
    data.aid.reset();
  } else {
    std::uint64_t* merged_prefixes = nullptr;
    l = fold_leaf(l, data.recent, nullptr, nullptr, data.aid.prefixes_if_built(), &merged_prefixes);
    if (merged_prefixes != nullptr) {
      data.aid.adopt(merged_prefixes);
    } else {
      data.aid.reset();
    }
  }
  if (bytes != ListBytes::kUnknown) {
    data.list_bytes.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes) + data.recent.added_bytes()));
  }
  data.recent.clear();
}

Node Node::applied_to(const Link& link, bool merge, const LeafPlace* place) const {
  // Built in the caller's place, not moved there.
  Node out;
  applied_into(link, merge, place, out);
  return out;
}

void Node::applied_into(const Link& link, bool merge, const LeafPlace* place, Node& out) const {
  if (link.kind() == Link::Kind::Set && data.is_leaf() && !merging &&
      (hi.empty() || fastcmp(link.key().bytes(), hi.bytes().subspan(prefix_len)) < 0)) {
    const Leaf& l = data.base_leaf();
    const Recent& rec = data.recent;
    const Bytes key = link.key().bytes();
    // The slot that holds the key or where it would go.
    std::size_t slot = 0;
    bool held = false;
    if (place != nullptr) {
      slot = place->slot;
      held = place->held;
    } else {
      for (; slot < rec.count(); ++slot) {
        const auto c = fastcmp(rec.key(slot).bytes(), key);
        if (c >= 0) {
          held = c == 0;
          break;
        }
      }
    }
    const binary_search::SearchResult known =
        place != nullptr ? binary_search::SearchResult{place->in_lists, place->list_at} : binary_search::SearchResult{};
    // The lookup before a link has usually built this leaf's search aid.
    const std::uint64_t* prefixes = data.aid.prefixes_if_built();
    out.copy_header(*this);
    if (held || (!merge && rec.count() < Recent::kSlots)) {
      out.data.v = l;  // shares the lists
      out.data.list_bytes = data.list_bytes;
      Recent& to = out.data.recent;
      to = rec;
      if (held) {
        to.set_value(slot, link.value());
      } else {
        const auto r = place != nullptr      ? known
                       : prefixes != nullptr ? binary_search(l.keys, key, prefixes)
                                             : binary_search(l.keys, key);
        to.insert(slot, link.key(), link.value(), r.found ? &l.values[r.index] : nullptr, r.index);
      }
      // The copy's lists are these lists: so is their aid.
      if (prefixes != nullptr) out.data.aid.share(data.aid);
      if (merge) out.fold_recent();
      return;
    }
    // The slots are full (or a merge is asked for): they and this Set go into new lists.
    std::uint64_t* merged_prefixes = nullptr;
    std::int64_t added = 0;
    out.data.v = fold_leaf(l, rec, &link.key(), &link.value(), prefixes, &merged_prefixes, &added,
                           place != nullptr ? &known : nullptr);
    if (merged_prefixes != nullptr) out.data.aid.adopt(merged_prefixes);
    if (const std::uint64_t bytes = data.list_bytes.get(); bytes != ListBytes::kUnknown) {
      out.data.list_bytes.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes) + rec.added_bytes() + added));
    }
    return;
  }
  // Everything else, failed checks included, as `apply` does it.
  out = *this;
  if (link.kind() == Link::Kind::ParentSplit && data.is_index() && !merging) {
    // The parent's search aid is carried over with the new separator's head put in: the
    // next descent through it (mostly the very next write) does not build it again. Heads
    // are taken past the bytes every key but the first shares, which only the second and
    // the last key decide: a separator put between them leaves those bytes as they are.
    const auto heads = data.aid.index_heads_if_built();
    const std::size_t before = data.index().keys.size();
    const std::optional<std::size_t> at = out.parent_split_at(link.key().bytes(), link.child());
    if (heads && at && *at >= 2 && *at < before) {
      const IVecList& after = std::as_const(out.data).index().keys;
      const std::span<const IVec> keys(after.data(), after.size());
      out.data.aid.build_index_inserted(heads->first, before, heads->second, *at,
                                        binary_search::key_head(keys, *at, heads->second));
    }
    return;
  }
  if (place != nullptr && link.kind() == Link::Kind::Del && data.is_leaf() && !merging &&
      data.recent.count() == 0) {
    // Without slots the lists are the leaf's entries as searched: the entry is erased where
    // it was found.
    if (place->in_lists) {
      Leaf& l = out.data.leaf();
      l.keys.erase(l.keys.begin() + static_cast<std::ptrdiff_t>(place->list_at));
      l.values.erase(l.values.begin() + static_cast<std::ptrdiff_t>(place->list_at));
    }
    if (merge) out.fold_recent();
    return;
  }
  out.apply(link);
  if (merge) out.fold_recent();
}

void Node::apply(const Link& link) {
  if (merging) fatal("somehow a link was applied to a node after it was merged");
  switch (link.kind()) {
    case Link::Kind::Set: {
      if (!hi.empty() && fastcmp(link.key().bytes(), hi.bytes().subspan(prefix_len)) >= 0) {
        fatal("assertion failed: *key < self.hi[self.prefix_len as usize..]");
      }
      if (!data.is_leaf()) fatal("tried to Set a value to an index");
      Leaf& l = data.leaf();
      auto r = binary_search(l.keys, link.key());
      if (r.found) {
        l.values[r.index] = link.value();
      } else {
        insert_one(l.keys, r.index, link.key());
        insert_one(l.values, r.index, link.value());
      }
      break;
    }
    case Link::Kind::Del: {
      if (!data.is_leaf()) fatal("tried to attach a Del to an Index chain");
      Leaf& l = data.leaf();
      auto r = binary_search(l.keys, link.key());
      if (r.found) {
        l.keys.erase(l.keys.begin() + static_cast<std::ptrdiff_t>(r.index));
        l.values.erase(l.values.begin() + static_cast<std::ptrdiff_t>(r.index));
      }
      break;
    }
    case Link::Kind::ParentMergeIntention:
      if (merging_child) {
        fatal("trying to merge " + link.debug() + " into node " + debug() +
              " which is already merging another child");
      }
      if (link.child() == 0) fatal("ParentMergeIntention: invalid page id 0");
      merging_child = link.child();
      break;
    case Link::Kind::ParentMergeConfirm: {
      if (!merging_child) fatal("assertion failed: self.merging_child.is_some()");
      const std::uint64_t child = *merging_child;
      merging_child.reset();
      if (!data.is_index()) fatal("parent_merge_confirm called on leaf data");
      Index& x = data.index();
      std::size_t i = 0;
      while (i < x.pointers.size() && x.pointers[i] != child) ++i;
      if (i == x.pointers.size()) fatal("parent_merge_confirm: merging child is not among the pointers");
      x.keys.erase(x.keys.begin() + static_cast<std::ptrdiff_t>(i));
      x.pointers.erase(x.pointers.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    case Link::Kind::ChildMergeCap: merging = true; break;
    case Link::Kind::ParentSplit: parent_split(link.key().bytes(), link.child()); break;
  }
}

bool Node::parent_split(Bytes at, std::uint64_t to) { return parent_split_at(at, to).has_value(); }

std::optional<std::size_t> Node::parent_split_at(Bytes at, std::uint64_t to) {
  if (!data.is_index()) fatal("tried to attach a ParentSplit to a Leaf chain");
  Index& x = data.index();
  const Bytes stored = strip(at, prefix_len, "parent_split");
  auto r = binary_search(x.keys, stored);
  if (r.found) {
    REGISTRO_DEBUG("kardo::node",
                    "parent_split skipped because parent already contains child at split point "
                    "due to deep race");
    return std::nullopt;
  }
  insert_one(x.keys, r.index, IVec(stored));
  insert_one(x.pointers, r.index, to);
  return r.index;
}

bool Node::has_separator(Bytes at) const {
  if (!data.is_index()) fatal("has_separator called on leaf");
  return binary_search(data.index().keys, strip(at, prefix_len, "has_separator")).found;
}

Node Node::new_root(std::uint64_t child) {
  Node n;
  n.data.v = Index{{IVec()}, {child}};
  return n;
}

Node Node::new_hoisted_root(std::uint64_t left, IVec at, std::uint64_t right) {
  Node n;
  n.data.v = Index{{IVec(), std::move(at)}, {left, right}};
  return n;
}

}  // namespace kardo::node
