// Layout of viewer-shaped trees: full layout of a freshly built tree, and the frame after
// one text leaf changed. Counters per iteration: nodes computed, measure calls, heap
// allocations (a counting operator new in this binary).
//
// Tree: a column holding a header row and a body row (side panel + main area); the
// panels hold sections (padded columns) of list rows, each row an icon, a label, a
// growing description and a badge; every label-like leaf is a run of words measured by
// greedy wrapping.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "pintra_layout/layout_tree.hpp"

namespace {
std::atomic<std::uint64_t> g_allocs{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace pintra_layout;

namespace {

struct Words {
  float widths[6];
  int count;
};

struct ViewerTree {
  LayoutTree tree;
  NodeId root{};
  std::vector<Words> text;  // by engine slot; count 0 = not a text leaf
  std::vector<NodeId> text_leaves;
  std::size_t nodes = 0;

  void set_text(NodeId id, std::uint32_t seed, int words) {
    std::size_t slot = id & 0xFFFFFFFFu;
    if (text.size() <= slot) text.resize(slot + 1, Words{{}, 0});
    Words w{{}, words};
    for (int i = 0; i < words; ++i) w.widths[i] = 18.0f + float((seed * 2654435761u >> (i * 3)) % 50);
    text[slot] = w;
  }
  NodeId add(const LayoutStyle& s, std::span<const NodeId> kids = {}) {
    ++nodes;
    return *tree.node(s, kids);
  }
  NodeId text_leaf(std::uint32_t seed, int words, float grow = 0) {
    LayoutStyle s;
    s.flex_grow = grow;
    s.flex_shrink = 1;
    NodeId id = add(s);
    set_text(id, seed, words);
    text_leaves.push_back(id);
    return id;
  }

  void build(std::size_t target) {
    tree.clear();
    text.clear();
    text_leaves.clear();
    nodes = 0;
    LayoutStyle icon;
    icon.size = {Dimension::length(16), Dimension::length(16)};
    icon.flex_shrink = 0;
    LayoutStyle row;
    row.align_items = AlignItems::Center;
    row.gap.width = LengthPercentage::length(6);
    row.padding = {LengthPercentage::length(8), LengthPercentage::length(8), LengthPercentage::length(4),
                   LengthPercentage::length(4)};
    LayoutStyle section;
    section.flex_direction = FlexDirection::Column;
    section.padding = row.padding;
    section.gap.height = LengthPercentage::length(2);
    LayoutStyle column;
    column.flex_direction = FlexDirection::Column;
    column.overflow_y = Overflow::Scroll;
    // Rows of 5 nodes, sections of 10 rows; 2/3 of the rows go to the main area.
    std::size_t rows = target > 20 ? (target - 12) / 5 : 1;
    std::vector<NodeId> side_sections, main_sections;
    std::uint32_t seed = 1;
    for (std::size_t r = 0; r < rows; r += 10) {
      std::vector<NodeId> section_rows;
      for (std::size_t k = r; k < std::min(rows, r + 10); ++k) {
        NodeId cells[4] = {add(icon), text_leaf(seed++, 2), text_leaf(seed++, 5, 1), text_leaf(seed++, 1)};
        section_rows.push_back(add(row, cells));
      }
      NodeId sec = add(section, section_rows);
      ((r / 10) % 3 == 0 ? side_sections : main_sections).push_back(sec);
    }
    LayoutStyle side = column;
    side.size.width = Dimension::length(320);
    side.flex_shrink = 0;
    LayoutStyle main_area = column;
    main_area.flex_grow = 1;  // flex: 1 — the usual way to give a pane the rest of a row
    main_area.flex_basis = Dimension::length(0);
    main_area.min_size.width = Dimension::length(0);
    NodeId body_kids[2] = {add(side, side_sections), add(main_area, main_sections)};
    LayoutStyle body;
    body.flex_grow = 1;
    body.min_size.height = Dimension::length(0);
    NodeId header_kids[3] = {text_leaf(seed++, 4), text_leaf(seed++, 3, 1), text_leaf(seed++, 2)};
    NodeId top[2] = {add(row, header_kids), add(body, body_kids)};
    root = add(column, top);
  }

  // The same panels with every section a grid of list rows (icon, label, growing
  // description, badge as the columns 16px auto 1fr auto), its items aligned by `align`.
  void build_grid(std::size_t target, AlignItems align) {
    tree.clear();
    text.clear();
    text_leaves.clear();
    nodes = 0;
    LayoutStyle icon;
    icon.size = {Dimension::length(16), Dimension::length(16)};
    LayoutStyle grid;
    grid.display = Display::Grid;
    grid.align_items = align;
    grid.padding = {LengthPercentage::length(8), LengthPercentage::length(8), LengthPercentage::length(4),
                    LengthPercentage::length(4)};
    grid.gap = {LengthPercentage::length(6), LengthPercentage::length(2)};
    grid.grid_template_columns = {{1, {TrackSize::length(16)}}, {1, {TrackSize::auto_()}}, {1, {TrackSize::fr(1)}},
                                  {1, {TrackSize::auto_()}}};
    LayoutStyle column;
    column.flex_direction = FlexDirection::Column;
    column.overflow_y = Overflow::Scroll;
    // Rows of 4 items, sections of 10 rows; 2/3 of the sections go to the main area.
    std::size_t rows = target > 20 ? (target - 12) / 4 : 1;
    std::vector<NodeId> side_sections, main_sections;
    std::uint32_t seed = 1;
    for (std::size_t r = 0; r < rows; r += 10) {
      std::vector<NodeId> cells;
      for (std::size_t k = r; k < std::min(rows, r + 10); ++k)
        for (NodeId c : {add(icon), text_leaf(seed++, 2), text_leaf(seed++, 5), text_leaf(seed++, 1)}) cells.push_back(c);
      NodeId sec = add(grid, cells);
      ((r / 10) % 3 == 0 ? side_sections : main_sections).push_back(sec);
    }
    LayoutStyle side = column;
    side.size.width = Dimension::length(320);
    side.flex_shrink = 0;
    LayoutStyle main_area = column;
    main_area.flex_grow = 1;
    main_area.flex_basis = Dimension::length(0);
    main_area.min_size.width = Dimension::length(0);
    NodeId body_kids[2] = {add(side, side_sections), add(main_area, main_sections)};
    LayoutStyle body;
    body.flex_grow = 1;
    body.min_size.height = Dimension::length(0);
    NodeId top[1] = {add(body, body_kids)};
    root = add(column, top);
  }

  Size<float> measure(const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) const {
    std::size_t slot = id & 0xFFFFFFFFu;
    if (slot >= text.size() || text[slot].count == 0) return {k.width.value_or(0), k.height.value_or(0)};
    const Words& w = text[slot];
    float widest = 0, sum = 0;
    for (int i = 0; i < w.count; ++i) {
      widest = std::max(widest, w.widths[i]);
      sum += w.widths[i] + 4;
    }
    float width = k.width ? *k.width
                  : a.width.kind == AvailableSpace::Kind::MinContent ? widest
                  : a.width.kind == AvailableSpace::Kind::MaxContent ? sum
                                                                     : std::min(sum, std::max(widest, a.width.value));
    int lines = 1;
    float x = 0;
    for (int i = 0; i < w.count; ++i) {
      if (x > 0 && x + w.widths[i] > width) {
        ++lines;
        x = 0;
      }
      x += w.widths[i] + 4;
    }
    return {width, k.height.value_or(16.0f * float(lines))};
  }

  std::optional<ComputedLayout> frame(std::optional<ComputedLayout> reuse) {
    auto m = [this](const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) { return measure(k, a, id); };
    auto r = tree.compute_with_measure_reciclando(root, 1280, 800, m, std::move(reuse));
    if (!r) std::abort();
    return std::move(*r);
  }
};

void report(benchmark::State& state, const ViewerTree& t, std::uint64_t layouts, std::uint64_t measures,
            std::uint64_t allocs) {
  double it = double(state.iterations());
  state.counters["tree_nodes"] = double(t.nodes);
  state.counters["nodes_computed"] = double(layouts) / it;
  state.counters["measure_calls"] = double(measures) / it;
  state.counters["allocs"] = double(allocs) / it;
}

// Full layouts of the tree `build` makes anew before each (untimed), each flattened into a
// fresh map.
template <class Build>
void full_layouts(benchmark::State& state, Build build) {
  ViewerTree t;
  std::uint64_t layouts = 0, measures = 0, allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    build(t);
    t.tree.engine.reset_counters();
    std::uint64_t a0 = g_allocs.load();
    state.ResumeTiming();
    auto map = t.frame(std::nullopt);
    benchmark::DoNotOptimize(map);
    state.PauseTiming();
    allocs += g_allocs.load() - a0;
    layouts += t.tree.engine.counters().node_layouts;
    measures += t.tree.engine.counters().measure_calls;
    map.reset();
    state.ResumeTiming();
  }
  report(state, t, layouts, measures, allocs);
}

// Full layout: every node new (as after a rebuild of the tree), flattened into a fresh map.
void BM_FullLayout(benchmark::State& state) {
  full_layouts(state, [&](ViewerTree& t) { t.build(std::size_t(state.range(0))); });
}

// Full layout of the grid-shaped tree; the argument picks the items' alignment: 0 start,
// 1 center, 2 baseline (baseline-sharing groups per row).
void BM_FullLayoutGrid(benchmark::State& state) {
  const AlignItems align[] = {AlignItems::Start, AlignItems::Center, AlignItems::Baseline};
  full_layouts(state, [&](ViewerTree& t) { t.build_grid(std::size_t(state.range(0)), align[state.range(1)]); });
}

// One text leaf changes per frame; the previous frame's map is recycled.
void BM_IncrementalLeaf(benchmark::State& state) {
  ViewerTree t;
  t.build(std::size_t(state.range(0)));
  std::optional<ComputedLayout> map = t.frame(std::nullopt);
  map = t.frame(std::move(map));
  std::uint64_t layouts = 0, measures = 0, allocs = 0;
  std::uint32_t round = 0;
  NodeId leaf = t.text_leaves[t.text_leaves.size() / 2];
  t.tree.engine.reset_counters();
  for (auto _ : state) {
    std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
    t.set_text(leaf, 1000 + (round++ % 7), 5);
    (void)t.tree.engine.mark_dirty(leaf);
    map = t.frame(std::move(map));
    benchmark::DoNotOptimize(map);
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
  }
  layouts = t.tree.engine.counters().node_layouts;
  measures = t.tree.engine.counters().measure_calls;
  report(state, t, layouts, measures, allocs);
}

// The same frame without the flattening walk: the engine's share.
void BM_IncrementalLeafEngineOnly(benchmark::State& state) {
  ViewerTree t;
  t.build(std::size_t(state.range(0)));
  auto m = [&](const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) { return t.measure(k, a, id); };
  Size<AvailableSpace> avail{AvailableSpace::definite(1280), AvailableSpace::definite(800)};
  (void)t.tree.engine.compute(t.root, avail, m);
  NodeId leaf = t.text_leaves[t.text_leaves.size() / 2];
  std::uint64_t allocs = 0;
  std::uint32_t round = 0;
  t.tree.engine.reset_counters();
  for (auto _ : state) {
    std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
    t.set_text(leaf, 1000 + (round++ % 7), 5);
    (void)t.tree.engine.mark_dirty(leaf);
    (void)t.tree.engine.compute(t.root, avail, m);
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
  }
  report(state, t, t.tree.engine.counters().node_layouts, t.tree.engine.counters().measure_calls, allocs);
}

}  // namespace

BENCHMARK(BM_FullLayout)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullLayoutGrid)->ArgsProduct({{5000, 20000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncrementalLeaf)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncrementalLeafEngineOnly)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
