// Leaf-level iteration steps and range checks.
#include "kardo/binary_search.hpp"
#include "kardo/fatal.hpp"
#include "kardo/node.hpp"
#include "kardo/prefix.hpp"

namespace kardo::node {

using binary_search::binary_search;

// Leaf keys are stored without the node's prefix, so a bound has to lose it too before the two can
// be compared.
static Bytes strip_bound(const IVec& key, std::size_t prefix_len) {
  if (key.size() < prefix_len) fatal("iteration bound shorter than the node prefix");
  return key.bytes().subspan(prefix_len);
}

std::optional<std::pair<IVec, IVec>> Node::successor(const Bound& bound) const {
  auto idx = successor_index(bound);
  if (!idx) return std::nullopt;
  return leaf_entry(*idx);
}

// Index of the first entry that satisfies a lower bound, nullopt when this leaf has none. With
// keys a, c, e and no prefix, Included(b) and Included(c) give 1, Excluded(c) gives 2 and
// Excluded(e) gives nullopt.
std::optional<std::size_t> Node::successor_index(const Bound& bound) const {
  if (data.is_index()) fatal("assertion failed: !self.data.is_index()");
  const Leaf& l = data.leaf();
  // A bound at or below `lo` (a walk that stepped here from the leaf before) starts at
  // the first entry: no search.
  if (bound.kind == Bound::Kind::Unbounded || (bound.kind == Bound::Kind::Included && bound.key <= lo)) {
    if (l.keys.empty()) return std::nullopt;
    return 0;
  }
  Bytes search = lo.bytes();
  // The search key is raised to lo when the bound lies below it, because prefix_encode is fatal
  // for a key under lo. It is also fatal at or past hi, so the bound must lie below hi.
  if (bound.key > lo) search = bound.key.bytes();
  auto r = binary_search(l.keys, prefix_encode(search));
  std::size_t idx = r.index;
  if (idx == l.keys.size()) return std::nullopt;
  if (bound.kind == Bound::Kind::Excluded) {
    const Bytes excluded = strip_bound(bound.key, prefix_len);
    while (idx < l.keys.size() && l.keys[idx] == excluded) ++idx;
    if (idx == l.keys.size()) return std::nullopt;
  }
  return idx;
}

// One past the last entry an upper bound admits, so it closes a half-open range that starts at
// successor_index.
std::size_t Node::end_index(const Bound& bound) const {
  if (data.is_index()) fatal("assertion failed: !self.data.is_index()");
  const Leaf& l = data.leaf();
  if (bound.kind == Bound::Kind::Unbounded) return l.keys.size();
  // Every key lies below `hi`: a bound at or past it cuts nothing.
  if (!hi.empty() && hi <= bound.key) return l.keys.size();
  // And at or above `lo`: a bound below it (or at it, excluded) leaves nothing.
  const auto below_lo = bound.key <=> lo;
  // This must come before strip_bound: with lo "abc" and a prefix of 2, the bound "a" returns 0
  // here but would be fatal there.
  if (below_lo < 0 || (below_lo == 0 && bound.kind == Bound::Kind::Excluded)) return 0;
  auto r = binary_search(l.keys, strip_bound(bound.key, prefix_len));
  return r.found && bound.kind == Bound::Kind::Included ? r.index + 1 : r.index;
}

std::pair<IVec, IVec> Node::leaf_entry(std::size_t idx) const {
  const Leaf& l = data.leaf();
  return std::pair{prefix::decode(prefix(), l.keys.at(idx)), l.values.at(idx)};
}

std::optional<std::pair<IVec, IVec>> Node::predecessor(const Bound& bound) const {
  if (data.is_index()) fatal("assertion failed: !self.data.is_index()");
  const Leaf& l = data.leaf();
  std::size_t idx;
  if (bound.kind == Bound::Kind::Unbounded) {
    if (l.keys.empty()) return std::nullopt;
    idx = l.keys.size() - 1;
  } else {
    // An excluded bound may equal hi, as everything below it can still be in this leaf;
    // prefix_encode would be fatal for that key, so just the prefix length is checked.
    const Bytes stored = bound.kind == Bound::Kind::Included ? prefix_encode(bound.key)
                                                             : strip_bound(bound.key, prefix_len);
    auto r = binary_search(l.keys, stored);
    if (r.found) {
      idx = r.index;
    } else {
      if (r.index == 0) return std::nullopt;
      // On a miss the index is that of the first greater key, so the answer is one before it: in
      // a, c, e, Included(d) finds 2 and takes c.
      idx = r.index - 1;
    }
    if (bound.kind == Bound::Kind::Excluded) {
      for (;;) {
        if (l.keys[idx] != stored) break;
        if (idx == 0) return std::nullopt;
        --idx;
      }
    }
  }
  return std::pair{prefix::decode(prefix(), l.keys[idx]), l.values[idx]};
}

bool Node::contains_lower_bound(const Bound& bound, bool is_forward) const {
  switch (bound.kind) {
    case Bound::Kind::Included: return lo <= bound.key || lo.empty();
    case Bound::Kind::Excluded:
      // Going forward, a bound excluded at lo still starts in this node, since the keys after lo
      // are here.
      return lo < bound.key || (is_forward && bound.key == lo) || lo.empty();
    case Bound::Kind::Unbounded: return is_forward ? lo.empty() : hi.empty();
  }
  return false;
}

bool Node::contains_upper_bound(const Bound& bound) const {
  switch (bound.kind) {
    case Bound::Kind::Included: return hi > bound.key || hi.empty();
    // hi itself lies outside the node: with hi "m", Excluded(m) fits but Included(m) does not. An
    // empty hi means no upper limit.
    case Bound::Kind::Excluded: return hi >= bound.key || hi.empty();
    case Bound::Kind::Unbounded: return hi.empty();
  }
  return false;
}

}  // namespace kardo::node
