// Node split (suffix-truncated separators) and merge.
#include <algorithm>
#include <type_traits>

#include "kardo/fatal.hpp"
#include "kardo/node.hpp"
#include "kardo/prefix.hpp"

namespace kardo::node {
namespace {

std::size_t common_prefix(Bytes a, Bytes b) { return prefix::shared_len(a, b); }

std::uint8_t capped(std::size_t n) { return static_cast<std::uint8_t>(std::min<std::size_t>(n, 255)); }

void reencode_all(IVecList& keys, Bytes old_prefix, std::size_t new_len) {
  for (IVec& k : keys) k = prefix::reencode(old_prefix, k, new_len);
}

void check_half(const Node& n, bool left) {
  const char* lo_hi = left ? "assertion failed: !(self.lo.is_empty() && self.hi.is_empty())"
                           : "assertion failed: !(right.lo.is_empty() && right.hi.is_empty())";
  const char* lo_pl = left ? "assertion failed: !(self.lo.is_empty() && (self.prefix_len > 0))"
                           : "assertion failed: !(right.lo.is_empty() && (right.prefix_len > 0))";
  const char* lo_len = left ? "assertion failed: self.lo.len() >= self.prefix_len as usize"
                            : "assertion failed: right.lo.len() >= right.prefix_len as usize";
  const char* hi_len = left ? "assertion failed: self.hi.len() >= self.prefix_len as usize"
                            : "assertion failed: right.hi.len() >= right.prefix_len as usize";
  if (left && n.hi.empty() && n.prefix_len != 0) {
    fatal("assertion failed: `(left == right)` left: " + std::to_string(n.prefix_len) + ", right: 0");
  }
  if (n.lo.empty() && n.hi.empty()) fatal(lo_hi);
  if (n.lo.empty() && n.prefix_len > 0) fatal(lo_pl);
  if (n.lo.size() < n.prefix_len) fatal(lo_len);
  if (n.hi.size() < n.prefix_len) fatal(hi_len);
}

// The low key of the right half when `node` is cut before entry `s`: for a leaf the
// shortest key that parts the two entries around the cut.
IVec split_key_at(const Node& node, std::size_t s) {
  const Bytes old_prefix = node.prefix();
  const Data& data = node.data;
  IVec split_key;
  if (data.is_leaf()) {
    split_key = prefix::separator(old_prefix, data.leaf().keys[s - 1], data.leaf().keys[s]);
  } else {
    split_key = prefix::decode(old_prefix, data.index().keys[s]);
  }
  if (split_key.empty()) fatal("assertion failed: !split_point.is_empty()");
  return split_key;
}

}  // namespace

std::pair<std::size_t, std::size_t> Node::split_prefixes(std::size_t s) const {
  const std::size_t n = data.len();
  if (s < 1 || s >= n) fatal("Node::split_prefixes: the split point must leave entries on both sides");
  return {cut_prefix(0, s), cut_prefix(s, n)};
}

std::size_t Node::cut_prefix(std::size_t from, std::size_t to) const {
  const std::size_t n = data.len();
  if (from >= to || to > n) fatal("Node::cut_prefix: the range must hold at least one of the node's entries");
  // Bounds as cut_into gives them: a separator at each cut, this node's own at its ends.
  const IVec low = from == 0 ? lo : split_key_at(*this, from);
  if (to == n) return hi.empty() ? 0 : capped(common_prefix(low, hi));
  return capped(common_prefix(low, split_key_at(*this, to)));
}

Node Node::split_at(std::size_t s) {
  const std::size_t n = data.len();
  if (n < 3) fatal("Node::split: a node needs at least 3 keys to split (index out of range)");
  if (s < 1 || s >= n) fatal("Node::split: the split point must leave entries on both sides");
  const std::vector<std::uint8_t> old_prefix(prefix().begin(), prefix().end());

  const IVec split_key = split_key_at(*this, s);
  const std::size_t right_pl = hi.empty() ? 0 : capped(common_prefix(split_key, hi));
  if (right_pl < prefix_len) {
    fatal("new prefix length " + std::to_string(right_pl) +
          " should be greater than or equal to the old prefix length " + std::to_string(prefix_len));
  }

  Node right;
  right.prefix_len = static_cast<std::uint8_t>(right_pl);
  right.next = next;
  right.lo = split_key;
  right.hi = hi;
  auto move_tail = [&](auto& vec) {
    using V = std::remove_reference_t<decltype(vec)>;
    if constexpr (std::is_same_v<V, IVecList>) {
      IVecList tail = vec.take_tail(s);
      // The left half stays resident as a page: no room kept for the moved half. Nodes
      // cut one after another from the right end of a long list (a batch's) give up their
      // room once it exceeds a quarter: a copy of what is left per cut would make the cuts
      // quadratic.
      if (vec.capacity() - vec.size() > vec.size() / 4) vec.shrink_to_fit();
      return tail;
    } else {
      V tail(std::make_move_iterator(vec.begin() + static_cast<std::ptrdiff_t>(s)),
             std::make_move_iterator(vec.end()));
      vec.erase(vec.begin() + static_cast<std::ptrdiff_t>(s), vec.end());
      vec.shrink_to_fit();  // the left half stays resident as a page: no room for the moved half
      return tail;
    }
  };
  if (data.is_leaf()) {
    Leaf& l = data.leaf();
    Leaf r{move_tail(l.keys), move_tail(l.values)};
    if (right_pl != prefix_len) reencode_all(r.keys, old_prefix, right_pl);
    right.data.v = std::move(r);
  } else {
    Index& x = data.index();
    Index r{move_tail(x.keys), move_tail(x.pointers)};
    if (right_pl != prefix_len) reencode_all(r.keys, old_prefix, right_pl);
    right.data.v = std::move(r);
  }

  hi = split_key;
  const std::size_t left_pl = capped(common_prefix(lo, split_key));
  if (left_pl != prefix_len) {
    IVecList& keys = data.is_leaf() ? data.leaf().keys : data.index().keys;
    reencode_all(keys, old_prefix, left_pl);
    prefix_len = static_cast<std::uint8_t>(left_pl);
  }
  next.reset();

  check_half(*this, true);
  check_half(right, false);
  if (!lo.empty() && !hi.empty() && !(lo < hi)) fatal(debug());
  if (!right.lo.empty() && !right.hi.empty() && !(right.lo < right.hi)) fatal(right.debug());
  return right;
}

std::vector<Node> Node::cut_into(std::span<const std::size_t> sizes) {
  const std::size_t n = data.len();
  std::size_t sum = 0;
  for (std::size_t s : sizes) {
    if (s == 0) fatal("Node::cut_into: every node needs at least one entry");
    sum += s;
  }
  if (sizes.empty() || sum != n) fatal("Node::cut_into: the sizes must add up to the entry count");
  std::vector<Node> rights;
  if (sizes.size() == 1) return rights;
  rights.reserve(sizes.size() - 1);
  const std::vector<std::uint8_t> old_prefix(prefix().begin(), prefix().end());
  const bool leaf = data.is_leaf();
  IVecList& keys = leaf ? data.leaf().keys : data.index().keys;

  // Right to left: each node's entries taken off the end of the lists (one block copy per
  // list), its keys re-encoded in place only if its prefix differs from this node's.
  std::size_t end = n;
  IVec right_lo = hi;  // the low key of the node made last (this node's high key at first)
  for (std::size_t k = sizes.size(); k-- > 1;) {
    end -= sizes[k];
    // As split_at makes it (the entries around the cut are still in place).
    IVec split_key = split_key_at(*this, end);
    Node r;
    r.hi = std::move(right_lo);
    const std::size_t pl = r.hi.empty() ? 0 : capped(common_prefix(split_key, r.hi));
    if (pl < prefix_len) {
      fatal("new prefix length " + std::to_string(pl) +
            " should be greater than or equal to the old prefix length " + std::to_string(prefix_len));
    }
    r.prefix_len = static_cast<std::uint8_t>(pl);
    r.lo = split_key;
    if (k + 1 == sizes.size()) r.next = next;
    IVecList part_keys = keys.take_tail(end);
    if (pl != prefix_len) reencode_all(part_keys, old_prefix, pl);
    if (leaf) {
      r.data.v = Leaf{std::move(part_keys), data.leaf().values.take_tail(end)};
    } else {
      PidList& pointers = data.index().pointers;
      PidList part_pointers(pointers.begin() + static_cast<std::ptrdiff_t>(end), pointers.end());
      pointers.resize(end);
      r.data.v = Index{std::move(part_keys), std::move(part_pointers)};
    }
    check_half(r, false);
    if (!r.lo.empty() && !r.hi.empty() && !(r.lo < r.hi)) fatal(r.debug());
    right_lo = std::move(split_key);
    rights.push_back(std::move(r));
  }

  // This node keeps the first entries: no room kept for those that moved out.
  hi = std::move(right_lo);
  const std::size_t left_pl = capped(common_prefix(lo, hi));
  if (left_pl != prefix_len) reencode_all(keys, old_prefix, left_pl);
  prefix_len = static_cast<std::uint8_t>(left_pl);
  if (leaf) {
    Leaf& l = data.leaf();
    l.keys.shrink_to_fit();
    l.values.shrink_to_fit();
  } else {
    Index& x = data.index();
    x.keys.shrink_to_fit();
    x.pointers.shrink_to_fit();
  }
  next.reset();
  check_half(*this, true);
  if (!lo.empty() && !hi.empty() && !(lo < hi)) fatal(debug());
  return rights;
}

Node Node::receive_merge(const Node& right) const {
  const std::size_t new_pl = right.hi.empty() ? 0 : capped(common_prefix(lo, right.hi));
  Node merged = *this;
  IVecList& keys = merged.data.is_leaf() ? merged.data.leaf().keys : merged.data.index().keys;
  if (new_pl != prefix_len) reencode_all(keys, prefix(), new_pl);
  if (merged.data.is_leaf() != right.data.is_leaf()) fatal("Can't merge incompatible Data!");

  const Bytes right_prefix = right.prefix();
  auto moved_key = [&](const IVec& k) {
    return right.prefix_len == new_pl ? k : prefix::reencode(right_prefix, k, new_pl);
  };
  if (merged.data.is_leaf()) {
    Leaf& l = merged.data.leaf();
    const Leaf& r = right.data.leaf();
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
      l.keys.push_back(moved_key(r.keys[i]));
      l.values.push_back(r.values[i]);
    }
  } else {
    Index& x = merged.data.index();
    const Index& r = right.data.index();
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
      x.keys.push_back(moved_key(r.keys[i]));
      x.pointers.push_back(r.pointers[i]);
    }
  }
  merged.hi = right.hi;
  merged.next = right.next;
  merged.prefix_len = static_cast<std::uint8_t>(new_pl);
  return merged;
}

}  // namespace kardo::node
