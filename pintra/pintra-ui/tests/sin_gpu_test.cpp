// Windows without a GPU device, on the fake shell with the scripted backend whose windows take
// CPU frames (as MIT-SHM would): a scene with GPU passes is presented as its CPU raster at the
// first frame, with no warning and no redraw loop; a GPU frame that keeps failing is counted
// once per frame (three lines, the rebuild at the 8th) while every frame is still presented;
// a secondary window is put through the CPU path too, or its open is refused with one warning.
// With a device available, none is brought up until a frame first needs GPU passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "pintra_entrada/falso.hpp"
#include "pintra_hal/gpu_target.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/runtime.hpp"

namespace pe = pintra_entrada;
namespace guion = pintra_hal::gpu::guion;

namespace {

struct SgModel {
  std::vector<std::string> log;
};

// Blue bars under a backdrop-blurred pane and an over-layer panel: both need GPU passes.
struct SgApp {
  using Model = SgModel;
  using Msg = std::string;
  std::string title() const { return "sin gpu"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    m.log.push_back(std::move(msg));
    return m;
  }
  pintra_compositor::View<Msg> view(const Model&) const {
    using Vw = pintra_compositor::View<Msg>;
    std::vector<Vw> kids;
    kids.push_back(Vw{}.width(Vw::px(40)).height(Vw::px(40)).fill_color({0.2f, 0.4f, 0.9f, 1}));
    kids.push_back(Vw{}.absolute().inset(Vw::px(10), std::nullopt, Vw::px(10), std::nullopt).width(Vw::px(30))
                       .height(Vw::px(30)).backdrop_blur(4));
    kids.push_back(Vw{}.absolute().inset(Vw::px(60), std::nullopt, Vw::px(10), std::nullopt).width(Vw::px(20))
                       .height(Vw::px(20)).fill_color({0.9f, 0.2f, 0.2f, 1}).over());
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).fill_color({0.1f, 0.1f, 0.1f, 1}).children(std::move(kids));
  }
  pintra_compositor::View<Msg> view_window(const Model&, std::uint64_t) const {
    using Vw = pintra_compositor::View<Msg>;
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).fill_color({0.3f, 0.7f, 0.3f, 1});
  }
};

// A plain panel until the message "blur", then with a backdrop-blurred pane (a GPU pass).
struct LazyModel {
  bool blur = false;
};
struct LazyApp {
  using Model = LazyModel;
  using Msg = std::string;
  std::string title() const { return "gpu al primer uso"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    if (msg == "blur") m.blur = true;
    return m;
  }
  pintra_compositor::View<Msg> view(const Model& m) const {
    using Vw = pintra_compositor::View<Msg>;
    std::vector<Vw> kids;
    kids.push_back(Vw{}.width(Vw::px(40)).height(Vw::px(40)).fill_color({0.2f, 0.4f, 0.9f, 1}));
    if (m.blur)
      kids.push_back(Vw{}.absolute().inset(Vw::px(10), std::nullopt, Vw::px(10), std::nullopt).width(Vw::px(30))
                         .height(Vw::px(30)).backdrop_blur(4));
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).fill_color({0.1f, 0.1f, 0.1f, 1}).children(std::move(kids));
  }
  // A secondary window whose view has a GPU painter (it counts its calls).
  pintra_compositor::View<Msg> view_window(const Model&, std::uint64_t) const {
    using Vw = pintra_compositor::View<Msg>;
    auto pintor = Vw{}.width(Vw::px(10)).height(Vw::px(10));
    pintor.rare_mut().gpu_painter = pintra_compositor::share<pintra_compositor::GpuPainterFn>(
        [n = pintados](pintra_hal::GpuTarget& t, const pintra_compositor::NodeRect&, std::uint32_t, std::uint32_t) {
          ++*n;
          auto p = t.encoder.begin_render_pass({"pintor", {{t.view, pintra_hal::gpu::LoadOp::Load, {}, true}}});
        });
    std::vector<Vw> kids;
    kids.push_back(std::move(pintor));
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).fill_color({0.3f, 0.7f, 0.3f, 1}).children(std::move(kids));
  }
  std::shared_ptr<int> pintados = std::make_shared<int>(0);
};

using U = pintra_ui::UserEvent<std::string>;

struct LoopSg : pe::EventLoop<U> {
  using pe::EventLoop<U>::EventLoop;
  using pe::EventLoop<U>::take_redraws;
};

// The runtime is resumed by hand and every frame is driven by the test (a frame that asked for
// another never makes the test spin).
template <class AppT>
struct BancoDe {
  guion::Instalado guion;
  pintra_base::ManualClock clock;
  pe::FakeShell shell{&clock};
  LoopSg loop{shell, clock};
  AppT app;
  pintra_ui::Runtime<AppT> rt{app, clock,
                               pintra_ui::Handle<std::string>::proxy(
                                   pintra_ui::EventLoopProxy<std::string>(loop.sender(), loop.waker()))};
  // `con_device`: one scripted adapter (a software device); else none at all.
  explicit BancoDe(bool con_device) {
    std::lock_guard l(guion->mu);
    guion->presente_cpu = true;
    if (!con_device) guion->adapters.clear();
  }
  void resumed() {
    rt.resumed(loop);
    (void)loop.take_redraws();
  }
  pe::WindowId principal() { return estado().window; }
  pintra_ui::MarcoEstado& marco() { return *estado().marco; }
  typename pintra_ui::Runtime<AppT>::State& estado() {
    auto* s = rt.state();
    if (!s || !s->marco) std::abort();
    return *s;
  }
  void redraw(pe::WindowId id) { rt.window_event(loop, id, pe::WindowEvent{pe::WindowEvent::RedrawRequested{}}); }
  std::vector<guion::PuestaCpu> puestas(pe::WindowId id) {
    auto v = guion->puestas_cpu_copia();
    std::erase_if(v, [id](const guion::PuestaCpu& p) { return p.ventana != id; });
    return v;
  }
  bool pide_redraw(pe::WindowId id) {
    auto r = loop.take_redraws();
    return std::find(r.begin(), r.end(), id) != r.end();
  }
};

using BancoSg = BancoDe<SgApp>;

std::size_t cuenta(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::size_t colores(const std::vector<std::uint32_t>& px) { return std::set<std::uint32_t>(px.begin(), px.end()).size(); }

TEST(SinGpu, AScenesGpuPassesAreLeftOutAndItsCpuRasterIsPresentedAtOnce) {
  BancoSg b(false);
  testing::internal::CaptureStderr();
  b.resumed();
  const auto id = b.principal();
  b.redraw(id);
  EXPECT_FALSE(b.pide_redraw(id));  // nothing to retry: no redraw loop
  b.redraw(id);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(b.marco().grafico->solo_cpu());
  EXPECT_EQ(b.marco().grafico->dispositivo(), nullptr);
  EXPECT_EQ(cuenta(err, "acquire fall"), 0u) << err;
  EXPECT_EQ(cuenta(err, "pintra-ui: the GPU device did not come up"), 1u) << err;
  EXPECT_FALSE(b.marco().gpu_lost);
  EXPECT_EQ(b.marco().acquire_failures, 0u);
  const auto p = b.puestas(id);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].width, 1280u);
  EXPECT_EQ(p[0].height, 800u);
  EXPECT_TRUE(p[0].todo);
  // Background, the blue box and the red over panel: the scene itself, not a black window.
  EXPECT_GE(colores(p[1].pixels), 3u);
  EXPECT_EQ(p[1].pixels, p[0].pixels);
}

// Whether the scripted backend was asked for a window surface (which a bring-up makes).
bool hubo_bring_up(pintra_hal::gpu::guion::Guion& g) {
  for (const auto& l : g.llamadas_copia())
    if (l.starts_with("create_surface")) return true;
  return false;
}

TEST(SinGpu, NoDeviceIsBroughtUpUntilAFrameFirstNeedsGpuPasses) {
  BancoDe<LazyApp> b(true);
  b.resumed();
  const auto id = b.principal();
  for (int i = 0; i < 3; ++i) {
    b.redraw(id);
    b.rt.window_event(b.loop, id, pe::WindowEvent{pe::WindowEvent::CursorMoved{double(5 + i), 5}});
  }
  EXPECT_TRUE(b.marco().grafico->solo_cpu());
  EXPECT_EQ(b.marco().grafico->dispositivo(), nullptr);
  EXPECT_FALSE(hubo_bring_up(*b.guion.g));
  EXPECT_EQ(b.puestas(id).size(), 3u);  // every frame put through the CPU path
  // The first frame with a pass brings the device up and runs the pass on a surface frame.
  b.rt.user_event(b.loop, U{U::Message{"blur"}});
  b.redraw(id);
  EXPECT_FALSE(b.marco().grafico->solo_cpu());
  EXPECT_NE(b.marco().grafico->dispositivo(), nullptr);
  EXPECT_TRUE(hubo_bring_up(*b.guion.g));
  ASSERT_TRUE(b.marco().retained_frame.has_value());
  EXPECT_TRUE(b.marco().retained_frame->used_gpu_passes);
  EXPECT_EQ(b.puestas(id).size(), 3u);  // that frame went through the surface
  EXPECT_EQ(b.marco().acquire_failures, 0u);
}

TEST(SinGpu, ASecondaryWindowsGpuPainterIsTheFirstUseThatBringsTheDeviceUp) {
  BancoDe<LazyApp> b(true);
  b.resumed();
  b.redraw(b.principal());
  b.rt.user_event(b.loop, U{U::OpenWindow{4, "secundaria", 200, 100}});
  ASSERT_EQ(b.rt.secundarias().size(), 1u);
  const auto sec = b.rt.secundarias().at(0).window;
  (void)b.loop.take_redraws();
  EXPECT_TRUE(b.marco().grafico->solo_cpu());  // opening it asked for nothing
  // The first render goes through the CPU path without its painter, brings the device up and
  // asks for another; that one runs the painter.
  b.redraw(sec);
  EXPECT_EQ(b.puestas(sec).size(), 1u);
  EXPECT_EQ(*b.app.pintados, 0);
  EXPECT_FALSE(b.marco().grafico->solo_cpu());
  ASSERT_TRUE(b.pide_redraw(sec));
  b.redraw(sec);
  EXPECT_EQ(*b.app.pintados, 1);
  EXPECT_EQ(b.puestas(sec).size(), 1u);
  EXPECT_EQ(b.rt.secundarias().at(0).renders, 2u);
}

TEST(SinGpu, AFailingGpuFrameIsCountedOncePerFrameAndEveryFrameIsStillPresented) {
  using pintra_hal::gpu::SurfaceStatus;
  BancoSg b(true);
  b.resumed();
  const auto id = b.principal();
  {
    std::lock_guard l(b.guion->mu);
    b.guion->estados.assign(8, SurfaceStatus::Timeout);
  }
  testing::internal::CaptureStderr();
  int pedidos = 0;
  for (int i = 0; i < 7; ++i) {
    b.redraw(id);
    pedidos += b.pide_redraw(id);
    EXPECT_EQ(b.marco().acquire_failures, std::uint32_t(i + 1));
  }
  EXPECT_EQ(pedidos, 7);
  EXPECT_FALSE(b.marco().gpu_lost);
  EXPECT_EQ(b.puestas(id).size(), 7u);  // each frame showed its CPU raster
  b.redraw(id);  // the 8th: the rebuild
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cuenta(err, "pintra-ui: acquire fall\xc3\xb3 (Timeout), salteo el frame ("), 3u) << err;
  EXPECT_EQ(cuenta(err, "pintra-ui: 8 acquire fallidos seguidos (\xc3\xbaltimo: Timeout)"), 1u) << err;
  EXPECT_NE(err.find("stack GPU reconstruido"), std::string::npos) << err;
  EXPECT_EQ(b.marco().acquire_failures, 0u);
  // A frame that gets its GPU frame resets the count.
  b.redraw(id);
  EXPECT_EQ(b.marco().acquire_failures, 0u);
  EXPECT_FALSE(b.marco().gpu_lost);
}

TEST(SinGpu, ASecondaryWindowIsPutThroughTheCpuPathOrRefusedWithOneWarning) {
  BancoSg b(false);
  testing::internal::CaptureStderr();
  b.resumed();
  b.redraw(b.principal());
  b.rt.user_event(b.loop, U{U::OpenWindow{4, "secundaria", 200, 100}});
  ASSERT_EQ(b.rt.secundarias().size(), 1u);
  const auto sec = b.rt.secundarias().at(0).window;
  b.redraw(sec);
  EXPECT_EQ(b.rt.secundarias().at(0).renders, 1u);
  const auto p = b.puestas(sec);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].width, 200u);
  EXPECT_EQ(p[0].height, 100u);
  EXPECT_EQ(colores(p[0].pixels), 1u);  // the window's green fill, all of it
  EXPECT_NE(p[0].pixels[0], 0xff000000u);
  // A window that has no CPU path either is refused, with one line.
  {
    std::lock_guard l(b.guion->mu);
    b.guion->presente_cpu = false;
  }
  b.rt.user_event(b.loop, U{U::OpenWindow{5, "otra", 200, 100}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.rt.secundarias().size(), 1u);
  EXPECT_EQ(cuenta(err, "open_window: sin GPU ni MIT-SHM para la ventana: "), 1u) << err;
  for (auto w : b.shell.ventanas()) {
    if (w != b.principal() && w != sec) {
      EXPECT_TRUE(b.shell.ventana(w)->destroyed);
    }
  }
  // The main window goes on.
  b.redraw(b.principal());
  EXPECT_EQ(b.puestas(b.principal()).size(), 2u);
}

}  // namespace
