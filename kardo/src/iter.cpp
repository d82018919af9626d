// Iterators: forward and backward steps over a private copy of one leaf at a time,
// ranges, prefix scans and the whole-tree queries built on them.

#include <utility>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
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

bool within_hi(const Bound& hi, const IVec& key) {
  switch (hi.kind) {
    case Kind::Unbounded: return true;
    case Kind::Included: return key <= hi.key;
    case Kind::Excluded: return key < hi.key;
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

using Leaf = std::pair<PageId, node::Node>;

Result<Leaf> descend(const Tree& tree, Bytes key) {
  Guard guard = pin();
  auto view = tree.view_for_key(key, guard);
  if (!view) return std::unexpected(std::move(view.error()));
  return Leaf{view->pid, **view};
}
}  // namespace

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
  auto protector = cc::read();
  return next_inner();
}

std::optional<Iter::Item> Iter::next_inner() {
  Guard guard = pin();
  std::optional<Leaf> leaf = std::move(cached_node_);
  cached_node_.reset();
  // The entry after the last one returned from this copy: what `successor` of `lo_`
  // (Excluded of that key) finds, since a leaf's keys are sorted and distinct.
  std::optional<std::size_t> cursor = std::exchange(cached_pos_, std::nullopt);
  if (!going_forward_ || !leaf) {
    cursor.reset();
    auto d = descend(tree_, lo_.key.bytes());
    if (!d) return Item(std::unexpected(std::move(d.error())));
    leaf = std::move(*d);
  }
  for (std::uint64_t pass = 0; pass < kMaxDescentPasses; ++pass) {
    if (crossed(lo_, hi_)) return std::nullopt;
    const node::Node& n = leaf->second;
    if (!n.contains_upper_bound(lo_)) {
      cursor.reset();
      auto d = descend(tree_, lo_.key.bytes());
      if (!d) return Item(std::unexpected(std::move(d.error())));
      leaf = std::move(*d);
      continue;
    }
    if (!n.contains_lower_bound(lo_, true)) {
      cursor.reset();
      auto pred = possible_predecessor(n.lo.bytes());
      if (!pred) return std::nullopt;
      auto d = descend(tree_, *pred);
      if (!d) return Item(std::unexpected(std::move(d.error())));
      leaf = std::move(*d);
      continue;
    }
    std::optional<std::size_t> idx;
    if (cursor) {
      if (*cursor < n.data.leaf().keys.size()) idx = *cursor;
    } else {
      idx = n.successor_index(lo_);
    }
    cursor.reset();
    if (idx) {
      auto entry = n.leaf_entry(*idx);
      lo_ = Bound::excluded(entry.first);
      going_forward_ = true;
      cached_node_ = std::move(leaf);
      cached_pos_ = *idx + 1;
      if (within_hi(hi_, entry.first)) return Item(std::move(entry));
      return std::nullopt;
    }
    if (n.hi.empty()) return std::nullopt;
    lo_ = Bound::included(n.hi);
  }
  // No page graph the engine writes keeps an iterator going this long: the pages read
  // are damaged.
  registro::error("kardo::tree", "tree traversal next({}) found no end, suspected disk corruption",
                  bound_debug(lo_));
  return Item(std::unexpected(Error::corruption()));
}

std::optional<Iter::Item> Iter::next_back() {
  auto protector = cc::read();
  return next_back_inner();
}

std::optional<Iter::Item> Iter::next_back_inner() {
  Guard guard = pin();
  cached_pos_.reset();
  auto hi_key = [&]() -> Bytes {
    return hi_.kind == Kind::Unbounded ? Bytes(max_key()) : hi_.key.bytes();
  };
  std::optional<Leaf> leaf = std::move(cached_node_);
  cached_node_.reset();
  if (going_forward_ || !leaf) {
    auto d = descend(tree_, hi_key());
    if (!d) return Item(std::unexpected(std::move(d.error())));
    leaf = std::move(*d);
  }
  for (std::uint64_t pass = 0; pass < kMaxDescentPasses; ++pass) {
    if (crossed(lo_, hi_)) return std::nullopt;
    const node::Node& n = leaf->second;
    if (!n.contains_upper_bound(hi_)) {
      // The leaf ends before the bound. Stepping right along `next` (rather than
      // descending with the bound again) cannot alternate with the predecessor step
      // below when a leaf's lo lies between the predecessor key and the bound.
      std::optional<Leaf> right;
      if (n.next) {
        auto view = tree_.view_for_pid(*n.next, guard);
        if (!view) return Item(std::unexpected(std::move(view.error())));
        if (*view && !(**view)->data.is_index()) right = Leaf{(*view)->pid, ***view};
      }
      if (!right) {
        auto d = descend(tree_, hi_key());
        if (!d) return Item(std::unexpected(std::move(d.error())));
        right = std::move(*d);
      }
      leaf = std::move(right);
      continue;
    }
    if (!n.contains_lower_bound(hi_, false)) {
      auto pred = possible_predecessor(n.lo.bytes());
      if (!pred) return std::nullopt;
      auto d = descend(tree_, *pred);
      if (!d) return Item(std::unexpected(std::move(d.error())));
      leaf = std::move(*d);
      continue;
    }
    if (auto entry = n.predecessor(hi_)) {
      hi_ = Bound::excluded(entry->first);
      going_forward_ = false;
      cached_node_ = std::move(leaf);
      if (within_lo(lo_, entry->first)) return Item(std::move(*entry));
      return std::nullopt;
    }
    if (n.lo.empty()) return std::nullopt;
    hi_ = Bound::excluded(n.lo);
  }
  // No page graph the engine writes keeps an iterator going this long: the pages read
  // are damaged.
  registro::error("kardo::tree", "tree traversal next_back({}) found no end, suspected disk corruption",
                  bound_debug(hi_));
  return Item(std::unexpected(Error::corruption()));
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

std::uint64_t Tree::len() const {
  std::uint64_t count = 0;
  Iter it = iter();
  while (auto item = it.next()) {
    ++count;
    if (!*item) break;  // an unreadable page would repeat its error for ever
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
