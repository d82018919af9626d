// Pointer input on the fake shell and the scripted GPU backend, over a grid of 500 hover
// buttons (each with a click, a drag payload and a ripple): a move inside one button with
// the hit cache in place, a move that changes the hovered button (leave, enter, cursor),
// a press and release that starts a ripple (so the click is looked up in a temporary tree),
// a selection drag over a line of selectable text, and a message with the full frame after it. Steps that need a full frame before
// them run a fixed number of iterations (the frames are not timed).
#include <benchmark/benchmark.h>

#include "../tests/banco_runtime.hpp"

namespace pc = pintra_compositor;

namespace {

using Msg = int;
using Vw = pc::View<Msg>;

struct BApp {
  using Model = int;
  using Msg = int;
  std::string title() const { return "bench"; }
  Model init(pintra_ui::Handle<Msg>&) const { return 0; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const { return m + msg; }
  Vw view(const Model&) const {
    std::vector<Vw> hijos;
    auto t = Vw{}.width(Vw::px(1200)).height(Vw::px(40)).text_aligned("una l\xc3\xadnea de texto seleccionable", 20,
                                                                     pc::Color{1, 1, 1, 1}, 0);
    t.rare_mut().selectable = 1;
    hijos.push_back(std::move(t));
    for (int i = 0; i < 500; ++i) {
      auto b = Vw{}.width(Vw::px(40)).height(Vw::px(40)).fill_color(pc::Color{0.2f, 0.3f, 0.4f, 1})
                   .hover(pc::Color{0.9f, 0.8f, 0.3f, 1}).on_click(1).on_pointer_enter(0).on_pointer_leave(0)
                   .drag_payload(std::uint64_t(i));
      b.rare_mut().ripple = pc::RippleSpec{pc::Color{1, 1, 1, 0.3f}, std::uint64_t(i), std::chrono::milliseconds(300)};
      hijos.push_back(std::move(b));
    }
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).wrap().gap(8, 8).align_content(pintra_layout::AlignContent::FlexStart)
        .children(std::move(hijos));
  }
};

struct Banco : pintra_ui::prueba::BancoRuntime<BApp> {
  Banco() : BancoRuntime(BApp{}) {}
  void boton(bool down) { down ? pulsar() : soltar(); }
};

// Buttons of the first grid row start below the text line (y 48..88), every 48 px.
void BM_MoveInsideAButton(benchmark::State& st) {
  Banco b;
  b.mover(20, 60);
  b.frame();
  double x = 20;
  for (auto _ : st) {
    x = x == 20 ? 21 : 20;
    b.mover(x, 60);
  }
}
BENCHMARK(BM_MoveInsideAButton);

void BM_MoveToAnotherButton(benchmark::State& st) {
  Banco b;
  double x = 20;
  for (auto _ : st) {
    st.PauseTiming();
    b.frame();  // the hit cache of a full frame, as between two moves of a real pointer
    st.ResumeTiming();
    x = x == 20 ? 68 : 20;
    b.mover(x, 60);
  }
}
BENCHMARK(BM_MoveToAnotherButton)->Iterations(300);

void BM_PressAndReleaseWithRipple(benchmark::State& st) {
  Banco b;
  b.mover(20, 60);
  for (auto _ : st) {
    st.PauseTiming();
    b.frame();
    b.clock.advance(std::chrono::seconds(1));
    st.ResumeTiming();
    b.boton(true);
    b.boton(false);
  }
}
BENCHMARK(BM_PressAndReleaseWithRipple)->Iterations(300);

void BM_SelectionDragStep(benchmark::State& st) {
  Banco b;
  b.mover(2, 20);
  b.boton(true);
  double x = 200;
  for (auto _ : st) {
    st.PauseTiming();
    b.frame();
    st.ResumeTiming();
    x = x == 200 ? 300 : 200;
    b.mover(x, 20);
  }
}
BENCHMARK(BM_SelectionDragStep)->Iterations(300);

// A delivered message and the full frame that follows it (view, mount, layout, paint, raster
// and present on the scripted backend).
void BM_MessageAndFullFrame(benchmark::State& st) {
  Banco b;
  b.mover(20, 60);
  b.frame();
  for (auto _ : st) {
    b.rt.deliver(b.loop, 1);
    b.frame();
  }
}
BENCHMARK(BM_MessageAndFullFrame)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
