// Cost of building one open side panel (12 teeth, drawer, badges) per frame.
#include <benchmark/benchmark.h>

#include "pintra_widget_rag_sidebar/vista.hpp"

namespace {
using namespace pintra_widget_rag_sidebar;
using V = pintra_compositor::View<int>;

// State, theme, mapper and glyph builder are made once, outside the timed loop. The spec is
// rebuilt in every iteration because the view call consumes it by move, so filling the teeth is
// part of the measured time.
void BM_RagSidebarView(benchmark::State& state) {
  auto glifo = std::make_shared<const std::function<V(float, Color)>>([](float s, Color c) { return V().width(V::px(s)).fill_color(c); });
  auto mapper = std::make_shared<const std::function<int(RagSidebarMsg)>>([](RagSidebarMsg e) { return int(e.v.index()); });
  RagSidebarState st;
  st.fijo = true;
  st.abierto = 3;
  st.ultimo = 3;
  st.ancho = 264;
  RailTheme t;
  for (auto _ : state) {
    RagPanelSpec<int> s;
    s.drawer = V();
    s.mapper = mapper;
    for (std::uint64_t i = 0; i < 12; ++i) {
      auto d = RagTooth<int>::create(i, "diente", glifo);
      // Teeth 0, 3, 6 and 9 get a badge, four of the twelve.
      if (i % 3 == 0) d.badge = pintra_widget_dock_rail::RailBadge{pintra_widget_dock_rail::RailBadge::Count{0, 12}};
      s.teeth.push_back(std::move(d));
    }
    // Keeps the compiler from discarding the unused view.
    benchmark::DoNotOptimize(rag_sidebar_view<int>(st, std::move(s), 0, t));
  }
}
BENCHMARK(BM_RagSidebarView);
}  // namespace
BENCHMARK_MAIN();
