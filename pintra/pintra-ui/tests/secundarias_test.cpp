// Secondary windows on the fake shell with the scripted GPU backend: opening by key (a second
// open only brings it forward), closing, clicks on the press, a drag whose drop is delivered
// before its end, failed acquisitions counted like the main window's (never a redraw loop),
// and a GPU rebuild that never draws a secondary window with objects of the lost device.
#include <gtest/gtest.h>

#include <algorithm>

#include "pintra_entrada/falso.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/runtime.hpp"

namespace pe = pintra_entrada;

namespace {

struct ScModel {
  std::vector<std::string> log;
};

struct ScApp {
  using Model = ScModel;
  using Msg = std::string;
  std::shared_ptr<std::vector<std::uint64_t>> keys = std::make_shared<std::vector<std::uint64_t>>();
  std::string title() const { return "principal"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    m.log.push_back(std::move(msg));
    return m;
  }
  pintra_compositor::View<Msg> view(const Model&) const {
    using Vw = pintra_compositor::View<Msg>;
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100));
  }
  // A row of three 50x50 views: a button, a draggable with payload 5, a drop target.
  pintra_compositor::View<Msg> view_window(const Model&, std::uint64_t key) const {
    using Vw = pintra_compositor::View<Msg>;
    keys->push_back(key);
    auto cuadro = [] { return Vw{}.width(Vw::px(50)).height(Vw::px(50)); };
    std::vector<Vw> kids;
    kids.push_back(cuadro().on_click("click " + std::to_string(key)));
    kids.push_back(cuadro().drag_payload(5).draggable([](std::uint8_t fase, float dx, float) -> std::optional<Msg> {
      return fase == 0 ? "mueve " + std::to_string(int(dx)) : std::string("fin");
    }));
    kids.push_back(cuadro().on_drop([](std::uint64_t p) -> std::optional<Msg> { return "suelta " + std::to_string(p); }));
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).align_items(pintra_layout::AlignItems::FlexStart)
        .children(std::move(kids));
  }
};

using U = pintra_ui::UserEvent<std::string>;

// The loop with its pending redraws visible to the test.
struct LoopSc : pe::EventLoop<U> {
  using pe::EventLoop<U>::EventLoop;
  using pe::EventLoop<U>::take_redraws;
};

struct BancoSc {
  pintra_hal::gpu::guion::Instalado guion;
  pintra_base::ManualClock clock;
  pe::FakeShell shell{&clock};
  LoopSc loop{shell, clock};
  ScApp app;
  pintra_ui::Runtime<ScApp> rt{app, clock,
                               pintra_ui::Handle<std::string>::proxy(
                                   pintra_ui::EventLoopProxy<std::string>(loop.sender(), loop.waker()))};
  BancoSc() {
    shell.push_at(clock.now(), pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
    loop.run(rt);
  }
  pintra_ui::MarcoEstado& marco() {
    auto* s = rt.state();
    if (!s || !s->marco) std::abort();
    return *s->marco;
  }
  bool abierta(pe::WindowId id) const {
    const auto* v = shell.ventana(id);
    return v && !v->destroyed;
  }
  std::vector<std::string> log() { return rt.model()->log; }
  pe::WindowId abrir(std::uint64_t key) {
    rt.user_event(loop, U{U::OpenWindow{key, "secundaria", 200, 100}});
    const auto i = rt.secundarias().indice_de_clave(key);
    if (!i) return 0;
    return rt.secundarias().at(*i).window;
  }
  void ev(pe::WindowId id, pe::WindowEvent e) { rt.window_event(loop, id, std::move(e)); }
  void redraw(pe::WindowId id) { ev(id, pe::WindowEvent{pe::WindowEvent::RedrawRequested{}}); }
  void mover(pe::WindowId id, double x, double y) { ev(id, pe::WindowEvent{pe::WindowEvent::CursorMoved{x, y}}); }
  void boton(pe::WindowId id, bool down) {
    ev(id, pe::WindowEvent{pe::WindowEvent::MouseInput{pe::BotonRaton::Left, down}});
  }
  void answers(std::initializer_list<pintra_hal::gpu::SurfaceStatus> s) {
    std::lock_guard l(guion->mu);
    guion->estados.insert(guion->estados.end(), s);
  }
  bool pide_redraw(pe::WindowId id) {
    auto r = loop.take_redraws();
    return std::find(r.begin(), r.end(), id) != r.end();
  }
};

std::size_t cuenta(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Secondary, OpenRendersByKeyASecondOpenOnlyBringsItForwardAndCloseDestroys) {
  BancoSc b;
  const auto id = b.abrir(7);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(b.abierta(id));
  EXPECT_TRUE(b.pide_redraw(id));
  b.redraw(id);
  auto& s = b.rt.secundarias().at(0);
  EXPECT_EQ(s.renders, 1u);
  EXPECT_TRUE(s.cache.has_value());
  EXPECT_EQ(*b.app.keys, (std::vector<std::uint64_t>{7})) << b.app.keys->size();
  const auto n = b.shell.ventanas().size();
  EXPECT_EQ(b.abrir(7), id);
  EXPECT_EQ(b.shell.ventanas().size(), n);
  b.rt.user_event(b.loop, U{U::CloseWindow{7}});
  EXPECT_EQ(b.rt.secundarias().size(), 0u);
  EXPECT_FALSE(b.abierta(id));
  b.rt.user_event(b.loop, U{U::CloseWindow{7}});  // no such window: nothing
}

TEST(Secondary, AClickFiresOnThePressAndTheDropComesBeforeTheDragEnd) {
  BancoSc b;
  const auto id = b.abrir(3);
  b.redraw(id);
  b.mover(id, 25, 25);
  b.boton(id, true);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"click 3"}));
  b.boton(id, false);
  b.mover(id, 75, 25);
  b.boton(id, true);
  b.mover(id, 100, 25);
  b.mover(id, 125, 25);
  b.boton(id, false);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"click 3", "mueve 25", "mueve 25", "suelta 5", "fin"}));
  EXPECT_GE(b.rt.secundarias().at(0).renders, 5u);
  EXPECT_FALSE(b.marco().render_cache.has_value());  // every message invalidates the main render
}

// A press that reaches a window with no render cache (its first render still to come, or the
// cache dropped by a GPU rebuild while its redraw waits behind the input of the same pass)
// hits the window's view as it is now, as the main window's press does; so do the release
// and a drag that follows it.
TEST(Secondary, APressWithoutARenderCacheStillHitsTheWindowsView) {
  struct Caso {
    const char* nombre;
    bool render_antes;  // drawn once, then the cache is dropped by a rebuild
  };
  for (const Caso& caso : {Caso{"antes del primer render", false}, Caso{"tras un rebuild", true}}) {
    SCOPED_TRACE(caso.nombre);
    BancoSc b;
    const auto id = b.abrir(4);
    if (caso.render_antes) {
      b.redraw(id);
      testing::internal::CaptureStderr();
      b.rt.rebuild_gpu_after_device_loss(b.loop);
      (void)testing::internal::GetCapturedStderr();
    }
    const auto renders = b.rt.secundarias().at(0).renders;
    ASSERT_FALSE(b.rt.secundarias().at(0).cache.has_value());
    b.mover(id, 25, 25);
    b.boton(id, true);
    b.boton(id, false);
    b.mover(id, 75, 25);
    b.boton(id, true);
    b.mover(id, 125, 25);
    b.boton(id, false);
    EXPECT_EQ(b.log(), (std::vector<std::string>{"click 4", "mueve 50", "suelta 5", "fin"}));
    EXPECT_GT(b.rt.secundarias().at(0).renders, renders);
  }
}

TEST(Secondary, FailedAcquisitionsAreCountedLikeTheMainWindowsAndTheEighthRebuilds) {
  using pintra_hal::gpu::SurfaceStatus;
  BancoSc b;
  const auto id = b.abrir(1);
  b.loop.take_redraws();
  b.answers({SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout,
             SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout});
  testing::internal::CaptureStderr();
  int pedidos = 0;
  for (int i = 0; i < 7; ++i) {
    b.redraw(id);
    pedidos += b.pide_redraw(id);
  }
  EXPECT_EQ(pedidos, 7);
  EXPECT_FALSE(b.marco().gpu_lost);
  b.redraw(id);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cuenta(err, "pintra-ui: acquire fall\xc3\xb3 (Timeout), salteo el frame ("), 3u) << err;
  EXPECT_NE(err.find("pintra-ui: 8 acquire fallidos seguidos (\xc3\xbaltimo: Timeout)"), std::string::npos);
  // The 8th asks for no redraw of its own: the main window's frame runs the rebuild instead.
  auto r = b.loop.take_redraws();
  EXPECT_EQ(std::count(r.begin(), r.end(), id), 0);
  EXPECT_EQ(std::count(r.begin(), r.end(), b.rt.state()->window), 1);
  EXPECT_TRUE(b.marco().gpu_lost);
  EXPECT_EQ(b.rt.secundarias().at(0).acquire_failures, 0u);
  EXPECT_EQ(b.rt.secundarias().at(0).renders, 0u);
}

TEST(Secondary, ARebuildNeverDrawsWithTheLostDevicesSurfaceAndStillCountsTheWindow) {
  BancoSc b;
  const auto id = b.abrir(1);
  b.redraw(id);
  ASSERT_EQ(b.rt.secundarias().at(0).renders, 1u);
  // The main surface is made again; the secondary's cannot be, this time.
  {
    std::lock_guard l(b.guion->mu);
    b.guion->superficies = {std::nullopt, std::string("sin surface")};
    b.guion->llamadas.clear();
  }
  testing::internal::CaptureStderr();
  b.marco().gpu_lost = true;
  // While the device is marked lost a secondary redraw draws nothing.
  b.redraw(id);
  EXPECT_EQ(b.rt.secundarias().at(0).renders, 1u);
  b.rt.rebuild_gpu_after_device_loss(b.loop);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("pintra-ui: no se pudo rehacer la surface de una ventana secundaria tras DeviceLost: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(device+surface+renderer+compositores+1 secundaria/s)."), std::string::npos) << err;
  auto& s = b.rt.secundarias().at(0);
  EXPECT_FALSE(s.surface.has_value());  // the old one was released, never kept
  EXPECT_FALSE(s.cache.has_value());
  EXPECT_FALSE(b.marco().etapas.pases.scratch.has_value());
  const auto llamadas = b.guion->llamadas_copia();
  const auto rel = std::find(llamadas.begin(), llamadas.end(), "surface_release");
  const auto dev = std::find_if(llamadas.begin(), llamadas.end(),
                                [](const std::string& l) { return l.rfind("request_device", 0) == 0; });
  ASSERT_NE(rel, llamadas.end());
  EXPECT_LT(rel, dev);  // released before the new device exists
  // Its next render makes a surface on the new device and draws.
  {
    std::lock_guard l(b.guion->mu);
    b.guion->llamadas.clear();
  }
  b.redraw(id);
  EXPECT_EQ(s.renders, 2u);
  EXPECT_TRUE(s.surface.has_value());
  const auto l2 = b.guion->llamadas_copia();
  EXPECT_NE(std::find(l2.begin(), l2.end(), "create_surface " + std::to_string(id)), l2.end());
}

TEST(Secondary, SuspendDropsEverySecondaryWindow) {
  BancoSc b;
  const auto a = b.abrir(1);
  const auto c = b.abrir(2);
  ASSERT_EQ(b.rt.secundarias().size(), 2u);
  b.rt.suspended(b.loop);
  EXPECT_EQ(b.rt.secundarias().size(), 0u);
  EXPECT_FALSE(b.abierta(a));
  EXPECT_FALSE(b.abierta(c));
}

}  // namespace
