// A leaf and the batch's writes into it, merged as borrowed views and cut straight into
// the nodes that keep them: no merged copy of the leaf is built and then cut again (a
// run of appends past the last leaf would copy and re-encode every entry twice).

#include <algorithm>
#include <string>

#include "kardo/fatal.hpp"
#include "kardo/prefix.hpp"
#include "tree_internal.hpp"

namespace kardo::tree::detail {
namespace {

std::size_t common_prefix(Bytes a, Bytes b) { return prefix::shared_len(a, b); }

std::size_t capped(std::size_t n) { return std::min<std::size_t>(n, 255); }

// A key as a node whose prefix is `shorter` bytes longer stores it.
Bytes shortened(Bytes key, std::size_t shorter) {
  if (key.size() < shorter) fatal("MergedLeaf::build: a key shorter than its node's prefix");
  return key.subspan(shorter);
}

// Entries and bytes of a node as it will be stored: its keys without its own prefix,
// which can be much longer than the leaf's (a narrow range of keys that share a long
// start).
struct Stored {
  std::size_t entries;
  std::size_t bytes;
};

Stored stored(const MergedLeaf& m, std::size_t pl, std::size_t from, std::size_t to) {
  const std::size_t shorter = m.cut_prefix(from, to) - pl;
  return {to - from, m.bytes(from, to) - (to - from) * shorter};
}

bool below_floor(const Stored& s, const LeafLimits& limits) {
  return s.entries < limits.merge_entries && s.bytes < limits.merge_bytes;
}

// Past the limits where fewer entries would do: two entries are kept together whatever
// their bytes.
bool over_limits(const Stored& s, const LeafLimits& limits) {
  return s.entries > limits.split_entries || (s.entries > 2 && s.bytes > limits.split_bytes);
}

// Moves entries one at a time into node `i` (which starts at entry `from`) from its
// neighbour `j` (i - 1 or i + 1) until node `i` is clear of the floor, as long as the
// neighbour keeps two entries, stays clear of the floor and both stay within the limits.
bool borrow(const MergedLeaf& m, std::size_t pl, std::vector<std::size_t>& sizes, std::size_t i, std::size_t j,
            std::size_t from, const LeafLimits& limits) {
  const bool left = j < i;
  const std::size_t mine_to = from + sizes[i];
  const std::size_t other_from = left ? from - sizes[j] : mine_to;
  const std::size_t other_to = other_from + sizes[j];
  for (std::size_t give = 1; sizes[j] - give >= 2; ++give) {
    const Stored mine = left ? stored(m, pl, from - give, mine_to) : stored(m, pl, from, mine_to + give);
    const Stored other = left ? stored(m, pl, other_from, other_to - give) : stored(m, pl, other_from + give, other_to);
    if (over_limits(mine, limits) || over_limits(other, limits) || below_floor(other, limits)) return false;
    if (!below_floor(mine, limits)) {
      sizes[j] -= give;
      sizes[i] += give;
      return true;
    }
  }
  return false;
}

// Every node measured as it will be stored: one under the merge floor (its own, longer
// prefix or uneven entries can put it there) takes entries from a neighbour, or else is
// joined to a neighbour where the two fit the limits together. A node the floor would
// merge back at once would be cut again by the next write that meets it.
void clear_of_floor(const MergedLeaf& m, std::size_t pl, std::vector<std::size_t>& sizes, const LeafLimits& limits) {
  for (std::size_t i = 0, from = 0; i < sizes.size();) {
    const std::size_t to = from + sizes[i];
    // Entries alone clear it: no prefix to work out.
    if (sizes[i] >= limits.merge_entries || !below_floor(stored(m, pl, from, to), limits)) {
      from = to;
      ++i;
      continue;
    }
    const bool has_left = i > 0, has_right = i + 1 < sizes.size();
    bool fixed = (has_left && borrow(m, pl, sizes, i, i - 1, from, limits)) ||
                 (has_right && borrow(m, pl, sizes, i, i + 1, from, limits));
    if (!fixed && has_left && !over_limits(stored(m, pl, from - sizes[i - 1], to), limits)) {
      sizes[i - 1] += sizes[i];
      sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(i));
      fixed = true;
    }
    if (!fixed && has_right && !over_limits(stored(m, pl, from, to + sizes[i + 1]), limits)) {
      sizes[i] += sizes[i + 1];
      sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(i + 1));
      fixed = true;
    }
    if (fixed) {
      // Its neighbours changed: look again from the start (each fix leaves one node
      // fewer, or one fewer under the floor).
      i = 0;
      from = 0;
    } else {
      // No cut nearby clears it.
      from = to;
      ++i;
    }
  }
}

// `sizes` once checked to cut `count` entries into nodes of one entry at least.
std::vector<std::size_t> checked(std::vector<std::size_t> sizes, std::size_t count) {
  std::size_t sum = 0;
  for (std::size_t s : sizes) {
    if (s == 0) fatal("MergedLeaf::piece_sizes: every node needs at least one entry");
    sum += s;
  }
  if (sizes.empty() || sum != count) fatal("MergedLeaf::piece_sizes: the sizes must add up to the entry count");
  return sizes;
}

// merge_writes for a leaf without Recent slots: its lists alone.
void merge_lists(const node::Node& leaf, std::span<const Tree::StagedWrite> writes, std::vector<MergedEntry>& out,
                 std::vector<std::size_t>& changed) {
  const node::Leaf& old = leaf.data.base_leaf();
  const std::size_t pl = leaf.prefix_len;
  out.clear();
  out.reserve(old.keys.size() + writes.size());
  // Room for every write up front, cut back to those that change the leaf at the end: a
  // store per write instead of a call.
  const std::size_t changed_from = changed.size();
  changed.resize(changed_from + writes.size());
  std::size_t* next_changed = changed.data() + changed_from;
  std::size_t bytes = 0;
  const auto add = [&](Bytes key, const IVec* value, std::size_t at, bool old_value) {
    bytes += key.size() + value->size();
    out.push_back(MergedEntry{key, value, bytes, static_cast<std::uint32_t>(at), old_value});
  };
  std::size_t i = 0;
  const auto take_old = [&](std::size_t to) {
    for (; i < to; ++i) add(old.keys[i].bytes(), &old.values[i], i, true);
  };
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const Bytes key = writes[w].key.bytes().subspan(pl);
    std::size_t below = i;
    while (below < old.keys.size() && fastcmp(old.keys[below].bytes(), key) < 0) ++below;
    take_old(below);
    const bool present = i < old.keys.size() && fastcmp(old.keys[i].bytes(), key) == 0;
    const std::optional<IVec>& value = writes[w].value;
    if (present) {
      if (value && *value == old.values[i]) {
        add(old.keys[i].bytes(), &old.values[i], i, true);
      } else {
        *next_changed++ = w;
        if (value) add(old.keys[i].bytes(), &*value, i, false);
      }
      ++i;
    } else if (value) {
      *next_changed++ = w;
      add(key, &*value, MergedEntry::kNew, false);
    }
  }
  take_old(old.keys.size());
  changed.resize(static_cast<std::size_t>(next_changed - changed.data()));
}

// merge_writes for a leaf with Recent slots.
void merge_with_slots(const node::Node& leaf, std::span<const Tree::StagedWrite> writes, std::vector<MergedEntry>& out,
                      std::vector<std::size_t>& changed) {
  // The leaf's entries are its lists with its Recent slots in their places, walked here
  // without building that merged copy (a heap block and both lists again, per leaf cut):
  // a slot replaces the list entry at its place or goes in before it.
  const node::Leaf& old = leaf.data.base_leaf();
  const node::Recent& recent = leaf.data.recent;
  const std::size_t listed = old.keys.size();
  const std::size_t slots = recent.count();
  const std::size_t pl = leaf.prefix_len;
  out.clear();
  out.reserve(listed + slots + writes.size());
  // Room for every write up front, cut back to those that change the leaf at the end: a
  // store per write instead of a call.
  const std::size_t changed_from = changed.size();
  changed.resize(changed_from + writes.size());
  std::size_t* next_changed = changed.data() + changed_from;
  std::size_t bytes = 0;
  const auto add = [&](Bytes key, const IVec* value, std::size_t at, bool old_value) {
    bytes += key.size() + value->size();
    out.push_back(MergedEntry{key, value, bytes, static_cast<std::uint32_t>(at), old_value});
  };
  // The leaf's next entry: list entry `i` unless slot `s` stands at or before it.
  std::size_t i = 0, s = 0;
  struct Entry {
    Bytes key;
    const IVec* value;
    std::size_t at;  // in the lists, or MergedEntry::kNew
    bool own;        // the lists' own value
  };
  const auto at_end = [&] { return i >= listed && s >= slots; };
  const auto peek = [&]() -> Entry {
    if (s < slots && recent.list_at(s) <= i) {
      if (recent.in_lists(s)) return {old.keys[i].bytes(), &recent.value(s), i, false};
      return {recent.key(s).bytes(), &recent.value(s), MergedEntry::kNew, false};
    }
    return {old.keys[i].bytes(), &old.values[i], i, true};
  };
  const auto step = [&](const Entry& e) {
    if (e.own) {
      ++i;
    } else {
      if (recent.in_lists(s)) ++i;
      ++s;
    }
  };
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const Bytes key = writes[w].key.bytes().subspan(pl);
    Entry e{};
    bool present = false;
    while (!at_end()) {
      e = peek();
      const auto c = fastcmp(e.key, key);
      if (c >= 0) {
        present = c == 0;
        break;
      }
      add(e.key, e.value, e.at, e.own);
      step(e);
    }
    const std::optional<IVec>& value = writes[w].value;
    if (present) {
      if (value && *value == *e.value) {
        add(e.key, e.value, e.at, e.own);
      } else {
        *next_changed++ = w;
        if (value) add(e.key, &*value, e.at, false);
      }
      step(e);
    } else if (value) {
      *next_changed++ = w;
      add(key, &*value, MergedEntry::kNew, false);
    }
  }
  while (!at_end()) {
    const Entry e = peek();
    add(e.key, e.value, e.at, e.own);
    step(e);
  }
  changed.resize(static_cast<std::size_t>(next_changed - changed.data()));
}

}  // namespace

void merge_writes(const node::Node& leaf, std::span<const Tree::StagedWrite> writes, std::vector<MergedEntry>& out,
                  std::vector<std::size_t>& changed) {
  if (leaf.data.recent.count() != 0) {
    merge_with_slots(leaf, writes, out, changed);
  } else {
    merge_lists(leaf, writes, out, changed);
  }
}

MergedLeaf::MergedLeaf(const node::Node& leaf, std::span<const MergedEntry> entries)
    : leaf_(leaf), old_(leaf.data.base_leaf()), entries_(entries) {}

IVec MergedLeaf::split_key(std::size_t s) const {
  IVec key = prefix::separator(leaf_.prefix(), entries_[s - 1].key, entries_[s].key);
  if (key.empty()) fatal("MergedLeaf::split_key: a separator must not be empty");
  return key;
}

std::size_t MergedLeaf::cut_prefix(std::size_t from, std::size_t to) const {
  const std::size_t n = count();
  if (from >= to || to > n) fatal("MergedLeaf::cut_prefix: the range must hold at least one entry");
  const IVec low = from == 0 ? leaf_.lo : split_key(from);
  if (to == n) return leaf_.hi.empty() ? 0 : capped(common_prefix(low, leaf_.hi));
  return capped(common_prefix(low, split_key(to)));
}

std::vector<std::size_t> MergedLeaf::piece_sizes(const LeafLimits& limits) const {
  const std::size_t count = this->count();
  const std::size_t pl = leaf_.prefix_len;
  auto entry = [&](std::size_t i) { return bytes(i, i + 1); };
  std::vector<std::size_t> sizes;
  if (leaf_.hi.empty()) {
    // Measured in the leaf: a node stores its keys no longer than here.
    for (std::size_t at = 0; at < count;) {
      std::size_t take = 0, taken = 0;
      while (at + take < count && take < limits.split_entries &&
             (take < 2 || taken + entry(at + take) <= limits.split_bytes)) {
        taken += entry(at + take);
        ++take;
      }
      sizes.push_back(take);
      at += take;
    }
    if (sizes.size() > 1) {
      std::size_t& back = sizes.back();
      std::size_t& before = sizes[sizes.size() - 2];
      std::size_t back_bytes = bytes(count - back, count);
      while (before > 2 && (back < 2 || (back < limits.merge_entries && back_bytes < limits.merge_bytes))) {
        --before;
        ++back;
        back_bytes += entry(count - back);
      }
    }
    clear_of_floor(*this, pl, sizes, limits);
    return checked(sizes, count);
  }
  const std::size_t total = bytes(0, count);
  const std::size_t by_count = (count + limits.split_entries - 1) / limits.split_entries;
  const std::size_t by_bytes = (total + limits.split_bytes - 1) / limits.split_bytes;
  const std::size_t most = std::max<std::size_t>(1, count / 2);
  for (std::size_t pieces = std::max<std::size_t>(1, std::min(std::max(by_count, by_bytes), most));; ++pieces) {
    sizes.clear();
    if (by_count >= by_bytes) {
      for (std::size_t i = 0; i < pieces; ++i) sizes.push_back(count / pieces + (i < count % pieces ? 1 : 0));
    } else {
      // Cut where the bytes so far pass the next share, each node keeping two entries.
      std::size_t at = 0, so_far = 0;
      for (std::size_t i = 1; i < pieces; ++i) {
        const std::size_t first = at + 2, last = count - 2 * (pieces - i);
        std::size_t end = at;
        while (end < last && (end < first || so_far * pieces < i * total)) so_far += entry(end++);
        sizes.push_back(end - at);
        at = end;
      }
      sizes.push_back(count - at);
    }
    // Uneven entries can leave one node over the byte limit: one node more then.
    bool over = false;
    for (std::size_t i = 0, from = 0; i < sizes.size() && !over; from += sizes[i++]) {
      over = sizes[i] > limits.split_entries || (sizes[i] > 2 && bytes(from, from + sizes[i]) > limits.split_bytes &&
                                                 over_limits(stored(*this, pl, from, from + sizes[i]), limits));
    }
    if (!over || pieces >= most) break;
  }
  clear_of_floor(*this, pl, sizes, limits);
  return checked(sizes, count);
}

node::Node MergedLeaf::build(std::size_t from, std::size_t to) const {
  const std::size_t n = count();
  // Empty only as the whole leaf, when the writes delete every entry: the leaf stays, with
  // its bounds and no entry, for a later merge to take.
  if (to > n || from > to || (from == to && n != 0)) {
    fatal("MergedLeaf::build: the range must hold at least one entry, or be the whole of an emptied leaf");
  }
  const bool first = from == 0, last = to == n;
  node::Node out;
  if (first) out.copy_header(leaf_);
  if (!first || !last) {
    if (!first) out.lo = split_key(from);
    out.hi = last ? leaf_.hi : split_key(to);
    const std::size_t pl = out.hi.empty() ? 0 : capped(common_prefix(out.lo, out.hi));
    if (pl < leaf_.prefix_len) {
      fatal("MergedLeaf::build: new prefix length " + std::to_string(pl) +
            " should be greater than or equal to the old prefix length " + std::to_string(leaf_.prefix_len));
    }
    out.prefix_len = static_cast<std::uint8_t>(pl);
    if (!out.lo.empty() && !out.hi.empty() && !(out.lo < out.hi)) fatal("MergedLeaf::build: bounds out of order");
    // The last names the leaf's right sibling; the others are linked by the caller.
    out.next = last ? leaf_.next : std::nullopt;
  }
  // The keys are stored this much shorter than in the leaf.
  const std::size_t shorter = out.prefix_len - leaf_.prefix_len;
  node::Leaf made;
  made.keys.reserve(to - from);
  made.values.reserve(to - from);
  for (std::size_t i = from; i < to;) {
    const MergedEntry& e = entries_[i];
    if (e.old_value) {
      // A run of the leaf's own neighbouring entries: shared by block.
      std::size_t j = i + 1;
      while (j < to && entries_[j].old_value && entries_[j].old == e.old + (j - i)) ++j;
      if (shorter == 0) {
        made.keys.append_shares(old_.keys.data() + e.old, j - i);
      } else {
        for (std::size_t k = i; k < j; ++k) made.keys.emplace_back(shortened(entries_[k].key, shorter));
      }
      made.values.append_shares(old_.values.data() + e.old, j - i);
      i = j;
      continue;
    }
    if (shorter == 0 && e.old != MergedEntry::kNew) {
      made.keys.push_back(old_.keys[e.old]);
    } else {
      made.keys.emplace_back(shortened(e.key, shorter));
    }
    made.values.push_back(*e.value);
    ++i;
  }
  out.data.v = std::move(made);
  return out;
}

}  // namespace kardo::tree::detail
