// Hit testing, scroll chain and focus order over hand-made mounted lists.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "pintra_compositor/hit.hpp"

using namespace pintra_compositor;
using namespace pintra_compositor::render;
using pintra_layout::ComputedLayout;
using pintra_layout::LayoutRect;

namespace {
enum class HMsg { Inner, Outer, Take };
using HNode = MountedNode<HMsg>;

// Builds a list from (subtree end, rectangle or none, setup) rows; layout node = index + 1.
struct HList {
  std::vector<HNode> nodes;
  ComputedLayout layout;
  // Rows go in tree order, parents before children, and end is the index just past the node's
  // subtree. Leaving out the rectangle leaves the node without a layout entry. Returning the list
  // allows chained rows.
  HList& add(std::size_t end, std::optional<LayoutRect> r, std::function<void(HNode&)> f = {}) {
    HNode& n = nodes.emplace_back();
    n.layout_node = nodes.size();
    n.subtree_end = end;
    if (r) layout.insert(n.layout_node, *r);
    if (f) f(n);
    // Runs last so that it sees whatever the setup function stored in the node.
    n.refresh_hot();
    return *this;
  }
  // Asks both forms (list with layout, and a per-frame index) and checks they agree.
  std::optional<std::size_t> click(float x, float y) const {
    auto a = hit::hit_test_pred(NodeList(nodes), layout, x, y, hit::Pred::Click);
    hit::HitIndex index;
    index.build(NodeList(nodes), layout);
    EXPECT_EQ(hit::hit_test_pred(index, x, y, hit::Pred::Click), a) << x << "," << y;
    return a;
  }
};
void clickable(HNode& n) { n.click_msg = HMsg::Inner; }
}  // namespace

TEST(Hit, EmptyList) {
  HList l;
  EXPECT_EQ(l.click(1, 1), std::nullopt);
  EXPECT_EQ(hit::hit_test_cursor(NodeList(l.nodes), l.layout, 1, 1), 19);
  EXPECT_TRUE(hit::hit_test_scroll_chain(NodeList(l.nodes), l.layout, 1, 1).empty());
  EXPECT_TRUE(hit::focus_order(NodeList(l.nodes), l.layout).empty());
  EXPECT_EQ(hit::next_focus({}, std::nullopt, false), std::nullopt);
}

TEST(Hit, EdgeTable) {
  HList l;
  // The rectangle spans 10 to 30 and is half open: 10 is inside, 29.99 too, 30 is not.
  // Neighbouring nodes that share an edge thus do not both claim a point on it.
  l.add(1, LayoutRect{10, 10, 20, 20}, clickable);
  struct Row {
    float x, y;
    bool hit;
  } rows[] = {{10, 10, true}, {10, 29.99f, true}, {30, 15, false}, {15, 30, false}, {9.99f, 15, false}, {20, 20, true}};
  for (const auto& r : rows) EXPECT_EQ(l.click(r.x, r.y).has_value(), r.hit) << r.x << "," << r.y;
  HList zero;
  // With zero width the left edge is also the excluded right edge, so no point can hit.
  zero.add(1, LayoutRect{0, 0, 0, 10}, clickable);
  EXPECT_EQ(zero.click(0, 5), std::nullopt);
}

TEST(Hit, OverflowClipAndMissingLayout) {
  // 0 parent (no clip) > 1 child sticking out; 2 clipping parent > 3 child sticking out;
  // 4 node without rectangle > 5 child.
  HList l;
  l.add(2, LayoutRect{0, 0, 50, 50}, clickable)
      .add(2, LayoutRect{40, 0, 30, 10}, clickable)
      .add(4, LayoutRect{100, 0, 50, 50}, [](HNode& n) { n.clip = true; })
      .add(4, LayoutRect{140, 0, 30, 10}, clickable)
      .add(6, std::nullopt, clickable)
      .add(6, LayoutRect{200, 0, 10, 10}, clickable);
  EXPECT_EQ(l.click(60, 5), std::optional<std::size_t>(1));  // outside the non-clipping parent
  EXPECT_EQ(l.click(45, 5), std::optional<std::size_t>(1));  // child over parent
  // 160 is inside the child (140 to 170) but past the clipping parent's edge at 150; 145 is within
  // both.
  EXPECT_EQ(l.click(160, 5), std::nullopt);                  // clipped away
  EXPECT_EQ(l.click(145, 5), std::optional<std::size_t>(3));
  // Node 4 has no rectangle and cannot be hit itself, but the walk still goes down to its child.
  EXPECT_EQ(l.click(205, 5), std::optional<std::size_t>(5));
}

TEST(Hit, TransformsAndSingularSkip) {
  HList l;
  // 0: 100x100 at origin scaled by 2 about its top-left; 1: child 10x10 at (10, 10).
  l.add(2, LayoutRect{0, 0, 100, 100}, [](HNode& n) {
     // The children are scaled along with the node: child 1, laid out from 10 to 20, shows at 20
     // to 40 on screen.
     n.transform = pintra_base::Affine::scale(2, 2);
     n.transform_origin = TransformOrigin{0, 0, 0, 0};
   })
      .add(2, LayoutRect{10, 10, 10, 10}, clickable)
      // 2: zero-scaled in y, with a clickable child 3; 4: a later sibling.
      .add(4, LayoutRect{300, 0, 50, 50}, [](HNode& n) { n.transform = pintra_base::Affine::scale(1, 0); })
      .add(4, LayoutRect{300, 0, 50, 50}, clickable)
      .add(5, LayoutRect{300, 0, 10, 10}, clickable);
  EXPECT_EQ(l.click(25, 25), std::optional<std::size_t>(1));  // (12.5, 12.5) locally
  EXPECT_EQ(l.click(15, 15), std::nullopt);                   // (7.5, 7.5) locally: before the child
  EXPECT_EQ(l.click(305, 5), std::optional<std::size_t>(4));  // the walk goes on after the skip
  // The point lies in the rectangles of nodes 2 and 3 as laid out, but a zero scale has no
  // inverse, so their whole subtree is skipped; node 4 ends at x 310.
  EXPECT_EQ(l.click(320, 25), std::nullopt);

  // Rotated 90 degrees about the centre of (0, 0, 40, 20): the shape becomes (10, -10, 20, 40).
  HList r;
  r.add(1, LayoutRect{0, 0, 40, 20}, [](HNode& n) {
    clickable(n);
    n.transform = pintra_base::Affine::rotate(std::numbers::pi / 2);
  });
  // The point is 15 above the centre (20, 10); turned back it is 15 along the 40-wide side and
  // hits. The next one is 15 to the right, which turns into 15 along the 20-high side, past its
  // half of 10.
  EXPECT_EQ(r.click(20, -5).has_value(), true);
  EXPECT_EQ(r.click(35, 10).has_value(), false);

  // Nested transforms: the inner point maps through both.
  HList nested;
  nested
      .add(3, LayoutRect{0, 0, 100, 100}, [](HNode& n) { n.transform = pintra_base::Affine::translate(100, 0); })
      .add(3, LayoutRect{0, 0, 100, 100}, [](HNode& n) { n.transform = pintra_base::Affine::translate(0, 100); })
      .add(3, LayoutRect{0, 0, 10, 10}, clickable);
  // Node 0 takes 100 off x and node 1 takes 100 off y, so (105, 105) becomes (5, 5) in node 2.
  EXPECT_EQ(nested.click(105, 105), std::optional<std::size_t>(2));
  EXPECT_EQ(nested.click(5, 5), std::nullopt);
}

TEST(Hit, OverLayerPrecedenceAndOrder) {
  HList l;
  // 0 root > 1 over-layer > 2 clickable inside; 3 later clickable sibling covering the same spot.
  l.add(4, LayoutRect{0, 0, 100, 100}, clickable)
      .add(3, LayoutRect{0, 0, 50, 50}, [](HNode& n) { n.over_layer = true; })
      .add(3, LayoutRect{0, 0, 50, 50}, clickable)
      .add(4, LayoutRect{0, 0, 60, 60}, clickable);
  // Node 3 comes later and would win in plain list order, but the over layer's subtree takes
  // precedence.
  EXPECT_EQ(l.click(10, 10), std::optional<std::size_t>(2));
  EXPECT_EQ(l.click(55, 55), std::optional<std::size_t>(3));
  EXPECT_EQ(l.click(80, 80), std::optional<std::size_t>(0));
}

TEST(Hit, VariantsCursorAndFocus) {
  HList l;
  l.add(3, LayoutRect{0, 0, 100, 100}, [](HNode& n) {
     n.cursor = 4;
     n.focus_key = 10;
     n.hover_fill = Color{};
   })
      .add(3, LayoutRect{0, 0, 50, 50}, [](HNode& n) {
        n.on_right_click = HMsg::Inner;
        n.ripple = RippleSpec{};
      })
      .add(3, LayoutRect{0, 0, 20, 20}, [](HNode& n) { n.on_long_press = HMsg::Outer; });
  // (5, 5) lies in all three nodes, and each query passes over nodes that lack what it looks for.
  // Hence a long press finds node 2, a right click node 1 and a hover node 0 at the same point.
  const NodeList nl(l.nodes);
  EXPECT_EQ(hit::hit_test_cursor(nl, l.layout, 5, 5), 4);  // topmost setting one, not the top node
  EXPECT_EQ(hit::hit_test_focusable(nl, l.layout, 5, 5), std::optional<std::uint64_t>(10));
  EXPECT_EQ(hit::hit_test_pred(nl, l.layout, 5, 5, hit::Pred::RightClick), std::optional<std::size_t>(1));
  EXPECT_EQ(hit::hit_test_pred(nl, l.layout, 5, 5, hit::Pred::Ripple), std::optional<std::size_t>(1));
  EXPECT_EQ(hit::hit_test_pred(nl, l.layout, 5, 5, hit::Pred::LongPress), std::optional<std::size_t>(2));
  EXPECT_EQ(hit::hit_test_pred(nl, l.layout, 5, 5, hit::Pred::Hover), std::optional<std::size_t>(0));
  EXPECT_EQ(hit::hit_test_pred(nl, l.layout, 5, 5, hit::Pred::Drop), std::nullopt);
}

TEST(Hit, ScrollChainAndClamping) {
  std::vector<std::pair<float, float>> calls;
  HList l;
  l.add(3, LayoutRect{0, 0, 100, 100}, [&](HNode& n) {
     n.on_scroll = share<HNode::H::Scroll>([&](float dx, float dy) -> std::optional<HMsg> {
       calls.push_back({dx, dy});
       return HMsg::Outer;
     });
   })
      .add(3, LayoutRect{0, 0, 100, 100}, [&](HNode& n) {
        n.on_scroll_take = share<HNode::H::ScrollTake>([&](float dx, float dy) {
          calls.push_back({dx, dy});
          // Reports the opposite sign on x and more than offered on y.
          return std::tuple<std::optional<HMsg>, float, float>{HMsg::Take, -dx, dy * 3};
        });
      })
      .add(3, LayoutRect{0, 0, 10, 10}, [&](HNode& n) {
        n.on_scroll = share<HNode::H::Scroll>([&](float dx, float dy) -> std::optional<HMsg> {
          calls.push_back({dx, dy});
          return std::nullopt;  // declines: the next gets the same rest
        });
      });
  auto chain = hit::hit_test_scroll_chain(NodeList(l.nodes), l.layout, 5, 5);
  EXPECT_EQ(chain, (std::vector<std::size_t>{2, 1, 0}));
  // Node 2 declines and node 1 is offered the same (4, 2). It answers Take and reports a rest of
  // (-4, 6), which is clamped to (0, 2) before node 0 gets it. A handler can thus neither reverse
  // the scroll nor enlarge it.
  auto msgs = hit::consume_scroll_chain(l.nodes, chain, 4, 2);
  EXPECT_EQ(msgs, (std::vector<HMsg>{HMsg::Take, HMsg::Outer}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (std::pair<float, float>{4, 2}));
  EXPECT_EQ(calls[2], (std::pair<float, float>{0, 2}));  // x: opposite sign -> 0; y: capped at 2
  calls.clear();
  // Amounts this small count as nothing left to scroll, so no handler is called.
  EXPECT_TRUE(hit::consume_scroll_chain(l.nodes, chain, 1e-5f, -1e-4f).empty());
  EXPECT_TRUE(calls.empty());
  // A plain handler that answers ends the chain even with outer handlers left.
  std::vector<std::size_t> outer_first{0, 1};
  EXPECT_EQ(hit::consume_scroll_chain(l.nodes, outer_first, 1, 1), std::vector<HMsg>{HMsg::Outer});

  struct Row {
    float rest, offered, want;
  } rows[] = {{5, 3, 3}, {-1, 3, 0}, {2, 3, 2}, {-5, -3, -3}, {1, -3, 0}, {-2, -3, -2}, {0, 0, 0}};
  // The rest is held between 0 and the offer, whichever sign that has: 5 of 3 gives 3, -1 of 3
  // gives 0, and 2 of 3 stays 2.
  for (const auto& r : rows) EXPECT_EQ(hit::clamp_rest(r.rest, r.offered), r.want) << r.rest << " " << r.offered;
}

TEST(Hit, FocusOrder) {
  HList l;
  l.add(4, LayoutRect{0, 0, 10, 10}, [](HNode& n) { n.focus_key = 1; })
      .add(2, std::nullopt, [](HNode& n) { n.focus_key = 2; })
      .add(3, LayoutRect{0, 0, 0, 0}, [](HNode& n) { n.focus_key = 3; })
      .add(4, LayoutRect{0, 0, 5, 5}, [](HNode& n) { n.focus_key = 3; });
  auto order = hit::focus_order(NodeList(l.nodes), l.layout);
  // Node 1 has no rectangle and drops out, while node 2 stays though its rectangle is empty. A
  // repeated key is kept twice.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 3, 3}));
  std::vector<std::uint64_t> o{1, 2, 3, 2};
  EXPECT_EQ(hit::next_focus(o, 3, false), std::optional<std::uint64_t>(2));
  EXPECT_EQ(hit::next_focus(o, 1, true), std::optional<std::uint64_t>(2));  // wraps to the last
  // 2 stands at positions 1 and 3; the search takes the first, so the next is 3 and not the wrap
  // to 1.
  EXPECT_EQ(hit::next_focus(o, 2, false), std::optional<std::uint64_t>(3));  // first occurrence
  EXPECT_EQ(hit::next_focus(std::vector<std::uint64_t>{1, 2, 3}, 3, false), std::optional<std::uint64_t>(1));
  // An unknown key starts at the first entry when going forwards; with no focus at all, going
  // backwards starts at the last.
  EXPECT_EQ(hit::next_focus(o, 99, false), std::optional<std::uint64_t>(1));
  EXPECT_EQ(hit::next_focus(o, std::nullopt, true), std::optional<std::uint64_t>(2));
}

TEST(Hit, IndexAgreesWithTheLayoutWalkEverywhere) {
  HList l;
  // The tree mixes cases where the two forms could part: a rotated clip with a child sticking out,
  // a node without rectangle, an over layer, a zero scale and both kinds of scroll handler.
  l.add(9, LayoutRect{0, 0, 100, 100}, [](HNode& n) {
     n.cursor = 2;
     n.on_scroll = share<HNode::H::Scroll>([](float, float) -> std::optional<HMsg> { return std::nullopt; });
   })
      .add(4, LayoutRect{10, 10, 50, 50}, [](HNode& n) {
        n.clip = true;
        n.hover_fill = Color{};
        n.transform = pintra_base::Affine::rotate(0.3);
      })
      .add(4, std::nullopt, [](HNode& n) { n.focus_key = 4; })
      .add(4, LayoutRect{20, 20, 60, 10}, [](HNode& n) {
        n.click_msg = HMsg::Inner;
        n.cursor = 7;
      })
      .add(7, LayoutRect{50, 50, 40, 40}, [](HNode& n) {
        n.over_layer = true;
        n.ripple = RippleSpec{};
      })
      .add(7, LayoutRect{55, 55, 10, 10}, [](HNode& n) {
        n.selectable = 1;
        n.focus_key = 9;
        n.on_scroll_take = share<HNode::H::ScrollTake>(
            [](float, float) { return std::tuple<std::optional<HMsg>, float, float>{std::nullopt, 0, 0}; });
      })
      .add(7, LayoutRect{60, 60, 5, 5}, [](HNode& n) { n.transform = pintra_base::Affine::scale(0, 1); })
      .add(9, LayoutRect{0, 80, 100, 20}, [](HNode& n) { n.on_drop = share<HNode::H::Drop>([](std::uint64_t) {
                                                          return std::optional<HMsg>{};
                                                        }); })
      .add(9, LayoutRect{5, 85, 5, 5}, clickable);
  const NodeList nl(l.nodes);
  hit::HitIndex index;
  index.build(nl, l.layout);
  int hits = 0;
  // The grid goes from -5 to 107.5 in both directions, 46 x 46 points, so it also covers ground
  // outside the root.
  for (float y = -5; y < 110; y += 2.5f)
    for (float x = -5; x < 110; x += 2.5f) {
      // Takes the predicates by number from 0 up to Hover, so one placed after Hover would not be
      // compared.
      for (int p = 0; p <= static_cast<int>(hit::Pred::Hover); ++p) {
        const auto pred = static_cast<hit::Pred>(p);
        const auto a = hit::hit_test_pred(nl, l.layout, x, y, pred);
        EXPECT_EQ(hit::hit_test_pred(index, x, y, pred), a);
        hits += a.has_value();
      }
      EXPECT_EQ(hit::hit_test_cursor(index, x, y), hit::hit_test_cursor(nl, l.layout, x, y));
      EXPECT_EQ(hit::hit_test_focusable(index, x, y), hit::hit_test_focusable(nl, l.layout, x, y));
      EXPECT_EQ(hit::hit_test_scroll_chain(index, x, y), hit::hit_test_scroll_chain(nl, l.layout, x, y));
    }
  // Two forms that find nothing anywhere would also agree, so a minimum of real hits is required.
  EXPECT_GT(hits, 100);
}
