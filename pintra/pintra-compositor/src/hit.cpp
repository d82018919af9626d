// The hit-test walk: one linear pass, transforms kept as (subtree end, saved transform,
// inverse) entries popped lazily, whole subtrees skipped on a clip miss or a singular
// transform. The inverse is computed once per transformed node, not per visited node.

#include "pintra_compositor/hit.hpp"

#include <algorithm>
#include <cmath>

#include "pintra_compositor/geometria.hpp"

namespace pintra_compositor::render::hit {

namespace {

using pintra_base::Affine;

// Entries nest like the subtrees they cover, so the back of the stack is the innermost transform
// in force.
struct XfEntry {
  std::size_t end;
  Affine saved;  // accumulated transform to restore at `end`
  Affine acc;    // accumulated transform in force below this entry
  double det;    // its determinant, computed once
};

// Per-thread scratch so that a pointer move allocates nothing in steady state.
std::vector<XfEntry>& scratch() {
  // Every call on a thread gets the same vector, cleared. A second walk started from inside on_hit
  // would therefore wipe the stack of the outer one.
  thread_local std::vector<XfEntry> s = [] {
    std::vector<XfEntry> v;
    v.reserve(32);
    return v;
  }();
  s.clear();
  return s;
}

// Most predicates test handler bits, while SelectableText, Ripple and Hover test flag bits; the
// constants must be matched with the right field.
bool qualifies(const NodeHot& n, Pred p) {
  switch (p) {
    case Pred::Click: return n.handlers & hbit::kClick;
    case Pred::SelectableText: return n.flags & nflag::kSelectable;
    case Pred::Rotate: return n.handlers & hbit::kRotate;
    case Pred::RightClick: return n.handlers & hbit::kRightClick;
    case Pred::MiddleClick: return n.handlers & hbit::kMiddleClick;
    case Pred::Ripple: return n.flags & nflag::kRipple;
    case Pred::Scale: return n.handlers & hbit::kScale;
    case Pred::LongPress: return n.handlers & hbit::kLongPress;
    case Pred::DoubleTap: return n.handlers & hbit::kDoubleTap;
    case Pred::Drop: return n.handlers & hbit::kDrop;
    case Pred::PointerMove: return n.handlers & hbit::kHoverAt;
    case Pred::Hover: return n.flags & nflag::kHoverFill;
  }
  return false;
}

// Visits every node under the point (transforms, singular skip, clip skip, half-open
// containment) and calls `on_hit(i, in_over_layer)` for each, in index order.
// Where the walk reads a node's hot attributes and rectangle: the list and its layout, or
// a HitIndex snapshot of both.
struct ListSource {
  NodeList nodes;
  const pintra_layout::ComputedLayout& layout;
  std::size_t size() const { return nodes.size(); }
  NodeHot hot(std::size_t i) const { return nodes.hot(i); }
  std::optional<pintra_layout::LayoutRect> rect(std::size_t i, const NodeHot& h) const {
    (void)i;
    return layout.get(h.layout_node);
  }
};
// Hot attributes and rectangles come from the snapshot, but transforms and focus keys are still
// read through `nodes`, so the list has to stay alive and keep the order it had at build.
struct IndexSource {
  const HitIndex& index;
  NodeList nodes;
  std::size_t size() const { return index.entries().size(); }
  NodeHot hot(std::size_t i) const { return index.entries()[i].hot; }
  std::optional<pintra_layout::LayoutRect> rect(std::size_t i, const NodeHot&) const {
    const auto& e = index.entries()[i];
    return e.has_rect ? std::optional<pintra_layout::LayoutRect>(e.rect) : std::nullopt;
  }
};

// A subtree is the index range up to subtree_end, which is why skipping one is a jump of i.
// Rectangles stay in layout coordinates and the point is mapped back into them. With over_rule
// set, on_hit also learns whether the node lies in an over-layer subtree.
template <class Src, class F>
void walk(const Src& src, float x, float y, bool over_rule, F&& on_hit) {
  const NodeList& nodes = src.nodes;
  std::vector<XfEntry>& st = scratch();
  Affine acc = Affine::identity();
  std::size_t over_end = 0;
  const double wx = x, wy = y;
  std::size_t i = 0;
  const std::size_t size = src.size();
  while (i < size) {
    // Several entries can end at the same index, and the last one popped, the outermost, leaves
    // the right transform. The test is <= because a skip may jump past an end.
    while (!st.empty() && st.back().end <= i) {
      acc = st.back().saved;
      st.pop_back();
    }
    const NodeHot h = src.hot(i);
    // The lower bound i + 1 guarantees progress whatever subtree_end holds.
    const std::size_t end = std::max<std::size_t>(h.subtree_end, i + 1);
    // An over-layer node nested in another must not replace over_end with its own smaller end.
    if (over_rule && (h.flags & nflag::kOverLayer) && i >= over_end) over_end = h.subtree_end;
    auto r = src.rect(i, h);
    // A node without a rectangle cannot be hit, but its descendants are still visited.
    if (!r) {
      ++i;
      continue;
    }
    if (h.flags & nflag::kTransform) {
      const NodeBase& n = nodes[i];
      if (auto m = pintado::resolve_node_transform(n.transform, n.translate_fraction, n.transform_origin, *r)) {
        const Affine saved = acc;
        // The node's own matrix goes on the right, so it acts before those of its ancestors.
        acc = acc * *m;
        st.push_back(XfEntry{h.subtree_end, saved, acc, acc.m[0] * acc.m[3] - acc.m[1] * acc.m[2]});
      }
    }
    double px = wx, py = wy;
    if (!st.empty()) {
      // The point mapped back through the inverse of the accumulated transform.
      const XfEntry& top = st.back();
      const auto& a = top.acc.m;
      // A near-zero determinant means the content is flattened to a line or a point, and the
      // division below would blow up.
      if (std::abs(top.det) < 1e-9) {
        i = end;
        continue;
      }
      // Inverts the 2x2 part after removing the translation. With scale 2 and translation 10, wx =
      // 30 gives 2 * 20 / 4 = 10.
      px = (a[3] * (wx - a[4]) - a[2] * (wy - a[5])) / top.det;
      py = (a[0] * (wy - a[5]) - a[1] * (wx - a[4])) / top.det;
    }
    const float right = r->x + r->width;
    const float bottom = r->y + r->height;
    // The right and bottom edges are excluded, so of two boxes meeting at x = 10 just the right
    // one is hit there.
    const bool inside = double(r->x) <= px && px < double(right) && double(r->y) <= py && py < double(bottom);
    // A miss skips the subtree for clipping nodes alone, since children of other nodes may
    // overflow their parent.
    if ((h.flags & nflag::kClip) && !inside) {
      i = end;
      continue;
    }
    if (inside) on_hit(i, h, over_rule && i < over_end);
    ++i;
  }
}

// Later indices overwrite earlier ones, so the last qualifying node wins. An over-layer hit beats
// a plain one whatever the index: over at 4 and plain at 9 gives 4.
template <class Src, class Q>
std::optional<std::size_t> topmost(const Src& src, float x, float y, Q&& q) {
  std::optional<std::size_t> best_over, best_plain;
  walk(src, x, y, true, [&](std::size_t i, const NodeHot& h, bool over) {
    if (!q(h)) return;
    (over ? best_over : best_plain) = i;
  });
  return best_over ? best_over : best_plain;
}

template <class Src>
std::optional<std::size_t> pred_of(const Src& src, float x, float y, Pred pred) {
  return topmost(src, x, y, [pred](const NodeHot& n) { return qualifies(n, pred); });
}
template <class Src>
std::uint8_t cursor_of(const Src& src, float x, float y) {
  // Nodes with cursor 19 are passed over so that one beneath can decide, and 19 is also the answer
  // when none does.
  auto i = topmost(src, x, y, [](const NodeHot& n) { return n.cursor != 19; });
  return i ? src.hot(*i).cursor : std::uint8_t{19};
}
template <class Src>
std::optional<std::uint64_t> focusable_of(const Src& src, float x, float y) {
  auto i = topmost(src, x, y, [](const NodeHot& n) { return (n.flags & nflag::kFocus) != 0; });
  if (!i) return std::nullopt;
  return src.nodes[*i].focus_key;
}
template <class Src>
std::vector<std::size_t> scroll_chain_of(const Src& src, float x, float y) {
  std::vector<std::size_t> out;
  // Over layers get no precedence here; reversing index order puts a nested scroller before its
  // ancestors, the order in which a chain is consumed from the inside out.
  walk(src, x, y, false, [&](std::size_t i, const NodeHot& h, bool) {
    if (h.handlers & (hbit::kScroll | hbit::kScrollTake)) out.push_back(i);
  });
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<std::size_t> hit_test_pred(NodeList mounted, const pintra_layout::ComputedLayout& layout, float x,
                                         float y, Pred pred) {
  return pred_of(ListSource{mounted, layout}, x, y, pred);
}
std::uint8_t hit_test_cursor(NodeList mounted, const pintra_layout::ComputedLayout& layout, float x, float y) {
  return cursor_of(ListSource{mounted, layout}, x, y);
}
std::optional<std::uint64_t> hit_test_focusable(NodeList mounted, const pintra_layout::ComputedLayout& layout,
                                                float x, float y) {
  return focusable_of(ListSource{mounted, layout}, x, y);
}
std::vector<std::size_t> hit_test_scroll_chain(NodeList mounted, const pintra_layout::ComputedLayout& layout, float x,
                                               float y) {
  return scroll_chain_of(ListSource{mounted, layout}, x, y);
}

// The snapshot does not follow later changes of rectangles or hot attributes, so it has to be
// built again after a layout or a change to the list.
void HitIndex::build(NodeList mounted, const pintra_layout::ComputedLayout& layout) {
  list_ = mounted;
  entries_.resize(mounted.size());
  for (std::size_t i = 0; i < mounted.size(); ++i) {
    Entry& e = entries_[i];
    e.hot = mounted.hot(i);
    auto r = layout.get(e.hot.layout_node);
    e.has_rect = r.has_value();
    // The empty rectangle overwrites one left from an earlier build; has_rect is what tells it
    // from a real empty one.
    e.rect = r.value_or(pintra_layout::LayoutRect{});
  }
}
std::optional<std::size_t> hit_test_pred(const HitIndex& index, float x, float y, Pred pred) {
  return pred_of(IndexSource{index, index.list()}, x, y, pred);
}
std::uint8_t hit_test_cursor(const HitIndex& index, float x, float y) {
  return cursor_of(IndexSource{index, index.list()}, x, y);
}
std::optional<std::uint64_t> hit_test_focusable(const HitIndex& index, float x, float y) {
  return focusable_of(IndexSource{index, index.list()}, x, y);
}
std::vector<std::size_t> hit_test_scroll_chain(const HitIndex& index, float x, float y) {
  return scroll_chain_of(IndexSource{index, index.list()}, x, y);
}

// The result lies between zero and `offered`, whichever sign that has: with -10 offered, a rest of
// -15 becomes -10 and a rest of 4 becomes 0.
float clamp_rest(float rest, float offered) {
  if (offered >= 0) return std::clamp(rest, 0.0f, offered);
  return std::clamp(rest, offered, 0.0f);
}

// The order is list order, and nodes without a rectangle are left out.
std::vector<std::uint64_t> focus_order(NodeList mounted, const pintra_layout::ComputedLayout& layout) {
  std::vector<std::uint64_t> out;
  out.reserve(4);
  for (std::size_t i = 0; i < mounted.size(); ++i) {
    const NodeBase& n = mounted[i];
    if (n.focus_key && layout.get(n.layout_node)) out.push_back(*n.focus_key);
  }
  return out;
}

// Wraps at both ends. A current key that is missing from the order is treated like none: the first
// entry going forwards, the last going backwards.
std::optional<std::uint64_t> next_focus(std::span<const std::uint64_t> order, std::optional<std::uint64_t> current,
                                        bool backwards) {
  const std::size_t n = order.size();
  if (n == 0) return std::nullopt;
  if (current) {
    auto it = std::find(order.begin(), order.end(), *current);
    if (it != order.end()) {
      const std::size_t k = static_cast<std::size_t>(it - order.begin());
      // Adding n before subtracting keeps the unsigned index from wrapping below zero: k = 0 of 3
      // gives 2.
      return backwards ? order[(k + n - 1) % n] : order[(k + 1) % n];
    }
  }
  return backwards ? order[n - 1] : order[0];
}

}  // namespace pintra_compositor::render::hit
