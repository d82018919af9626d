// Engine behaviour the corpus cannot show: ids and generations, tree errors, the measure
// callback's arguments, caches and dirty marking.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "pintra_layout/engine.hpp"

using namespace pintra_layout;

namespace pintra_layout {
// GoogleTest finds this through the argument's namespace, so it has to live beside Layout. A
// failure then shows "{50, 0, 150 x 20}" instead of raw bytes.
void PrintTo(const Layout& l, std::ostream* os) {
  *os << "{" << l.x << ", " << l.y << ", " << l.width << " x " << l.height << "}";
}
}  // namespace pintra_layout

namespace {
LayoutStyle sized(float w, float h) {
  LayoutStyle s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}
LayoutStyle grow(float g) {
  LayoutStyle s;
  s.flex_grow = g;
  return s;
}
const Size<AvailableSpace> k200x100{AvailableSpace::definite(200), AvailableSpace::definite(100)};
}  // namespace

// The fixed child takes 50 of the 200 px and the growing one the remaining 150. The second child
// has no height of its own and is stretched to the 20 px of the line.
TEST(Engine, RowWithFixedAndGrowingChild) {
  Engine e;
  auto a = *e.new_leaf(sized(50, 20));
  auto b = *e.new_leaf(grow(1));
  std::vector<NodeId> ch{a, b};
  auto root = *e.new_with_children(LayoutStyle{}, ch);
  ASSERT_TRUE(e.compute(root, k200x100));
  EXPECT_EQ(*e.layout(root), (Layout{0, 0, 200, 20}));  // automatic height: the content's
  EXPECT_EQ(*e.layout(a), (Layout{0, 0, 50, 20}));
  EXPECT_EQ(*e.layout(b), (Layout{50, 0, 150, 20}));
}

// The low 32 bits of an id name a slot and the bits above them its generation. Reusing a slot must
// change the generation, or an old id would quietly reach the new node.
TEST(Engine, StaleIdsAreRefusedNeverAliased) {
  Engine e;
  NodeId a = *e.new_leaf({});
  ASSERT_TRUE(e.remove(a));
  NodeId b = *e.new_leaf({});
  EXPECT_NE(a, b);
  EXPECT_EQ(a & 0xFFFFFFFFu, b & 0xFFFFFFFFu);  // same slot, new generation
  EXPECT_FALSE(e.contains(a));
  EXPECT_EQ(e.layout(a).error(), EngineError::StaleNode);
  EXPECT_EQ(e.set_style(a, {}).error(), EngineError::StaleNode);
  EXPECT_EQ(e.mark_dirty(a).error(), EngineError::StaleNode);
  std::set<NodeId> seen{a, b};
  for (int round = 0; round < 50; ++round) {
    // clear has to retire generations as well. If it started them afresh, the leaf made next would
    // get an id that is already in the set.
    e.clear();
    EXPECT_FALSE(e.contains(b));
    EXPECT_EQ(e.node_count(), 0u);
    b = *e.new_leaf({});
    EXPECT_TRUE(seen.insert(b).second) << "id reused after clear";
    EXPECT_EQ(b >> 63, 0u);  // the top bit is never used
  }
  // The very first id is still refused after its slot may have been reused many times.
  EXPECT_EQ(e.child_count(a).error(), EngineError::StaleNode);
  EXPECT_EQ(to_string(EngineError::StaleNode), "stale node id");
}

TEST(Engine, TreeErrorsChangeNothing) {
  Engine e;
  NodeId c = *e.new_leaf({});
  std::vector<NodeId> one{c};
  NodeId p = *e.new_with_children({}, one);
  // c already belongs to p, so creation fails; the count of 2 on the next line shows that no
  // half-made node is left behind.
  EXPECT_EQ(e.new_with_children({}, one).error(), EngineError::ChildHasParent);
  EXPECT_EQ(e.node_count(), 2u);
  EXPECT_EQ(e.child_at(p, 1).error(), EngineError::ChildOutOfBounds);
  EXPECT_EQ(*e.child_at(p, 0), c);
  // Two dereferences: the outer one for the call's success, the inner one for the optional parent,
  // which is empty for a node without one.
  EXPECT_EQ(**e.parent(c), p);
  // p is already the parent of c, so making it a child of c would close a loop that a recursive
  // walk could never leave.
  std::vector<NodeId> cycle{p};
  EXPECT_EQ(e.set_children(c, cycle).error(), EngineError::CycleOrSelf);
  std::vector<NodeId> dup{c, c};
  NodeId q = *e.new_leaf({});
  EXPECT_EQ(e.set_children(q, dup).error(), EngineError::ChildHasParent);
  // set_children releases the old children.
  std::vector<NodeId> none;
  ASSERT_TRUE(e.set_children(p, none));
  EXPECT_FALSE(e.parent(c)->has_value());
  // q can take c only because p released it just before. From here on p is refused in turn, as the
  // next parent check shows.
  ASSERT_TRUE(e.add_child(q, c));
  EXPECT_EQ(*e.child_count(q), 1u);
  EXPECT_EQ(e.add_child(p, c).error(), EngineError::ChildHasParent);
}

// The callback works in content-box terms: padding is taken off before the call and added back to
// the result.
TEST(Engine, MeasureSeesContentBoxKnownSizeAndAvailableSpace) {
  Engine e;
  LayoutStyle leaf = grow(0);
  leaf.padding = {LengthPercentage::length(5), LengthPercentage::length(5), LengthPercentage::length(2),
                  LengthPercentage::length(2)};
  leaf.size.width = Dimension::length(100);
  NodeId l = *e.new_leaf(leaf);
  std::vector<NodeId> ch{l};
  LayoutStyle col;
  col.flex_direction = FlexDirection::Column;
  col.align_items = AlignItems::FlexStart;
  NodeId root = *e.new_with_children(col, ch);
  std::vector<std::pair<KnownDimensions, Size<AvailableSpace>>> calls;
  auto measure = [&](const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) {
    // Only the leaf is measured; the root has children and is sized from them.
    EXPECT_EQ(id, l);
    calls.push_back({k, a});
    return Size<float>{k.width.value_or(7), 30};
  };
  ASSERT_TRUE(e.compute(root, k200x100, measure));
  // Without this check the loop below would pass when measure was never called.
  ASSERT_FALSE(calls.empty());
  for (const auto& [k, a] : calls) {
    EXPECT_EQ(k.width, std::optional<float>(90));  // 100 minus horizontal padding
    EXPECT_FALSE(k.height);
    EXPECT_EQ(a.width, AvailableSpace::definite(90));
  }
  // The width stays at the styled 100. The height is the measured 30 plus 2 above and 2 below,
  // which makes 34.
  EXPECT_EQ(*e.layout(l), (Layout{0, 0, 100, 34}));
  // Without a measure function a leaf has no content.
  ASSERT_TRUE(e.mark_dirty(l));
  ASSERT_TRUE(e.compute(root, k200x100));
  EXPECT_EQ(e.layout(l)->height, 4);
}

// Baseline alignment from the measure callback's baselines: a leaf's reported baseline
// counts from its content box (padding added), a leaf without one is aligned by its
// border-box bottom, and a leaf of known size is still measured for its baseline, with
// its height left absent.
TEST(EngineBaseline, RowAlignsMeasuredAndSynthesisedBaselines) {
  Engine e;
  LayoutStyle padded;
  padded.padding.top = LengthPercentage::length(6);
  NodeId a = *e.new_leaf(padded);     // 40 x 20 content, baseline 15: 21 from its top
  NodeId b = *e.new_leaf({});         // 40 x 32, baseline 26
  NodeId c = *e.new_leaf(sized(30, 20));  // no baseline: 20
  NodeId d = *e.new_leaf(sized(30, 40));  // known size, baseline 30
  LayoutStyle row;
  row.align_items = AlignItems::Baseline;
  std::vector<NodeId> ch{a, b, c, d};
  NodeId root = *e.new_with_children(row, ch);
  std::vector<KnownDimensions> d_calls;
  auto measure = [&](const KnownDimensions& k, const Size<AvailableSpace>&, NodeId id) -> Measured {
    if (id == a) return {{40, 20}, 15.0f};
    if (id == b) return {{40, 32}, 26.0f};
    if (id == d) {
      d_calls.push_back(k);
      // The height of 99 is a decoy: the styled height of 40 must win, and only the baseline of
      // this answer is used.
      return {{30, 99}, 30.0f};
    }
    // A plain size converts to a Measured without a baseline, so c falls back to its bottom edge
    // at 20.
    return Size<float>{k.width.value_or(0), k.height.value_or(0)};
  };
  ASSERT_TRUE(e.compute(root, k200x100, measure));
  // The largest distance from top to baseline is 30, from d, and each item moves down by what it
  // lacks: a by 30 - 21 = 9, b by 30 - 26 = 4, c by 30 - 20 = 10 and d by 0. The height of a is
  // its 20 px of content plus 6 of padding.
  EXPECT_EQ(*e.layout(a), (Layout{0, 9, 40, 26}));
  EXPECT_EQ(*e.layout(b), (Layout{40, 4, 40, 32}));
  EXPECT_EQ(*e.layout(c), (Layout{80, 10, 30, 20}));
  EXPECT_EQ(*e.layout(d), (Layout{110, 0, 30, 40}));
  EXPECT_EQ(e.layout(root)->height, 40);  // 30 above the shared baseline, 10 below (d)
  EXPECT_EQ(*e.first_baseline(root), std::optional<float>(30));
  bool baseline_call = false;  // with its known width, for the baseline
  for (const auto& k : d_calls) {
    // With both dimensions known there would be no size left to ask for, so a baseline request
    // leaves the height open.
    EXPECT_FALSE(k.width && k.height) << "measure got both dimensions";
    baseline_call = baseline_call || k.width == std::optional<float>(30);
  }
  EXPECT_TRUE(baseline_call);
  // Answered from the caches, baselines included: no measuring, the same placement.
  e.reset_counters();
  ASSERT_TRUE(e.compute(root, k200x100, measure));
  EXPECT_EQ(e.counters().measure_calls, 0u);
  EXPECT_EQ(*e.layout(a), (Layout{0, 9, 40, 26}));
  EXPECT_EQ(*e.first_baseline(root), std::optional<float>(30));
}

// What a container exports as its first baseline, by the kind of container.
TEST(EngineBaseline, ContainerFirstBaseline) {
  auto text = [](const KnownDimensions&, const Size<AvailableSpace>&, NodeId) -> Measured {
    return {{40, 20}, 16.0f};
  };
  LayoutStyle pad_top;
  pad_top.padding.top = LengthPercentage::length(5);
  struct Case {
    const char* name;
    // Built anew for each case, so changes to one container's style cannot reach another.
    std::function<LayoutStyle()> container;
    bool first_is_text;
    std::optional<float> expected;
  };
  // Starts from the shared 5 px top padding and applies the case's change. The captures are
  // copies, so the stored function does not depend on this scope. The padding makes a baseline
  // counted from the content box differ from one counted from the container's top.
  auto with = [&](auto f) { return std::function<LayoutStyle()>([=] { LayoutStyle s = pad_top; f(s); return s; }); };
  const std::vector<Case> cases{
      // A flex row without a baseline group: its first item's baseline (a text's, or a
      // box's bottom edge).
      {"row first text", with([](LayoutStyle&) {}), true, 5 + 16.0f},
      {"row first box", with([](LayoutStyle&) {}), false, 5 + 10.0f},
      {"column first text", with([](LayoutStyle& s) { s.flex_direction = FlexDirection::Column; }), true, 5 + 16.0f},
      // A block: its first child that has a baseline; an empty box has none.
      {"block skips a box", with([](LayoutStyle& s) { s.display = Display::Block; }), false, 5 + 10 + 16.0f},
      {"grid first item", with([](LayoutStyle& s) { s.display = Display::Grid; }), false, 5 + 10.0f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Engine e;
    NodeId box = *e.new_leaf(sized(30, 10));
    NodeId txt = *e.new_leaf({});
    std::vector<NodeId> ch = k.first_is_text ? std::vector<NodeId>{txt, box} : std::vector<NodeId>{box, txt};
    NodeId root = *e.new_with_children(k.container(), ch);
    auto measure = [&](const KnownDimensions& kd, const Size<AvailableSpace>& av, NodeId id) -> Measured {
      if (id == txt) return text(kd, av, id);
      // The box reports no baseline, so where it comes first in a row or grid its bottom edge is
      // used: 5 + 10 = 15.
      return Size<float>{0, 0};
    };
    ASSERT_TRUE(e.compute(root, k200x100, measure));
    EXPECT_EQ(*e.first_baseline(root), k.expected);
  }
  // A container without in-flow items has no baseline.
  Engine e;
  LayoutStyle abs = sized(10, 10);
  // Absolute positioning takes the child out of flow, so it cannot supply a baseline although it
  // has a size. The call still succeeds and returns an empty optional.
  abs.position = Position::Absolute;
  NodeId only_abs = *e.new_leaf(abs);
  std::vector<NodeId> ch{only_abs};
  NodeId root = *e.new_with_children(LayoutStyle{}, ch);
  ASSERT_TRUE(e.compute(root, k200x100, text));
  EXPECT_EQ(*e.first_baseline(root), std::nullopt);
}

// A viewer-like tree: rows of text leaves inside columns.
struct TextTree {
  Engine e;
  NodeId root{};
  std::vector<NodeId> leaves, rows;
  // Ids in the order of the measure calls. It keeps growing over several computes, so a test that
  // looks at one compute clears it first.
  std::vector<NodeId> measured;
  // Makes five rows of four cells, so leaves[row * 4 + cell] finds a cell: leaves[13] is row 3,
  // cell 1. The creation order is fixed, which gives two fresh trees the same ids and so the same
  // text widths.
  TextTree() {
    LayoutStyle col;
    col.flex_direction = FlexDirection::Column;
    LayoutStyle row;
    row.gap.width = LengthPercentage::length(4);
    for (int r = 0; r < 5; ++r) {
      std::vector<NodeId> cells;
      for (int c = 0; c < 4; ++c) {
        LayoutStyle leaf;
        // Only the last cell of a row grows, so it takes all the free space until a test changes
        // another cell.
        leaf.flex_grow = c == 3 ? 1.0f : 0.0f;
        cells.push_back(*e.new_leaf(leaf));
        leaves.push_back(cells.back());
      }
      rows.push_back(*e.new_with_children(row, cells));
    }
    root = *e.new_with_children(col, rows);
  }
  void compute(float width = 400) {
    auto m = [&](const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) {
      measured.push_back(id);
      // The low byte of the id varies the width between leaves while keeping it repeatable, so a
      // layout mixed up between cells would show.
      float w = 40 + float(id & 0xFF);
      // A width already decided by the engine wins over the natural one; otherwise the text is
      // limited to a definite available width.
      if (k.width) w = *k.width;
      else if (a.width.is_definite()) w = std::min(w, a.width.value);
      return Size<float>{w, 16};
    };
    // A fatal assertion leaves only this helper, so the calling test goes on after a failure here.
    ASSERT_TRUE(e.compute(root, {AvailableSpace::definite(width), AvailableSpace::definite(600)}, m));
  }
};

TEST(EngineCache, UnchangedTreeIsAnsweredFromCaches) {
  TextTree t;
  t.compute();
  Layout before = *t.e.layout(t.leaves[7]);
  // The first compute did real work, so both the engine's counters and the tree's own list are
  // emptied before the repeat is judged.
  t.e.reset_counters();
  t.measured.clear();
  t.compute();
  EXPECT_EQ(t.e.counters().node_layouts, 0u);
  EXPECT_EQ(t.e.counters().measure_calls, 0u);
  EXPECT_TRUE(t.measured.empty());
  EXPECT_EQ(*t.e.layout(t.leaves[7]), before);
}

TEST(EngineCache, DirtyLeafRecomputesOnlyItsAncestors) {
  TextTree t;
  t.compute();
  t.e.reset_counters();
  t.measured.clear();
  NodeId leaf = t.leaves[6];  // row 1, cell 2
  ASSERT_TRUE(t.e.mark_dirty(leaf));
  // Dirtiness travels from the leaf through its row to the root. The neighbouring row stays clean
  // and can be answered from its cache.
  EXPECT_TRUE(*t.e.dirty(t.rows[1]));
  EXPECT_TRUE(*t.e.dirty(t.root));
  EXPECT_FALSE(*t.e.dirty(t.rows[0]));
  t.compute();
  for (NodeId m : t.measured) EXPECT_EQ(m, leaf) << "a clean leaf was measured again";
  // The loop above also passes on an empty list, so this proves that the dirty leaf was measured.
  EXPECT_FALSE(t.measured.empty());
  std::set<NodeId> path{leaf, t.rows[1], t.root};
  for (NodeId n : t.leaves) {
    // Runs are counted from reset_counters on, so zero means the second compute did not lay this
    // node out again.
    if (!path.count(n)) { EXPECT_EQ(*t.e.layout_runs(n), 0u); }
  }
  for (NodeId n : t.rows) {
    if (!path.count(n)) { EXPECT_EQ(*t.e.layout_runs(n), 0u); }
  }
  for (NodeId n : path) EXPECT_GT(*t.e.layout_runs(n), 0u);
  // compute must clear the marks too, or later passes would repeat the work.
  EXPECT_FALSE(*t.e.dirty(t.root));
}

TEST(EngineCache, StyleChangeDirtiesOnlyWhenDifferent) {
  TextTree t;
  t.compute();
  LayoutStyle same = t.e.style(t.leaves[0])->get();
  // Setting an equal style is accepted but leaves the caches valid.
  ASSERT_TRUE(t.e.set_style(t.leaves[0], same));
  EXPECT_FALSE(*t.e.dirty(t.root));
  same.flex_grow = 2;
  ASSERT_TRUE(t.e.set_style(t.leaves[0], same));
  EXPECT_TRUE(*t.e.dirty(t.rows[0]));
  EXPECT_TRUE(*t.e.dirty(t.root));
  t.compute();
  // Leaf 0 and leaf 3 now share the row's free space 2:1.
  float w0 = t.e.unrounded_layout(t.leaves[0])->width, w3 = t.e.unrounded_layout(t.leaves[3])->width;
  // The natural width the measure callback gives this leaf, before free space is shared out.
  float base0 = 40 + float(t.leaves[0] & 0xFF);
  // Each side compares growth beyond the natural width: 90 px of free space would split into 60
  // and 30. Unrounded widths are used because whole pixels would disturb the ratio by more than
  // the tolerance.
  EXPECT_NEAR(w0 - base0, 2 * (w3 - 40 - float(t.leaves[3] & 0xFF)), 0.01);
}

TEST(EngineCache, NewAvailableWidthRecomputesAndMatchesFreshEngine) {
  TextTree t;
  t.compute(400);
  // Nothing is marked dirty between the two widths, so the cache itself must notice that a result
  // for 400 does not answer a request for 300.
  t.compute(300);
  TextTree fresh;
  fresh.compute(300);
  for (std::size_t i = 0; i < t.leaves.size(); ++i)
    EXPECT_EQ(*t.e.unrounded_layout(t.leaves[i]), *fresh.e.unrounded_layout(fresh.leaves[i]));
}

TEST(Engine, RoundingKeepsEdgesTogether) {
  Engine e;
  std::vector<NodeId> kids;
  for (int i = 0; i < 3; ++i) kids.push_back(*e.new_leaf(sized(33.3f, 10)));
  NodeId root = *e.new_with_children({}, kids);
  ASSERT_TRUE(e.compute(root, k200x100));
  // The edges at 33.3, 66.6 and 99.9 round to 33, 67 and 100. The widths are their differences,
  // 33, 34 and 33, so neighbours touch without a gap.
  EXPECT_EQ(*e.layout(kids[0]), (Layout{0, 0, 33, 10}));
  EXPECT_EQ(*e.layout(kids[1]), (Layout{33, 0, 34, 10}));
  EXPECT_EQ(*e.layout(kids[2]), (Layout{67, 0, 33, 10}));
  // Switching rounding off takes effect without another compute, since the unrounded values are
  // kept beside the rounded ones.
  e.set_rounding(false);
  EXPECT_FLOAT_EQ(e.layout(kids[1])->x, 33.3f);
}

// Rounding depends on absolute edges, so a moved node can need new whole pixels even if its own
// size is unchanged. The first tree reaches the style by an update after a full compute.
TEST(EngineCache, IncrementalRoundingMatchesAFreshEngine) {
  TextTree t;
  t.compute();
  LayoutStyle odd;
  odd.size.width = Dimension::length(57.3f);
  odd.margin.left = Dimension::length(0.4f);
  ASSERT_TRUE(t.e.set_style(t.leaves[5], odd));  // shifts the rest of row 1
  t.compute();
  TextTree f;
  // The second tree has the style before its first compute, so no earlier rounded value can
  // influence it.
  ASSERT_TRUE(f.e.set_style(f.leaves[5], odd));
  f.compute();
  for (std::size_t i = 0; i < t.leaves.size(); ++i) EXPECT_EQ(*t.e.layout(t.leaves[i]), *f.e.layout(f.leaves[i]));
  for (std::size_t i = 0; i < t.rows.size(); ++i) EXPECT_EQ(*t.e.layout(t.rows[i]), *f.e.layout(f.rows[i]));
}
