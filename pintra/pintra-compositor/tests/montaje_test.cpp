// Mounting: pre-order list and subtree ends, text measures, and recycling of layout nodes
// across frames with the engine's counters showing what was recomputed and measured.

#include <gtest/gtest.h>

#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_text/typesetter.hpp"

using namespace pintra_compositor;
using namespace pintra_compositor::render;
using pintra_layout::Dimension;
using pintra_layout::LengthPercentage;

namespace {
enum class MMsg { A };
using MV = View<MMsg>;
const Color kInk{0, 0, 0, 1};

MV sized(float w, float h) {
  MV v;
  v.style.size = {Dimension::length(w), Dimension::length(h)};
  return v;
}

// A column: a header text, a row of two boxes, a footer text.
struct Shape {
  // Each field changes a different input: `header` what is measured, `header_color` paint alone,
  // `padding` the row's box, `extra_children` the shape of the tree, and `spans` whether the
  // header can be compared with the previous frame at all.
  std::string header = "Cabecera";
  Color header_color = kInk;
  float padding = 0;
  int extra_children = 0;
  bool spans = false;
};

MV build(const Shape& s) {
  MV header = MV{}.text(s.header, 14, s.header_color);
  // The mere presence of the span list makes the header rich text, which has no measure signature.
  if (s.spans) header.text_spec->spans = std::vector<pintra_text::TextSpan>{pintra_text::TextSpan{}};
  std::vector<MV> row_children;
  row_children.push_back(sized(40, 20));
  row_children.push_back(sized(40, 20));
  for (int i = 0; i < s.extra_children; ++i) row_children.push_back(sized(10, 10));
  MV row = MV{}.children(std::move(row_children));
  row.style.padding = {LengthPercentage::length(s.padding), LengthPercentage::length(s.padding),
                       LengthPercentage::length(s.padding), LengthPercentage::length(s.padding)};
  std::vector<MV> kids;
  kids.push_back(std::move(header));
  kids.push_back(std::move(row));
  // The footer is the same for every `Shape`, so the tests can use it as a node that should stay
  // untouched. In the mounted list it comes last, after root, header, row and the row's boxes.
  kids.push_back(MV{}.text("Pie", 12, kInk));
  MV root = MV{}.children(std::move(kids));
  root.style.flex_direction = pintra_layout::FlexDirection::Column;
  return root;
}

// Carries the tree, the retained layout and the mounted list from one frame to the next, which
// recycling depends on. A new `Frame` has neither of the last two, so its first run mounts afresh.
struct Frame {
  pintra_layout::LayoutTree tree;
  pintra_text::Typesetter ts = pintra_text::Typesetter::embedded_only();
  std::optional<retenido::RetainedLayout> retained;
  std::optional<Mounted<MMsg>> mounted;
  bool recycled = false;

  // Mounts, lays out at 300 x 200 and returns the engine's counters for this frame.
  pintra_layout::EngineCounters run(MV view) {
    // The previous frame's state is moved in and replaced by what comes back, so both assignments
    // below are needed before another run.
    auto [m, r, rec] = retenido::mount_incremental_reciclando(tree, std::move(view), std::move(retained),
                                                               std::move(mounted));
    recycled = rec;
    retained = std::move(r);
    mounted = std::move(m);
    // Resetting right before the layout keeps earlier frames out of the counts, both the totals
    // returned here and the per-node `layout_runs` read by the tests.
    tree.engine.reset_counters();
    // Built from the new frame's text measures, so `mounted` must already have been replaced.
    medicion::TextMeasurer measure{ts, mounted->text_measures};
    auto out = tree.compute_with_measure_reciclando(mounted->root, 300, 200, measure, std::nullopt);
    EXPECT_TRUE(out.has_value());
    // A failed layout is reported as a test failure and leaves the previous frame's rectangles in
    // `layout`.
    if (out) layout = std::move(*out);
    return tree.engine.counters();
  }
  pintra_layout::ComputedLayout layout;
};
}  // namespace

TEST(Montaje, PreOrderWithSubtreeEnds) {
  pintra_layout::LayoutTree tree;
  Mounted<MMsg> m = montaje::mount(tree, build({}));
  ASSERT_EQ(m.nodes.size(), 6u);
  // root, header, row, box, box, footer
  const std::size_t ends[] = {6, 2, 5, 4, 5, 6};
  // An end is one past the last descendant: the row at 2 holds boxes 3 and 4 and so ends at 5,
  // while a leaf ends right after itself.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(m.nodes[i].subtree_end, ends[i]) << i;
  EXPECT_EQ(m.root, m.nodes[0].layout_node);
  // Just the two texts are registered for measuring; the plain boxes get their size from their
  // style.
  EXPECT_EQ(m.text_measures.size(), 2u);
  ASSERT_TRUE(m.text_measures.contains(m.nodes[1].layout_node));
  EXPECT_EQ(m.text_measures.at(m.nodes[1].layout_node).content, "Cabecera");
  EXPECT_EQ(tree.engine.node_count(), 6u);
  EXPECT_EQ(*tree.engine.child_count(m.nodes[2].layout_node), 2u);
}

TEST(Montaje, RareFieldsAndHandlersMoveIntoTheNode) {
  pintra_layout::LayoutTree tree;
  MV v = MV{}.border(2, kInk).cursor(3).on_right_click(MMsg::A);
  v.rare_mut().intrinsic_size = std::array<float, 2>{7, 9};
  Mounted<MMsg> m = montaje::mount(tree, std::move(v));
  ASSERT_EQ(m.nodes.size(), 1u);
  EXPECT_EQ(m.nodes[0].cursor, 3);
  ASSERT_TRUE(m.nodes[0].border);
  // Equality, not a bit test: no other handler bit may be set.
  EXPECT_EQ(m.nodes[0].handlers, hbit::kRightClick);
  // Intrinsic sizes are kept beside the nodes, keyed by layout id, and keep the width, height
  // order of the view's array.
  EXPECT_EQ(m.intrinsic_sizes.at(m.root)[1], 9.0f);
  Mounted<MMsg> plain = montaje::mount(tree, MV{});
  // A view that sets no cursor mounts with 19, so that value has to be read as the default.
  EXPECT_EQ(plain.nodes[0].cursor, 19);
  EXPECT_EQ(plain.nodes[0].handlers, 0u);
}

TEST(Montaje, MemoMountsAsLeafPlaceholder) {
  pintra_layout::LayoutTree tree;
  MV memo = MV{}.children([] {
    std::vector<MV> k;
    k.push_back(MV{});
    k.push_back(MV{});
    return k;
  }());
  // The builder may be null here because mounting merely records the key. The two children
  // declared on the view are ignored.
  memo.rare_mut().memo = MemoNode<MMsg>{nullptr, 77, 5};
  std::vector<MV> kids;
  kids.push_back(std::move(memo));
  kids.push_back(MV{});
  MV root = MV{}.children(std::move(kids));
  std::vector<std::uint32_t> counts;
  retenido::view_child_counts(root, counts);
  // The counts are taken in pre-order from the view alone: two for the root, then zero for the
  // memo in spite of its two children. They have to agree with what mounting produces, which is
  // the three nodes checked below.
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 0, 0}));
  Mounted<MMsg> m = montaje::mount(tree, std::move(root));
  ASSERT_EQ(m.nodes.size(), 3u);
  EXPECT_TRUE(m.nodes[1].has_memo);
  EXPECT_EQ(m.nodes[1].memo_key, 77u);
  EXPECT_EQ(m.nodes[1].subtree_end, 2u);
}

TEST(Montaje, CodedRunsGetNoMeasureAndSignatureZero) {
  pintra_layout::LayoutTree tree;
  MV v = MV{}.text("ab", 12, kInk);
  v.text_spec->runs = std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, Color>>{{{0, 1}, kInk}};
  Mounted<MMsg> m = montaje::mount(tree, std::move(v));
  EXPECT_TRUE(m.text_measures.empty());
  // Zero is a real signature meaning that nothing is measured, and it can be compared between
  // frames. A missing signature, as for the spans below, means that no comparison is possible. An
  // empty span list is enough to cause that.
  EXPECT_EQ(retenido::measure_sig_of(m.nodes[0]), std::optional<std::uint64_t>(0));
  MV spans = MV{}.text("ab", 12, kInk);
  spans.text_spec->spans = std::vector<pintra_text::TextSpan>{};
  Mounted<MMsg> s = montaje::mount(tree, std::move(spans));
  EXPECT_EQ(retenido::measure_sig_of(s.nodes[0]), std::nullopt);
}

TEST(Montaje, SignatureIgnoresColourButNotSizeInputs) {
  // Mounts one text after `edit` has changed its spec, so each signature differs from `base` by a
  // single field.
  auto sig = [](auto edit) {
    pintra_layout::LayoutTree tree;
    MV v = MV{}.text("hola", 12, kInk);
    edit(*v.text_spec);
    return retenido::measure_sig_of(montaje::mount(tree, std::move(v)).nodes[0]);
  };
  const auto base = sig([](TextSpec&) {});
  // A zero base would mean that the text is not measured, and the comparisons below would prove
  // nothing.
  ASSERT_TRUE(base && *base != 0);
  // Colour and underline do not affect the measured size, so they must leave the signature alone
  // or a recolour would cause a new measurement. The fields after them can change the size and
  // must alter it.
  EXPECT_EQ(sig([](TextSpec& t) { t.color = {1, 0, 0, 1}; }), base);
  EXPECT_EQ(sig([](TextSpec& t) { t.underline = true; }), base);
  EXPECT_NE(sig([](TextSpec& t) { t.content = "hola!"; }), base);
  EXPECT_NE(sig([](TextSpec& t) { t.size = 13; }), base);
  EXPECT_NE(sig([](TextSpec& t) { t.family = "Inter"; }), base);
  EXPECT_NE(sig([](TextSpec& t) { t.max_lines = 1; }), base);
  EXPECT_NE(sig([](TextSpec& t) { t.features = "\"tnum\""; }), base);
}

// The frame table: what each change recycles, marks, recomputes and measures.
TEST(Retenido, FrameTable) {
  // Every step is compared with the frame run just before it, so the order of the cases matters.
  Frame f;
  auto c0 = f.run(build({}));
  EXPECT_FALSE(f.recycled);
  EXPECT_EQ(c0.node_layouts > 0, true);
  EXPECT_GT(c0.measure_calls, 0u);
  const auto ids = f.retained->node_ids;

  // Same frame again: recycled, nothing recomputed or measured.
  auto c1 = f.run(build({}));
  EXPECT_TRUE(f.recycled);
  // Equal ids show that the layout nodes themselves were kept, not replaced by equivalent ones.
  EXPECT_EQ(f.retained->node_ids, ids);
  EXPECT_EQ(c1.node_layouts, 0u);
  EXPECT_EQ(c1.measure_calls, 0u);

  // Colour only: nothing marked.
  Shape colour;
  colour.header_color = {1, 0, 0, 1};
  auto c2 = f.run(build(colour));
  EXPECT_TRUE(f.recycled);
  EXPECT_EQ(c2.node_layouts, 0u);
  EXPECT_EQ(c2.measure_calls, 0u);

  // Content change: the header is measured again and its ancestors recomputed.
  Shape content;
  // Against the previous frame the header also goes back from red to `kInk`, which plays no part
  // because colour is outside the signature.
  content.header = "Otra cabecera";
  auto c3 = f.run(build(content));
  EXPECT_TRUE(f.recycled);
  EXPECT_GT(c3.measure_calls, 0u);
  // `layout_runs` tells where the work went: the header was laid out again, while the first box of
  // the row, whose inputs are unchanged, was not.
  EXPECT_EQ(*f.tree.engine.layout_runs(f.mounted->nodes[1].layout_node) > 0, true);
  EXPECT_EQ(*f.tree.engine.layout_runs(f.mounted->nodes[3].layout_node), 0u);

  // Padding of the row: the row and its ancestors are recomputed, the texts not measured.
  Shape pad = content;
  pad.padding = 4;
  auto c4 = f.run(build(pad));
  EXPECT_TRUE(f.recycled);
  EXPECT_EQ(c4.measure_calls, 0u);
  EXPECT_GT(*f.tree.engine.layout_runs(f.mounted->nodes[2].layout_node), 0u);
  EXPECT_GT(*f.tree.engine.layout_runs(f.mounted->nodes[0].layout_node), 0u);
  EXPECT_EQ(*f.tree.engine.layout_runs(f.mounted->nodes[5].layout_node), 0u);
  auto row = f.layout.get(f.mounted->nodes[3].layout_node);
  ASSERT_TRUE(row);
  // Node 3 is the first box inside the row, so its x of 4 is the row's left padding.
  EXPECT_EQ(row->x, 4.0f);

  // An added child remounts afresh.
  Shape added = pad;
  added.extra_children = 1;
  f.run(build(added));
  EXPECT_FALSE(f.recycled);
  EXPECT_EQ(f.mounted->nodes.size(), 7u);
  // Seven nodes, not 6 + 7 = 13: a fresh mount also clears the old frame's nodes out of the
  // engine.
  EXPECT_EQ(f.tree.engine.node_count(), 7u);
}

TEST(Retenido, RichSpansAreDirtyEveryRecycledFrame) {
  Frame f;
  Shape s;
  s.spans = true;
  f.run(build(s));
  // The two frames are identical, yet the header is measured again: without a signature there is
  // no way to tell that its spans are unchanged.
  auto c = f.run(build(s));
  EXPECT_TRUE(f.recycled);
  EXPECT_GT(c.measure_calls, 0u);
  EXPECT_GT(*f.tree.engine.layout_runs(f.mounted->nodes[1].layout_node), 0u);
}

TEST(Retenido, SameShapeKeepsTextMeasuresExact) {
  Frame f;
  f.run(build({}));
  // The id stays usable in the later frames because recycling keeps the layout nodes.
  const auto header_id = f.mounted->nodes[1].layout_node;
  EXPECT_EQ(f.mounted->text_measures.at(header_id).content, "Cabecera");
  Shape longer;
  longer.header = "Una cabecera mucho más larga que antes";
  f.run(build(longer));
  EXPECT_TRUE(f.recycled);
  EXPECT_EQ(f.mounted->text_measures.at(header_id).content, longer.header);
  // The header loses its text on a same-shape frame: its measure goes.
  MV root = build({});
  // Dropping the text leaves the child counts as they were, so the frame is still recycled. The
  // stale measure has to be erased, or the engine would go on sizing the node by the old text; the
  // footer's is the one left.
  root.child_views[0].text_spec.reset();
  f.run(std::move(root));
  EXPECT_TRUE(f.recycled);
  EXPECT_FALSE(f.mounted->text_measures.contains(header_id));
  EXPECT_EQ(f.mounted->text_measures.size(), 1u);
}

// The text measure hands the engine each text's first baseline: in a baseline-aligned row
// texts of different sizes, one of them padded, end up with their baselines on one line.
TEST(Medicion, TextBaselinesAlignInABaselineRow) {
  Frame f;
  std::vector<MV> kids;
  kids.push_back(MV{}.text("Pequeño", 11, kInk));
  kids.push_back(MV{}.text("Grande", 30, kInk));
  kids.push_back(MV{}.text("Medio", 17, kInk));
  kids.back().style.padding.top = LengthPercentage::length(9);
  MV row = MV{}.children(std::move(kids));
  row.style.align_items = pintra_layout::AlignItems::Baseline;
  f.run(std::move(row));
  std::vector<float> baselines;
  for (std::size_t i = 1; i < 4; ++i) {
    const auto id = f.mounted->nodes[i].layout_node;
    const auto& m = f.mounted->text_measures.at(id);
    // Measured again without width or height limits to learn how far the first baseline lies below
    // the top of each text.
    auto measured = pintra_text::measure_text_node(f.ts, m, {}, pintra_text::AvailableSpace::max_content(),
                                                   pintra_text::AvailableSpace::max_content());
    ASSERT_TRUE(measured.first_baseline);
    EXPECT_GT(*measured.first_baseline, 0.0f);
    // Pixel rounding could move each text by a fraction of a pixel, far above the 1e-3 tolerance
    // below, hence the unrounded positions.
    const auto u = *f.tree.engine.unrounded_layout(id);
    // The measured baseline starts at the content, not at the node's edge, so the third text's top
    // padding of 9 has to be added.
    baselines.push_back(u.y + (i == 3 ? 9.0f : 0.0f) + *measured.first_baseline);
  }
  EXPECT_NEAR(baselines[0], baselines[1], 1e-3);
  EXPECT_NEAR(baselines[2], baselines[1], 1e-3);
  // The large text sets the line: it sits at the top, the small one lower.
  EXPECT_EQ(f.tree.engine.unrounded_layout(f.mounted->nodes[2].layout_node)->y, 0.0f);
  EXPECT_GT(f.tree.engine.unrounded_layout(f.mounted->nodes[1].layout_node)->y, 5.0f);
  // The row itself has no padding, so the baseline it reports is the shared one unchanged.
  EXPECT_EQ(*f.tree.engine.first_baseline(f.mounted->root), std::optional<float>(baselines[1]));
}

TEST(Medicion, LayerReportGroupsBySizeMostFrequentFirst) {
  medicion::InformeCapas inf;
  EXPECT_EQ(inf.reportar(2, 0, 0, 200, 0), std::nullopt);
  EXPECT_EQ(inf.reportar(1, 1, 1, 40, 300), std::nullopt);
  EXPECT_EQ(inf.reportar(3, 2, 1, 200, 999), std::nullopt);  // not more than 999 ms yet
  // 1000 ms after the first call passes the 999 ms limit. The call that triggers the report is
  // counted in it, which makes 40n×2. The depth shown is the largest of its group: 3 from the
  // depths 2 and 3. Both groups have two entries, so the line also fixes their order on a tie.
  auto line = inf.reportar(1, 0, 0, 40, 1000);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "pintra-capas · en 1s por árbol: 200n×2 img 2/1 prof 3 | 40n×2 img 1/1 prof 1 · pico histórico 3");
  // The new window starts at 1000, so 2001 is 1001 ms later and reports again. The groups were
  // emptied in between, while the all-time peak of 3 is kept.
  auto next = inf.reportar(0, 0, 0, 7, 2001);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "pintra-capas · en 1s por árbol: 7n×1 img 0/0 prof 0 · pico histórico 3");
}
