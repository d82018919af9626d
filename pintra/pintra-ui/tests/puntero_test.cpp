// Pointer input and the GPU rebuild on the fake shell with the scripted GPU backend: hover
// enter and leave (the leave message is the hovered view's own, even after the tree changed
// under it), clicks against a hit-only cache built between an update and the next frame,
// and a failing rebuild retried after each frame until it succeeds.
#include <gtest/gtest.h>

#include "pintra_entrada/falso.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/runtime.hpp"

namespace pe = pintra_entrada;
using namespace std::chrono_literals;

namespace {

struct PtModel {
  std::vector<std::string> log;
  bool cambiado = false;
};

struct PtApp {
  using Model = PtModel;
  using Msg = std::string;
  std::string title() const { return "puntero"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    if (msg == "cambia") m.cambiado = true;
    m.log.push_back(std::move(msg));
    return m;
  }
  // Two 100x100 hover buttons side by side; after "cambia" the first one is another view.
  pintra_compositor::View<Msg> view(const Model& m) const {
    using Vw = pintra_compositor::View<Msg>;
    auto boton = [](const std::string& n) {
      auto v = Vw{}.width(Vw::px(100)).height(Vw::px(100)).hover({1, 1, 0, 1}).on_click("click " + n)
          .on_pointer_enter("entra " + n).on_pointer_leave("sale " + n);
      v.rare_mut().focus_key = n == "C" ? 20 : 10;
      return v;
    };
    std::vector<Vw> kids;
    kids.push_back(boton(m.cambiado ? "B" : "A"));
    kids.push_back(boton("C"));
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).align_items(pintra_layout::AlignItems::FlexStart)
        .on_scroll([](float dx, float dy) -> std::optional<Msg> {
          return "scroll " + std::to_string(int(dx)) + " " + std::to_string(int(dy));
        })
        .children(std::move(kids));
  }
};

struct BancoPt {
  pintra_hal::gpu::guion::Instalado guion;
  pintra_base::ManualClock clock;
  pe::FakeShell shell{&clock};
  pe::EventLoop<pintra_ui::UserEvent<std::string>> loop{shell, clock};
  PtApp app;
  pintra_ui::Runtime<PtApp> rt{app, clock,
                               pintra_ui::Handle<std::string>::proxy(
                                   pintra_ui::EventLoopProxy<std::string>(loop.sender(), loop.waker()))};
  BancoPt() {
    shell.push_at(clock.now(), pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
    loop.run(rt);
  }
  pintra_ui::Runtime<PtApp>::State& st() {
    auto* s = rt.state();
    if (!s || !s->marco) std::abort();
    return *s;
  }
  pintra_ui::MarcoEstado& marco() {
    auto* m = st().marco.get();
    if (!m) std::abort();
    return *m;
  }
  void mover(double x, double y) { rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::CursorMoved{x, y}}); }
  void pulsar(pe::BotonRaton b = pe::BotonRaton::Left) {
    rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::MouseInput{b, true}});
    rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::MouseInput{b, false}});
  }
  void tab(bool shift = false) {
    rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::ModifiersChanged{pe::Modifiers{shift, false, false, false}}});
    for (bool down : {true, false})
      rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::KeyboardInput{
                                   pe::ShellKeyEvent{pe::ShellKey::nombrada(pe::ShellNamed::Tab), std::nullopt, down, false}}});
  }
  void frame() { rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::RedrawRequested{}}); }
  std::vector<std::string> log() { return rt.model()->log; }
};

TEST(Pointer, HoverEnterAndLeaveAcrossButtons) {
  BancoPt b;
  ASSERT_TRUE(b.marco().render_cache.has_value());
  b.mover(50, 50);
  b.frame();
  b.mover(60, 50);  // same node: nothing
  b.mover(150, 50);
  b.frame();
  b.mover(500, 500);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"entra A", "sale A", "entra C", "sale C"}));
}

TEST(Pointer, LeaveIsTheHoveredViewsMessageAfterTheTreeChanged) {
  BancoPt b;
  b.mover(50, 50);
  b.rt.deliver(b.loop, "cambia");  // the first button is now another view at the same index
  b.frame();
  b.mover(500, 500);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"entra A", "cambia", "sale A"}));
}

// A move that came while no hit cache existed leaves the tracked hover behind, while the
// next frame paints the highlight where the pointer is; moving back onto the tracked node
// must repaint, or the window keeps showing the highlight on the other node.
TEST(Pointer, MoveBackOntoTheTrackedNodeRepaintsAHighlightTheFramesMoved) {
  BancoPt b;
  b.mover(50, 50);
  b.frame();
  EXPECT_EQ(b.marco().hover_pintado, b.st().hovered);
  b.rt.deliver(b.loop, "nada");
  b.mover(150, 50);  // no cache: not tracked
  b.frame();         // painted at the pointer: C
  ASSERT_TRUE(b.marco().hover_pintado.has_value());
  EXPECT_NE(b.marco().hover_pintado, b.st().hovered);
  b.loop.forget_window(1);
  b.mover(50, 50);  // the tracked node again: no message, but a full repaint
  EXPECT_TRUE(b.loop.redraw_pending());
  EXPECT_FALSE(b.marco().render_cache.has_value());
  b.frame();
  EXPECT_EQ(b.marco().hover_pintado, b.st().hovered);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"entra A", "nada"}));
}

TEST(Pointer, ClickBetweenAnUpdateAndTheNextFrameUsesAFreshHitCache) {
  BancoPt b;
  b.rt.deliver(b.loop, "cambia");
  EXPECT_FALSE(b.marco().render_cache.has_value());
  b.mover(50, 50);  // no cache: no hover tracking
  b.pulsar();
  EXPECT_EQ(b.log(), (std::vector<std::string>{"cambia", "click B"}));
  b.frame();  // the next frame recycles the main tree, not the hit-only one
  b.mover(150, 50);
  b.pulsar();
  b.mover(500, 50);
  b.pulsar();  // nothing under the pointer
  EXPECT_EQ(b.log(), (std::vector<std::string>{"cambia", "click B", "entra C", "click C"}));
}

TEST(Pointer, WheelGoesToTheScrollChainAtOnceOrSummedAfterTheNextFrame) {
  BancoPt b;
  auto rueda = [&](bool lines, double dy) {
    b.rt.window_event(b.loop, 1, pe::WindowEvent{pe::WindowEvent::MouseWheel{lines, 0, dy}});
  };
  b.mover(500, 500);
  rueda(true, 1);  // a cache exists: delivered at once
  EXPECT_EQ(b.log(), (std::vector<std::string>{"scroll 0 -1"}));
  rueda(true, 2);  // no cache since that message: summed
  rueda(false, 40);
  EXPECT_EQ(b.log().size(), 1u);
  b.frame();
  EXPECT_EQ(b.log(), (std::vector<std::string>{"scroll 0 -1", "scroll 0 -4"}));
}

TEST(Focus, TabCyclesShiftTabGoesBackAndAPressFocuses) {
  BancoPt b;
  using F = std::optional<std::uint64_t>;
  b.tab();
  EXPECT_EQ(b.st().focused, F(10));
  b.frame();
  b.tab();
  EXPECT_EQ(b.st().focused, F(20));
  b.frame();
  b.tab();
  EXPECT_EQ(b.st().focused, F(10));  // wraps
  b.frame();
  b.tab(true);
  EXPECT_EQ(b.st().focused, F(20));
  b.frame();
  b.mover(50, 50);
  b.pulsar();
  EXPECT_EQ(b.st().focused, F(10));
  b.mover(500, 500);
  b.pulsar();  // a press elsewhere keeps the focus
  EXPECT_EQ(b.st().focused, F(10));
}

TEST(Focus, TabRightAfterAnUpdateDoesNotMoveTheFocus) {
  BancoPt b;
  b.rt.deliver(b.loop, "cambia");
  b.tab();
  EXPECT_EQ(b.st().focused, std::nullopt);
}

// The frame that finds the device lost draws nothing and rebuilds; a move read before the
// redraw that follows still changes the hover and sends its leave and enter at once.
TEST(DeviceLoss, AMoveBetweenTheRebuildAndTheNextFrameSendsItsLeaveAndEnter) {
  BancoPt b;
  b.mover(50, 50);
  b.frame();
  b.rt.deliver(b.loop, "nada");  // the render cache goes with the message
  b.marco().gpu_lost = true;
  testing::internal::CaptureStderr();
  b.frame();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(err.find("stack GPU reconstruido tras DeviceLost"), std::string::npos) << err;
  ASSERT_FALSE(b.marco().gpu_lost);
  b.mover(150, 50);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"entra A", "nada", "sale A", "entra C"}));
  b.frame();
  EXPECT_EQ(b.marco().hover_pintado, b.st().hovered);
}

TEST(DeviceLoss, AFailingRebuildIsRetriedAfterEveryFrameUntilItSucceeds) {
  BancoPt b;
  auto& m = b.marco();
  const auto antes = m.frames_completos;
  {
    std::lock_guard l(b.guion->mu);
    b.guion->adapters[0].rechazo = "sin device";
  }
  testing::internal::CaptureStderr();
  m.gpu_lost = true;
  b.rt.rebuild_gpu_after_device_loss(b.loop);
  EXPECT_TRUE(m.gpu_lost);
  b.frame();  // skips acquisition, then retries
  EXPECT_TRUE(m.gpu_lost);
  EXPECT_EQ(m.frames_completos, antes);
  {
    std::lock_guard l(b.guion->mu);
    b.guion->adapters[0].rechazo.reset();
  }
  b.frame();
  EXPECT_FALSE(m.gpu_lost);
  b.frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.frames_completos, antes + 1);
  const std::string linea = "pintra-ui: rebuild de device tras DeviceLost fall\xc3\xb3: request_device failed: sin device";
  std::size_t fallos = 0;
  for (auto p = err.find(linea); p != std::string::npos; p = err.find(linea, p + 1)) ++fallos;
  EXPECT_EQ(fallos, 2u) << err;
  EXPECT_NE(err.find("; reintento al pr\xc3\xb3ximo frame"), std::string::npos);
  EXPECT_NE(err.find("pintra-ui: stack GPU reconstruido tras DeviceLost (device+surface+renderer+compositores+0 "
                     "secundaria/s)."),
            std::string::npos);
}

}  // namespace
