// Mounting, hit testing and the repaint cache on viewer-shaped trees, with allocation
// counts (a counting operator new in this binary).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "pintra_compositor/cache.hpp"
#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/memo.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"

namespace {
// Times mounting, hit testing, cached painting and memo splicing on synthetic trees, and reports
// allocations per iteration for some of them. The replaced operator new feeds one process-wide
// counter, and a benchmark reads it before and after the section it cares about and keeps the
// difference. Trees come from a shared row builder or a local column of memo placeholders, and
// warm-up frames or a first paint run before the loop, so the measurements describe steady frames.
// Where building the input must not count, the benchmark reports its own time per iteration.
std::atomic<std::uint64_t> g_allocs{0};
}

// Replacing this form also counts array new and the default nothrow forms, because the standard
// versions of those call it. Over-aligned allocations go through a separate overload and are not
// counted.
void* operator new(std::size_t n) {
  // Relaxed order is enough: only the total matters, and no other data is published through the
  // counter.
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation here, so a zero size asks
  // for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace pintra_compositor;
using pintra_layout::Dimension;
enum class BMsg { Click };
using BV = View<BMsg>;

// Built on the first call and then shared by all benchmarks in the process, so its set-up cost
// falls on the first caller.
pintra_text::Typesetter& typesetter() {
  static pintra_text::Typesetter ts = pintra_text::Typesetter::embedded_only();
  return ts;
}

BV sized(float w, float h) {
  BV v;
  v.style.size = {Dimension::length(w), Dimension::length(h)};
  return v;
}

// A list of rows of 10 nodes each (row, icon, label text, 4 badges, a button with its text,
// a spacer): `nodes` nodes in all, plus the root. `boundaries` marks every row as a
// repaint boundary. `variant` changes the shape (one extra badge in the first row).
BV viewer(int nodes, bool boundaries, bool variant = false) {
  std::vector<BV> rows;
  // Integer division drops a remainder: 1000 gives 100 rows and 1001 nodes with the root, and 1005
  // gives the same tree.
  const int n_rows = nodes / 10;
  rows.reserve(n_rows);
  for (int r = 0; r < n_rows; ++r) {
    std::vector<BV> k;
    // Nine is the most a row holds directly: icon, label, five badges in the variant, button and
    // spacer. The button's text is a child of the button, not of the row.
    k.reserve(9);
    BV icon = sized(16, 16);
    icon.fill = Color{0.3f, 0.4f, 0.8f, 1};
    icon.radius = 3;
    k.push_back(std::move(icon));
    k.push_back(BV{}.text("Cambio " + std::to_string(r), 12, Color{0.1f, 0.1f, 0.1f, 1}));
    // Only row 0 differs in the variant, so the whole tree gains exactly one node.
    for (int b = 0; b < (variant && r == 0 ? 5 : 4); ++b) {
      BV badge = sized(8, 8).border(1, Color{0.5f, 0.5f, 0.5f, 1});
      badge.fill = Color{0.9f, 0.8f, 0.2f, 1};
      k.push_back(std::move(badge));
    }
    // The vector is filled in a lambda because an initializer list would copy its views, while
    // push_back of a temporary moves them.
    BV button = BV{}.children([] {
      std::vector<BV> t;
      t.push_back(BV{}.text("Abrir", 11, Color{1, 1, 1, 1}));
      return t;
    }());
    button.fill = Color{0.2f, 0.5f, 0.3f, 1};
    button.hover_fill = Color{0.25f, 0.6f, 0.35f, 1};
    button.click_msg = BMsg::Click;
    k.push_back(std::move(button));
    k.push_back(sized(4, 4));
    BV row = BV{}.children(std::move(k));
    row.style.size.height = Dimension::length(24);
    row.fill = Color{0.97f, 0.97f, 0.98f, 1};
    // Keys run from 1 to the row count, so each row has its own and none is 0.
    if (boundaries) row.rare_mut().repaint_boundary = static_cast<std::uint64_t>(r + 1);
    rows.push_back(std::move(row));
  }
  BV root = BV{}.children(std::move(rows));
  root.style.flex_direction = pintra_layout::FlexDirection::Column;
  return root;
}

// ---- mount_incremental_reciclando ----------------------------------------------------------

void mount_bench(benchmark::State& state, bool same_shape) {
  // The tree, the retained layout and the mounted list live across iterations, because each run
  // consumes the previous frame's results and stores the new ones for the next.
  const int nodes = static_cast<int>(state.range(0));
  pintra_layout::LayoutTree tree;
  std::optional<render::retenido::RetainedLayout> retained;
  std::optional<Mounted<BMsg>> mounted;
  auto run = [&](BV v) {
    auto [m, r, rec] = render::retenido::mount_incremental_reciclando(tree, std::move(v), std::move(retained),
                                                                       std::move(mounted));
    retained = std::move(r);
    mounted = std::move(m);
    return rec;
  };
  // The first run has nothing to recycle and the second starts from a complete previous frame, so
  // the timed loop never sees the cold case.
  run(viewer(nodes, false));
  run(viewer(nodes, false));
  std::uint64_t allocs = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    // With same_shape the variant flag stays false. Otherwise it alternates, starting with true,
    // so each timed frame differs in shape from the one before, including the plain warm-up frame.
    BV v = viewer(nodes, false, !same_shape && flip);
    // The view is built before the counter and the clock are read, so neither figure includes its
    // construction.
    const std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    const bool rec = run(std::move(v));
    const auto t1 = std::chrono::steady_clock::now();
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Guards the meaning of the numbers: equal shapes must report recycling and changed shapes
    // must not, or the run is marked as an error.
    if (rec != same_shape) state.SkipWithError("unexpected recycling");
  }
  state.counters["allocs"] = double(allocs) / double(state.iterations());
  state.counters["nodes"] = double(mounted->nodes.size());
}
void BM_MountSameShape(benchmark::State& s) { mount_bench(s, true); }
void BM_MountNewShape(benchmark::State& s) { mount_bench(s, false); }
// Manual time makes the library report the values given to SetIterationTime, which leaves the view
// build out.
BENCHMARK(BM_MountSameShape)->Arg(1000)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MountNewShape)->Arg(1000)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- hit test per pointer move -------------------------------------------------------------

struct Laid {
  pintra_layout::LayoutTree tree;
  Mounted<BMsg> mounted;
  pintra_layout::ComputedLayout layout;
  // The order matters: mounting fills the tree and yields the root and the text measures that the
  // layout call needs.
  Laid(BV v, float w, float h) {
    mounted = render::montaje::mount(tree, std::move(v));
    render::medicion::TextMeasurer m{typesetter(), mounted.text_measures};
    layout = *tree.compute_with_measure_reciclando(mounted.root, w, h, m, std::nullopt);
  }
};

void BM_HitTestPointerMove(benchmark::State& state) {
  Laid l(viewer(static_cast<int>(state.range(0)), false), 1280, 100000);
  const NodeList list = l.mounted.list();
  render::hit::HitIndex index;  // built once per frame, after layout
  index.build(list, l.layout);
  std::uint64_t allocs = 0;
  float y = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    // Sweeps down the list and wraps just past 40000. The 2000 rows of 24 for 20000 nodes span
    // 48000, so the pointer stays within the list's height.
    y = y > 40000 ? 0 : y + 7.5f;
    const std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
    auto h = state.range(1) ? render::hit::hit_test_pred(index, 180, y, render::hit::Pred::Hover)
                            : render::hit::hit_test_pred(list, l.layout, 180, y, render::hit::Pred::Hover);
    auto c = state.range(1) ? render::hit::hit_test_cursor(index, 180, y)
                            : render::hit::hit_test_cursor(list, l.layout, 180, y);
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
    found += h.has_value() + c;
    benchmark::DoNotOptimize(h);
  }
  state.counters["allocs"] = double(allocs) / double(state.iterations());
  state.counters["nodes"] = double(list.size());
  // An iteration makes two queries, hover and cursor, so the reported time covers the pair.
  state.counters["walks"] = 2;
  benchmark::DoNotOptimize(found);
}
// Second argument: 0 walks the list with layout look-ups, 1 walks the per-frame index.
BENCHMARK(BM_HitTestPointerMove)->Args({20000, 0})->Args({20000, 1})->Unit(benchmark::kMicrosecond);

void BM_HitIndexBuild(benchmark::State& state) {
  Laid l(viewer(static_cast<int>(state.range(0)), false), 1280, 100000);
  render::hit::HitIndex index;
  for (auto _ : state) {
    // The same index object is rebuilt each time, and the call to list() is part of the measured
    // work.
    index.build(l.mounted.list(), l.layout);
    benchmark::DoNotOptimize(index.entries().data());
  }
}
BENCHMARK(BM_HitIndexBuild)->Arg(20000)->Unit(benchmark::kMicrosecond);

// ---- paint_cached --------------------------------------------------------------------------

void BM_PaintCached(benchmark::State& state) {
  const int hit_percent = static_cast<int>(state.range(0));
  Laid l(viewer(1000, true), 1280, 3000);
  const NodeList list = l.mounted.list();
  render::cache::RepaintCache cache;
  pintra_raster::Scene scene;
  // Fills the cache before the counters are sampled, so the first paint's misses stay out of the
  // hit share.
  render::cache::paint_cached(scene, list, l.layout, typesetter(), std::nullopt, std::nullopt, cache);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < l.mounted.nodes.size(); ++i)
    if (l.mounted.nodes[i].repaint_boundary) roots.push_back(i);
  // Multiplying before dividing keeps the fraction: 100 boundaries at 50 percent give 100 * 50 /
  // 100 = 50 changed rows, whereas 50 / 100 on its own would be 0.
  const std::size_t changed = roots.size() * static_cast<std::size_t>(100 - hit_percent) / 100;
  bool flip = false;
  const std::uint64_t h0 = cache.hits, m0 = cache.misses;
  for (auto _ : state) {
    // The first timed frame uses the colour the rows were not built with, and later ones
    // alternate. A cache entry keeps a single hash, so going back to an earlier colour is still a
    // change.
    flip = !flip;
    for (std::size_t k = 0; k < changed; ++k)
      l.mounted.nodes[roots[k]].fill = flip ? Color{0.9f, 0.9f, 1, 1} : Color{0.97f, 0.97f, 0.98f, 1};
    // Without the reset, each frame would add to the previous one's drawing commands.
    scene.reset();
    render::cache::paint_cached(scene, list, l.layout, typesetter(), std::nullopt, std::nullopt, cache);
    benchmark::DoNotOptimize(scene.encoding().draw_tags.size());
  }
  const double frames = double(state.iterations());
  // Uses differences from the samples taken before the loop. With 50 of 100 boundaries changed, 50
  // hits and 50 misses per frame give 0.5.
  state.counters["hit_share"] = double(cache.hits - h0) / (double(cache.hits - h0 + cache.misses - m0));
  state.counters["boundaries"] = double(roots.size());
  (void)frames;
}
BENCHMARK(BM_PaintCached)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

// Memo splice in a steady frame: `memos` placeholders (100 x 24) in a column, each memo a
// row of 6 nodes reused from the registry (builder not called). Timed: taking the builders
// and the splice; the view build, mount and layout of each frame are outside the time.
void BM_MemoSplice(benchmark::State& state) {
  const int memos = static_cast<int>(state.range(0));
  auto build = [memos] {
    std::vector<BV> k;
    k.reserve(memos);
    for (int i = 0; i < memos; ++i) {
      BV p = sized(100, 24);
      // The loop index tells the memos apart, and both numbers repeat in every frame, which is
      // what lets the registry reuse the rows.
      p.rare_mut().memo = MemoNode<BMsg>{share<BV()>([] {
                                           std::vector<BV> cells;
                                           for (int c = 0; c < 5; ++c) cells.push_back(sized(18, 18));
                                           return BV{}.children(std::move(cells));
                                         }),
                                         static_cast<std::uint64_t>(i), 1};
      k.push_back(std::move(p));
    }
    BV root = BV{}.children(std::move(k));
    root.style.flex_direction = pintra_layout::FlexDirection::Column;
    return root;
  };
  pintra_layout::LayoutTree tree;
  std::optional<render::retenido::RetainedLayout> retained;
  std::optional<Mounted<BMsg>> mounted;
  std::optional<pintra_layout::ComputedLayout> layout;
  auto registry = render::memo::MemoRegistry<BMsg>::default_();
  std::vector<render::memo::MemoBuilder<BMsg>> builders;
  // One frame: take the builders, mount and lay out, splice. Returns the timed part.
  auto frame = [&](std::uint64_t& allocs) {
    BV v = build();
    // The vector outlives the frame, so the previous frame's builders must go before new ones are
    // collected.
    builders.clear();
    std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
    auto t0 = std::chrono::steady_clock::now();
    // Has to run before the view is moved into the mount call below.
    render::memo::take_memo_builders(v, builders);
    std::chrono::steady_clock::duration timed = std::chrono::steady_clock::now() - t0;
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
    auto [m, r, rec] = render::retenido::mount_incremental_reciclando(tree, std::move(v), std::move(retained),
                                                                       std::move(mounted));
    (void)rec;
    retained = std::move(r);
    mounted = std::move(m);
    render::medicion::TextMeasurer measure{typesetter(), mounted->text_measures};
    // The previous layout is handed back for recycling and replaced by the new one, which the
    // splice then works on.
    layout = *tree.compute_with_measure_reciclando(mounted->root, 800, 100000, measure, std::move(layout));
    a0 = g_allocs.load(std::memory_order_relaxed);
    t0 = std::chrono::steady_clock::now();
    render::memo::splice_memos(*mounted, *layout, builders, builders.size(), registry, typesetter());
    // Adds the second timed part to the first, leaving out the mount and layout between them.
    timed += std::chrono::steady_clock::now() - t0;
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
    return timed;
  };
  std::uint64_t allocs = 0;
  // Two untimed frames let the registry build its rows and reach the steady state. Their
  // allocations are then discarded by setting the total back to zero.
  frame(allocs);
  frame(allocs);
  allocs = 0;
  const std::uint64_t builds0 = registry.builds;
  for (auto _ : state) state.SetIterationTime(std::chrono::duration<double>(frame(allocs)).count());
  state.counters["allocs"] = double(allocs) / double(state.iterations());
  state.counters["nodes"] = double(mounted->nodes.size());
  // A total for the whole timed run, not a value per iteration. It stays 0 while every memo is
  // reused.
  state.counters["builds"] = double(registry.builds - builds0);
}
BENCHMARK(BM_MemoSplice)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
