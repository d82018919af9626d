// The application's overlay view on the fake shell with the scripted GPU backend: it is
// painted over the main scene and keeps the frame off the fast path, pointer hit tests read
// its tree (also from the hit-only cache built between an update and the next frame), its
// over layers and GPU painters go to the frame's passes; and the pre-present notification
// reaches the shell before every present of the main and the secondary windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "banco_runtime.hpp"
#include "pintra_hal/gpu.hpp"
#include "pintra_hal/gpu_target.hpp"

namespace pe = pintra_entrada;
namespace pc = pintra_compositor;

namespace {

struct OvModel {
  bool overlay = false;
  std::vector<std::string> log;
};

// Main view: the whole window, red, clicks "main". Overlay (after "abre", gone after
// "cierra"): a green 100x100 square at the top-left corner that clicks "overlay"; with
// `capas` it also holds an over-layer child and a GPU painter.
struct OvApp {
  using Model = OvModel;
  using Msg = std::string;
  bool hover = false, capas = false;
  std::shared_ptr<int> views = std::make_shared<int>(0);
  std::string title() const { return "overlay"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    if (msg == "abre") m.overlay = true;
    if (msg == "cierra") m.overlay = false;
    m.log.push_back(std::move(msg));
    return m;
  }
  pc::View<Msg> view(const Model&) const {
    using Vw = pc::View<Msg>;
    ++*views;
    auto v = Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).fill_color({1, 0, 0, 1}).on_click("main");
    if (hover) v = std::move(v).hover({1, 1, 0, 1}).on_pointer_enter("entra main");
    return v;
  }
  std::optional<pc::View<Msg>> view_overlay(const Model& m) const {
    using Vw = pc::View<Msg>;
    if (!m.overlay) return std::nullopt;
    auto v = Vw{}.width(Vw::px(100)).height(Vw::px(100)).fill_color({0, 1, 0, 1}).on_click("overlay");
    if (hover) v = std::move(v).hover({0, 0, 1, 1}).on_pointer_enter("entra overlay");
    if (capas) {
      auto pintor = Vw{}.width(Vw::px(10)).height(Vw::px(10));
      pintor.rare_mut().gpu_painter = pc::share<pc::GpuPainterFn>(
          [](pintra_hal::GpuTarget& t, const pc::NodeRect&, std::uint32_t, std::uint32_t) {
            auto p = t.encoder.begin_render_pass({"pintor-overlay", {{t.view, pintra_hal::gpu::LoadOp::Load, {}, true}}});
          });
      std::vector<Vw> kids;
      kids.push_back(std::move(pintor));
      kids.push_back(Vw{}.width(Vw::px(16)).height(Vw::px(16)).fill_color({0, 0, 1, 1}).over());
      v = std::move(v).children(std::move(kids));
    }
    return v;
  }
  pc::View<Msg> view_window(const Model&, std::uint64_t) const {
    using Vw = pc::View<Msg>;
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).fill_color({0, 0, 1, 1});
  }
};

using U = pintra_ui::UserEvent<std::string>;

// The shared runtime bench plus what these tests read.
struct BancoOv : pintra_ui::prueba::BancoRuntime<OvApp> {
  explicit BancoOv(OvApp a = {}) : BancoRuntime(std::move(a)) {}
  void click() {
    pulsar();
    soltar();
  }
  void redraw(pe::WindowId id) { rt.window_event(loop, id, pe::WindowEvent{pe::WindowEvent::RedrawRequested{}}); }
  std::vector<std::string> log() { return rt.model()->log; }
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) { return marco().grafico->pixmap().at(x, y); }
  int pre_presents(pe::WindowId id) { return shell.ventana(id)->pre_presents; }
};

constexpr std::uint32_t kRojo = 0xFFFF0000u, kVerde = 0xFF00FF00u;

TEST(Overlay, PaintedOverTheMainSceneAndKeepsTheFrameOffTheFastPath) {
  BancoOv b;
  ASSERT_TRUE(b.marco().retained_frame);
  EXPECT_FALSE(b.marco().retained_frame->has_overlay);
  EXPECT_EQ(b.pixel(50, 50), kRojo);
  b.rt.deliver(b.loop, "abre");
  b.frame();
  ASSERT_TRUE(b.marco().retained_frame);
  EXPECT_TRUE(b.marco().retained_frame->has_overlay);
  ASSERT_TRUE(b.marco().render_cache && b.marco().render_cache->overlay);
  EXPECT_EQ(b.pixel(50, 50), kVerde);
  EXPECT_EQ(b.pixel(150, 50), kRojo);
  const int views = *b.app.views;
  b.frame();  // nothing changed, but an overlay closes the fast path
  EXPECT_EQ(*b.app.views, views + 1);
  EXPECT_EQ(b.pixel(50, 50), kVerde);
  b.rt.deliver(b.loop, "cierra");
  b.frame();
  EXPECT_FALSE(b.marco().retained_frame->has_overlay);
  EXPECT_FALSE(b.marco().render_cache->overlay);
  EXPECT_EQ(b.pixel(50, 50), kRojo);
  b.frame();  // without an overlay the fast path is open again
  EXPECT_EQ(*b.app.views, views + 2);
}

// Every pointer hit test reads the overlay's tree while there is one, from the frame's cache
// and from the hit-only cache alike; the main view under it is not reached.
TEST(Overlay, PressesHitTheOverlaysTreeFromEitherCache) {
  struct Caso {
    bool overlay;
    bool hit_only;  // the press comes between an update and the next frame
    double x, y;
    std::optional<std::string> msg;
  };
  const Caso casos[] = {
      {false, false, 50, 50, "main"},     {false, true, 50, 50, "main"},
      {true, false, 50, 50, "overlay"},   {true, true, 50, 50, "overlay"},
      {true, false, 500, 500, std::nullopt}, {true, true, 500, 500, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.overlay) + " " + std::to_string(c.hit_only) + " " + std::to_string(c.x));
    BancoOv b;
    if (c.overlay) b.rt.deliver(b.loop, "abre");
    b.rt.deliver(b.loop, "otra");
    if (!c.hit_only) b.frame();
    ASSERT_EQ(b.marco().render_cache.has_value(), !c.hit_only);
    b.mover(c.x, c.y);
    b.click();
    auto log = b.log();
    std::vector<std::string> esperado;
    if (c.overlay) esperado.push_back("abre");
    esperado.push_back("otra");
    if (c.msg) esperado.push_back(*c.msg);
    EXPECT_EQ(log, esperado);
  }
}

TEST(Overlay, TheHitOnlyCacheMountsTheOverlay) {
  BancoOv b;
  b.rt.deliver(b.loop, "abre");
  ASSERT_FALSE(b.marco().render_cache);
  b.mover(500, 500);
  b.click();  // nothing under the pointer in the overlay: no message, the cache stays
  ASSERT_TRUE(b.marco().render_cache);
  ASSERT_TRUE(b.marco().render_cache->overlay);
  EXPECT_FALSE(b.marco().retained_frame);  // the fast path waits for a full frame
  EXPECT_EQ(b.marco().render_cache->overlay->mounted->size(), 1u);
}

TEST(Overlay, HoverTracksTheOverlaysNodesAndItsPaintingShowsTheHoveredOne) {
  OvApp a;
  a.hover = true;
  BancoOv b(a);
  b.rt.deliver(b.loop, "abre");
  b.frame();
  b.mover(50, 50);
  EXPECT_EQ(b.log(), (std::vector<std::string>{"abre", "entra overlay"}));
  b.frame();
  ASSERT_TRUE(b.marco().render_cache && b.marco().render_cache->overlay);
  EXPECT_EQ(b.marco().render_cache->overlay->hovered, std::optional<std::size_t>(0));
  EXPECT_EQ(b.pixel(50, 50), 0xFF0000FFu);  // the overlay's hover fill
}

TEST(Overlay, ItsOverLayersAndGpuPaintersRunInTheFramesPasses) {
  OvApp a;
  a.capas = true;
  BancoOv b(a);
  b.rt.deliver(b.loop, "abre");
  b.guion->limpiar_registro();
  b.redraw(1);
  const auto l = b.guion->llamadas_copia();
  auto donde = [&](const std::string& p, std::size_t desde = 0) {
    for (std::size_t i = desde; i < l.size(); ++i)
      if (l[i].rfind(p, 0) == 0) return i;
    return std::string::npos;
  };
  // The submission lists the passes of its command buffer after it.
  const auto s = donde("submit pintra-ui-gpu-paint");
  ASSERT_NE(s, std::string::npos);
  const auto pintor = donde("pass pintor-overlay", s);
  const auto over = donde("pass pintra-overlay-composite-pass", s);
  ASSERT_NE(pintor, std::string::npos);
  ASSERT_NE(over, std::string::npos);
  EXPECT_LT(pintor, over);
  EXPECT_EQ(b.marco().etapas.pases.rasterizados, 1u);
  EXPECT_TRUE(b.marco().retained_frame->used_gpu_passes);
}

// The notification comes before the present of every frame, on the fast and the full path.
TEST(PresentNotify, EveryPresentOfTheMainWindowIsAnnouncedFirst) {
  BancoOv b;
  auto vistos = std::make_shared<std::vector<std::pair<std::uint64_t, int>>>();
  b.rt.al_presentar([&b, vistos](std::uint64_t n, const pintra_raster::Pixmap&) {
    vistos->push_back({n, b.pre_presents(1)});
    return true;
  });
  const int antes = b.pre_presents(1);
  EXPECT_GE(antes, 1);  // the first frame ran at resume
  const int views = *b.app.views;
  b.frame();  // fast path
  b.rt.deliver(b.loop, "otra");
  b.frame();  // full path
  EXPECT_EQ(*b.app.views, views + 1);
  ASSERT_EQ(vistos->size(), 2u);
  // Presents are numbered from the first one at resume.
  for (const auto& [n, avisos] : *vistos) EXPECT_EQ(avisos, int(n)) << n;
  EXPECT_EQ(b.pre_presents(1), antes + 2);
}

TEST(PresentNotify, EveryRenderOfASecondaryWindowIsAnnounced) {
  BancoOv b;
  b.rt.user_event(b.loop, U{U::OpenWindow{3, "sec", 200, 100}});
  ASSERT_EQ(b.rt.secundarias().size(), 1u);
  const auto id = b.rt.secundarias().at(0).window;
  const int principal = b.pre_presents(1);
  b.redraw(id);
  b.redraw(id);
  EXPECT_EQ(b.rt.secundarias().at(0).renders, 2u);
  EXPECT_EQ(b.pre_presents(id), 2);
  EXPECT_EQ(b.pre_presents(1), principal);
}

// The switch is read once per process: the child is a fresh run of this test alone.
TEST(PresentNotifyDeathTest, TheFrameCallbackSwitchOffSilencesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PINTRA_FRAME_CALLBACK", "off", 1);
        pe::FakeShell shell;
        auto id = shell.create_window({"x", 10, 10, false});
        pintra_ui::eventloop::notificar_present(shell, *id);
        std::_Exit(shell.ventana(*id)->pre_presents == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
