#pragma once
// Hit testing, scroll chain and focus order over the last mounted list and its layout.
// Read-only passes; UI thread only. Positions are window coordinates in logical pixels.
// Indices returned are valid for that mounted list only. The walks keep their transform
// stack in per-thread storage that is reused, so a pointer move allocates nothing once
// the deepest nesting of transforms has been seen.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_compositor::render::hit {

// The predicate variants of hit_test_pred (which attribute qualifies a node).
enum class Pred : std::uint8_t {
  Click, SelectableText, Rotate, RightClick, MiddleClick, Ripple, Scale, LongPress, DoubleTap, Drop,
  PointerMove, Hover
};

// The topmost node under (x, y) that satisfies `pred`; over-layer subtrees win.
std::optional<std::size_t> hit_test_pred(NodeList mounted, const pintra_layout::ComputedLayout& layout, float x,
                                         float y, Pred pred);
// The cursor code of the topmost node that sets one (not 19), else 19.
std::uint8_t hit_test_cursor(NodeList mounted, const pintra_layout::ComputedLayout& layout, float x, float y);
// The focus key of the topmost node that has one.
std::optional<std::uint64_t> hit_test_focusable(NodeList mounted, const pintra_layout::ComputedLayout& layout,
                                                float x, float y);
// Every node under the point with a scroll or scroll-take handler, innermost first.
std::vector<std::size_t> hit_test_scroll_chain(NodeList mounted, const pintra_layout::ComputedLayout& layout, float x,
                                               float y);
// The rest a take-handler may leave: within [0, offered] or [offered, 0].
float clamp_rest(float rest, float offered);
// Focus keys of the nodes that have one and a layout rectangle, in tree order.
std::vector<std::uint64_t> focus_order(NodeList mounted, const pintra_layout::ComputedLayout& layout);
// Tab (forwards) or Shift+Tab (backwards) from `current`, wrapping; none for an empty order.
std::optional<std::uint64_t> next_focus(std::span<const std::uint64_t> order, std::optional<std::uint64_t> current,
                                        bool backwards);

// A per-frame snapshot of what the walks read for every node, rectangles included, so
// that a pointer move reads one packed array instead of looking every node up in the
// layout. Build it once after layout (`build` keeps its storage between frames); the
// overloads below taking it give the same answers as those taking the layout, for the
// list it was built from (which must stay unchanged while the index is used).
class HitIndex {
 public:
  void build(NodeList mounted, const pintra_layout::ComputedLayout& layout);
  struct Entry {
    pintra_layout::LayoutRect rect;
    NodeHot hot;
    bool has_rect = false;
  };
  const std::vector<Entry>& entries() const { return entries_; }
  NodeList list() const { return list_; }

 private:
  std::vector<Entry> entries_;
  NodeList list_;
};

std::optional<std::size_t> hit_test_pred(const HitIndex& index, float x, float y, Pred pred);
std::uint8_t hit_test_cursor(const HitIndex& index, float x, float y);
std::optional<std::uint64_t> hit_test_focusable(const HitIndex& index, float x, float y);
std::vector<std::size_t> hit_test_scroll_chain(const HitIndex& index, float x, float y);

// Offers (dx, dy) to the chain's handlers in order; returns their messages in order. An
// index past the list stops the program (the chain must come from the same list).
template <class Msg>
std::vector<Msg> consume_scroll_chain(const std::vector<MountedNode<Msg>>& mounted, std::span<const std::size_t> chain,
                                      float dx, float dy) {
  std::vector<Msg> out;
  float rx = dx, ry = dy;
  const NodeList list(mounted);
  for (std::size_t idx : chain) {
    if (std::abs(rx) <= 1e-4f && std::abs(ry) <= 1e-4f) break;
    (void)list.at(idx, "scroll chain");
    const MountedNode<Msg>& n = mounted[idx];
    if (n.on_scroll_take) {
      auto [msg, lx, ly] = (*n.on_scroll_take)(rx, ry);
      if (msg) out.push_back(std::move(*msg));
      rx = clamp_rest(lx, rx);
      ry = clamp_rest(ly, ry);
    } else if (n.on_scroll) {
      auto msg = (*n.on_scroll)(rx, ry);
      if (msg) {
        out.push_back(std::move(*msg));
        break;
      }
    }
  }
  return out;
}

}  // namespace pintra_compositor::render::hit
