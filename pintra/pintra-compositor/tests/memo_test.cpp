// Memoised subtrees (reuse without calling the builder, rebuild on a size or key change,
// subtree ends after a splice, synthetic ids, pairing of records with placeholders) and
// layout builders (one or two builds, sizes, skipped nested builders).

#include <gtest/gtest.h>

#include <limits>

#include "paint_fixture.hpp"
#include "pintra_compositor/memo.hpp"

using namespace pintra_compositor;
using namespace pintra_compositor::render;
using pintra_layout::Dimension;

namespace {
using MemoMsg = paint_fixture::PMsg;
using MoV = paint_fixture::PV;
using paint_fixture::typesetter;
// Shortens the fixture's box helper, whose width and height are absolute lengths, so a
// placeholder's size doesn't depend on what its builder returns.
inline MoV fixed_box(float w, float h) { return paint_fixture::box(w, h); }

// A memo placeholder of the given size whose builder counts its calls and returns a
// parent (filling the placeholder) with `leaves` children of 10 x 10.
MoV memo_view(std::uint64_t ka, std::uint64_t kb, float w, float h, int leaves, int* calls, float fill_r = 0) {
  MoV v = fixed_box(w, h);
  // The builder keeps `calls` as a raw pointer, so the counter has to outlive each frame that may
  // run this builder. Capturing `leaves` and `fill_r` by value lets it run after this helper has
  // returned.
  v.rare_mut().memo = MemoNode<MemoMsg>{share<MoV()>([leaves, calls, fill_r] {
                                          ++*calls;
                                          MoV p;
                                          // Percent 1 on both axes makes the built parent take the
                                          // placeholder's full size, which is why the tests can
                                          // read that size back from the spliced parent's
                                          // rectangle.
                                          p.style.size = {Dimension::percent(1), Dimension::percent(1)};
                                          p.fill = Color{fill_r, 0, 0, 1};
                                          std::vector<MoV> k;
                                          for (int i = 0; i < leaves; ++i) k.push_back(fixed_box(10, 10));
                                          return std::move(p).children(std::move(k));
                                        }),
                                        ka, kb};
  return v;
}

// Runs frames the way the memo code expects. The registry lives across `run` calls, so a later
// frame can reuse a subtree stored by an earlier one, while the tree, the mounted list and the
// layout are renewed on each run.
struct MemoFrame {
  pintra_layout::LayoutTree tree;
  memo::MemoRegistry<MemoMsg> registry = memo::MemoRegistry<MemoMsg>::default_();
  Mounted<MemoMsg> mounted;
  pintra_layout::ComputedLayout layout;

  void run(MoV root, float w = 400, float h = 300) {
    std::vector<memo::MemoBuilder<MemoMsg>> builders;
    // Builders have to be taken out first, because the next steps move `root` into the mount.
    // Splicing comes last: it needs the placeholders' computed rectangles, and it adds nodes to
    // both `mounted` and `layout`.
    memo::take_memo_builders(root, builders);
    tree.clear();
    mounted = montaje::mount(tree, std::move(root));
    medicion::TextMeasurer m{typesetter(), mounted.text_measures};
    layout = *tree.compute_with_measure_reciclando(mounted.root, w, h, m, std::nullopt);
    memo::splice_memos(mounted, layout, builders, builders.size(), registry, typesetter());
  }
  // Looks up a node by its place in the mounted list, going through its layout id, so spliced
  // nodes with synthetic ids are found too. The result is dereferenced unchecked: the node must
  // have a rectangle.
  pintra_layout::LayoutRect rect(std::size_t i) const { return *layout.get(mounted.nodes[i].layout_node); }
};

// A row with a spacer of `offset` before the memo, so the memo can be moved.
MoV row_with(float offset, MoV memo) {
  std::vector<MoV> k;
  // The spacer's width becomes the memo's x, since children are laid out in a row: an offset of 20
  // puts the placeholder at x = 20.
  k.push_back(fixed_box(offset, 10));
  k.push_back(std::move(memo));
  return MoV{}.children(std::move(k));
}
}  // namespace

TEST(Memo, ReusedWithoutBuilderAndFollowsThePlaceholder) {
  MemoFrame f;
  int calls = 0;
  f.run(row_with(20, memo_view(7, 1, 100, 50, 2, &calls)));
  EXPECT_EQ(calls, 1);
  // root, spacer, placeholder, then the builder's parent and its two leaves
  ASSERT_EQ(f.mounted.nodes.size(), 6u);
  // Spliced rectangles are in the same coordinates as the rest of the layout, not relative to the
  // placeholder, so the built parent starts at x = 20 as well.
  EXPECT_EQ(f.rect(3), (pintra_layout::LayoutRect{20, 0, 100, 50}));
  EXPECT_EQ(f.rect(4), (pintra_layout::LayoutRect{20, 0, 10, 10}));

  // Only the spacer changes, from 20 to 55. The stored subtree has to be shifted by 35 without
  // running the builder: the parent lands at 55 and its second leaf at 55 + 10 = 65.
  f.run(row_with(55, memo_view(7, 1, 100, 50, 2, &calls)));
  EXPECT_EQ(calls, 1) << "same second key and size: the stored subtree is reused";
  ASSERT_EQ(f.mounted.nodes.size(), 6u);
  EXPECT_EQ(f.rect(3), (pintra_layout::LayoutRect{55, 0, 100, 50}));
  EXPECT_EQ(f.rect(5), (pintra_layout::LayoutRect{65, 0, 10, 10}));
  // Both frames use first key 7, so the registry holds one entry instead of one for each frame.
  EXPECT_EQ(f.registry.entries.size(), 1u);
}

TEST(Memo, RebuiltOnWidthOrSecondKeyChange) {
  MemoFrame f;
  int calls = 0;
  f.run(row_with(0, memo_view(7, 1, 100, 50, 1, &calls)));
  // The first key stays 7 throughout. Width 100 to 101 forces the second build, second key 1 to 2
  // the third, and the last frame repeats its predecessor exactly, so the count stays at 3.
  f.run(row_with(0, memo_view(7, 1, 101, 50, 1, &calls)));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.rect(3).width, 101.0f);
  f.run(row_with(0, memo_view(7, 2, 101, 50, 1, &calls)));
  EXPECT_EQ(calls, 3);
  f.run(row_with(0, memo_view(7, 2, 101, 50, 1, &calls)));
  EXPECT_EQ(calls, 3);
}

TEST(Memo, SubtreeEndsAfterSplice) {
  MemoFrame f;
  int calls = 0;
  // root { a { memo(leaf parent with 2 leaves) }, b }
  std::vector<MoV> inner;
  inner.push_back(memo_view(1, 0, 60, 40, 2, &calls));
  std::vector<MoV> top;
  top.push_back(MoV{}.children(std::move(inner)));
  top.push_back(fixed_box(5, 5));
  f.run(MoV{}.children(std::move(top)));
  // 0 root, 1 a, 2 placeholder, 3 parent, 4 leaf, 5 leaf, 6 b
  ASSERT_EQ(f.mounted.nodes.size(), 7u);
  // Before the splice the list is root, a, placeholder, b with ends 4, 3, 3, 4. Inserting three
  // nodes at index 3 must push the ends of the placeholder and its ancestors to 6 and 7, and b
  // moves from index 3 to 6.
  const std::vector<std::size_t> ends{7, 6, 6, 6, 5, 6, 7};
  for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(f.mounted.nodes[i].subtree_end, ends[i]) << i;
  // `hot` repeats `subtree_end` node by node, so a splice has to grow and correct both lists
  // together; otherwise a walk over `hot` would skip the wrong range.
  EXPECT_EQ(f.mounted.hot.size(), 7u);
  EXPECT_EQ(f.mounted.hot[2].subtree_end, 6u);
}

TEST(Memo, SingleLeafSplicesOneNode) {
  MemoFrame f;
  MoV v = fixed_box(30, 30);
  // The builder returns a view without children, the smallest splice: one node goes in after the
  // placeholder, and both the placeholder and the root now end at 3.
  v.rare_mut().memo = MemoNode<MemoMsg>{share<MoV()>([] { return fixed_box(5, 5); }), 3, 0};
  std::vector<MoV> k;
  k.push_back(std::move(v));
  f.run(MoV{}.children(std::move(k)));
  ASSERT_EQ(f.mounted.nodes.size(), 3u);
  EXPECT_EQ(f.mounted.nodes[1].subtree_end, 3u);
  EXPECT_EQ(f.mounted.nodes[0].subtree_end, 3u);
  // Synthetic ids start at the largest 64-bit value and count down from there.
  EXPECT_EQ(f.mounted.nodes[2].layout_node, std::numeric_limits<std::uint64_t>::max());
}

TEST(Memo, TwoMemosGetDisjointIdsCountingDown) {
  MemoFrame f;
  int ca = 0, cb = 0;
  std::vector<MoV> k;
  k.push_back(memo_view(1, 0, 50, 50, 1, &ca));
  k.push_back(memo_view(2, 0, 50, 50, 2, &cb));
  f.run(MoV{}.children(std::move(k)));
  // 0 root, 1 memo A, 2-3 A's nodes, 4 memo B, 5-7 B's nodes
  ASSERT_EQ(f.mounted.nodes.size(), 8u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // A contributes two nodes and B three, so A uses the maximum and the next id down, and B
  // continues at maximum - 2 through maximum - 4. Restarting the count for B would give two nodes
  // one id and mix up their rectangles.
  EXPECT_EQ(f.mounted.nodes[2].layout_node, kMax);
  EXPECT_EQ(f.mounted.nodes[3].layout_node, kMax - 1);
  EXPECT_EQ(f.mounted.nodes[5].layout_node, kMax - 2);
  EXPECT_EQ(f.mounted.nodes[7].layout_node, kMax - 4);
  EXPECT_EQ(f.mounted.nodes[4].subtree_end, 8u);
  EXPECT_EQ(f.rect(5).x, 50.0f);
}

TEST(Memo, TwoMemosWithOneFirstKeyBothShowTheirOwnContent) {
  MemoFrame f;
  int ca = 0, cb = 0;
  // The first pass builds and the second reuses. The red channel, 0.25 against 0.75, tells the two
  // subtrees apart although keys and sizes are identical.
  for (int frame = 0; frame < 2; ++frame) {
    std::vector<MoV> k;
    k.push_back(memo_view(9, 0, 50, 50, 1, &ca, 0.25f));
    k.push_back(memo_view(9, 0, 50, 50, 1, &cb, 0.75f));
    f.run(MoV{}.children(std::move(k)));
    ASSERT_EQ(f.mounted.nodes.size(), 7u);
    EXPECT_TRUE(f.mounted.nodes[1].has_memo);
    EXPECT_EQ(f.mounted.nodes[2].fill->r, 0.25f);
    EXPECT_TRUE(f.mounted.nodes[4].has_memo);
    EXPECT_EQ(f.mounted.nodes[5].fill->r, 0.75f);
    EXPECT_EQ(f.rect(5).x, 50.0f);
  }
  // One call each after two frames shows that neither memo pushed the other's stored subtree out
  // under the shared key 9.
  EXPECT_EQ(ca, 1);
  EXPECT_EQ(cb, 1);
}

TEST(Memo, MissingKeyIsForgotten) {
  MemoFrame f;
  int calls = 0;
  f.run(row_with(0, memo_view(4, 0, 20, 20, 1, &calls)));
  EXPECT_EQ(f.registry.entries.size(), 1u);
  // A frame in which key 4 does not appear drops its entry, so when the key returns with the same
  // size and second key the builder has to run again.
  f.run(row_with(0, fixed_box(20, 20)));
  EXPECT_TRUE(f.registry.entries.empty());
  f.run(row_with(0, memo_view(4, 0, 20, 20, 1, &calls)));
  EXPECT_EQ(calls, 2);
}

// ---- layout builders ----

namespace {
// Attaches a layout builder that logs the size it is given, so `got` shows how many builders ran,
// in what order and with which sizes. `got` is held as a raw pointer and must outlive the
// expansion.
MoV with_builder(MoV v, std::vector<std::pair<float, float>>* got) {
  v.rare_mut().layout_builder = share<MoV(float, float)>([got](float w, float h) {
    got->emplace_back(w, h);
    return fixed_box(1, 1);
  });
  return v;
}
}  // namespace

TEST(LayoutBuilder, TreeWithoutBuilderIsBuiltOnce) {
  int builds = 0;
  MoV v = layout_builder::build_expanded<MemoMsg>(
      [&] {
        ++builds;
        return fixed_box(10, 10);
      },
      200, 100, typesetter());
  EXPECT_EQ(builds, 1);
  EXPECT_FALSE(layout_builder::has_layout_builder(v));
}

TEST(LayoutBuilder, BuilderGetsItsLaidOutSizeAndTreeIsBuiltTwice) {
  int builds = 0;
  std::vector<std::pair<float, float>> got;
  MoV v = layout_builder::build_expanded<MemoMsg>(
      [&] {
        ++builds;
        std::vector<MoV> k;
        k.push_back(fixed_box(30, 10));
        MoV grow;
        // Growing takes up what the fixed box leaves of the 200-wide row: 200 - 30 = 170.
        grow.style.flex_grow = 1;
        k.push_back(with_builder(std::move(grow), &got));
        return MoV{}.children(std::move(k));
      },
      200, 100, typesetter());
  // The builder's size is known only after a layout, hence a second build of the tree for the
  // expansion. The builder itself still runs once.
  EXPECT_EQ(builds, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<float, float>{170, 10}));  // the row is as tall as its 10-pixel box
  // The built view becomes the only child of the node that carried the builder, and that node no
  // longer counts as having one.
  ASSERT_EQ(v.child_views[1].child_views.size(), 1u);
  EXPECT_FALSE(layout_builder::has_layout_builder(v));
}

TEST(LayoutBuilder, ExtraBuildersReceiveZero) {
  std::vector<std::pair<float, float>> got;
  std::vector<MoV> k;
  k.push_back(with_builder(fixed_box(10, 20), &got));
  k.push_back(with_builder(fixed_box(30, 40), &got));
  k.push_back(with_builder(fixed_box(50, 60), &got));
  // One size for three builders: the first gets (1, 2) and the others fall back to zero. `index`
  // still advances past the end of `sizes`, reaching 3, so nothing may be read by it without a
  // bound check.
  std::vector<std::pair<float, float>> sizes{{1, 2}};
  std::size_t index = 0;
  layout_builder::expand_rec(MoV{}.children(std::move(k)), sizes, sizes.size(), index);
  EXPECT_EQ(index, 3u);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<float, float>{1, 2}));
  EXPECT_EQ(got[1], (std::pair<float, float>{0, 0}));
  EXPECT_EQ(got[2], (std::pair<float, float>{0, 0}));
}

TEST(LayoutBuilder, NestedBuilderIsSkippedAlikeByCollectionAndExpansion) {
  std::vector<std::pair<float, float>> got;
  auto build = [&] {
    // outer builder (40 x 40) declared with a nested builder child; then a sibling builder.
    std::vector<MoV> inner;
    // Sizes are matched to builders purely by visiting order. If collection counted this nested
    // builder while expansion skipped it, the sibling would receive the nested builder's size
    // instead of (70, 20).
    inner.push_back(with_builder(fixed_box(5, 5), &got));
    MoV outer = with_builder(fixed_box(40, 40), &got).children(std::move(inner));
    std::vector<MoV> k;
    k.push_back(std::move(outer));
    k.push_back(with_builder(fixed_box(70, 20), &got));
    return MoV{}.children(std::move(k));
  };
  layout_builder::build_expanded<MemoMsg>(build, 300, 100, typesetter());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<float, float>{40, 40}));
  EXPECT_EQ(got[1], (std::pair<float, float>{70, 20})) << "the sibling's own size, not the nested builder's";
}

TEST(LayoutBuilder, CollectGivesZeroWithoutRectangle) {
  pintra_layout::LayoutTree tree;
  std::vector<std::pair<float, float>> got;
  Mounted<MemoMsg> m = montaje::mount(tree, with_builder(fixed_box(10, 10), &got));
  pintra_layout::ComputedLayout empty;
  // No layout was computed, so the node has no rectangle. Its entry must still be present, as
  // zeros, because leaving it out would shift the sizes of later builders.
  auto sizes = layout_builder::collect_builder_constraints(m.list(), empty);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], (std::pair<float, float>{0, 0}));
}
