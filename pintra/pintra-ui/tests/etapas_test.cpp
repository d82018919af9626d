// The frame's stages around the pipeline on the scripted GPU backend: a view with a layout
// builder is built twice and the builder gets its laid-out size; a size transition runs on
// the frame clock, keeps the frame on the full path and asks for the next frame until it
// ends; a memoised subtree is built once while its keys stay.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pintra_hal/guion.hpp"
#include "pintra_ui/adaptador.hpp"
#include "pintra_ui/redraw.hpp"

namespace {

namespace guion = pintra_hal::gpu::guion;
namespace pc = pintra_compositor;

struct EtMsg {};
using Vw = pc::View<EtMsg>;

struct VentanaEtapas : pintra_hal::Ventana {
  pintra_hal::gpu::SurfaceTarget objetivo() const override { return {nullptr, 0, 1}; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return {200, 100}; }
};

// Model: the animated box's width. kind 0: layout builder; 1: size transition; 2: memo.
struct EtApp {
  using Model = float;
  using Msg = EtMsg;
  int kind = 0;
  std::shared_ptr<int> views = std::make_shared<int>(0);
  std::shared_ptr<std::vector<std::pair<float, float>>> sizes = std::make_shared<std::vector<std::pair<float, float>>>();
  std::shared_ptr<int> memo_builds = std::make_shared<int>(0);
  std::string title() const { return "etapas"; }
  Model init(pintra_ui::Handle<EtMsg>&) const { return 20; }
  Model update(Model m, EtMsg, pintra_ui::Handle<EtMsg>&) const { return m; }
  Vw view(const Model& w) const {
    ++*views;
    auto v = Vw{}.width(Vw::px(w)).height(Vw::px(10)).fill_color({1, 0, 0, 1});
    if (kind == 0) {
      auto b = Vw{}.width(Vw::px(120)).height(Vw::px(30));
      auto sz = sizes;
      b.rare_mut().layout_builder = pc::share<Vw(float, float)>([sz](float bw, float bh) {
        sz->emplace_back(bw, bh);
        return Vw{}.width(Vw::px(bw / 2)).height(Vw::px(bh));
      });
      v = std::move(b);
    } else if (kind == 1) {
      v.rare_mut().size_anim = pc::SizeAnimSpec{1, pc::anim::linear, std::chrono::milliseconds(200)};
    } else {
      auto n = memo_builds;
      v.rare_mut().memo = pc::MemoNode<EtMsg>{pc::share<Vw()>([n] {
                                                ++*n;
                                                return Vw{}.width(Vw::px(5)).height(Vw::px(5));
                                              }),
                                              9, 1};
    }
    std::vector<Vw> kids;
    kids.push_back(std::move(v));
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).children(std::move(kids));
  }
};

struct BancoEt {
  guion::Instalado g;
  pintra_base::ManualClock reloj;
  EtApp app;
  pintra_ui::Adaptador<EtApp> ad{app, pintra_ui::Handle<EtMsg>::detached()};
  pintra_ui::MarcoEstado m;
  int redraws = 0;
  explicit BancoEt(int kind) {
    app.kind = kind;
    ad.modelo() = 20;
    auto gr = pintra_ui::Grafico::crear(std::make_shared<VentanaEtapas>());
    if (!gr) std::abort();
    m.grafico = std::move(*gr);
    m.etapas.reloj = &reloj;
  }
  void frame() { pintra_ui::eventloop::redraw::handle_redraw::frame(ad, m, [this] { ++redraws; }); }
};

TEST(FrameStages, ALayoutBuilderGetsItsLaidOutSizeAndTheViewIsBuiltTwice) {
  BancoEt b(0);
  b.frame();
  EXPECT_EQ(*b.app.views, 2);
  EXPECT_EQ(*b.app.sizes, (std::vector<std::pair<float, float>>{{120, 30}}));
  ASSERT_TRUE(b.m.render_cache);
  // The builder's child (half the width) is in the tree that was shown.
  bool hallado = false;
  const auto nodos = b.m.render_cache->mounted->list();
  for (std::size_t i = 0; i < nodos.size(); ++i)
    if (auto r = b.m.render_cache->layout.get(nodos[i].layout_node); r && r->width == 60 && r->height == 30)
      hallado = true;
  EXPECT_TRUE(hallado);
}

TEST(FrameStages, ASizeTransitionRunsOnTheFrameClockAndAsksForFramesUntilItEnds) {
  BancoEt b(1);
  b.frame();
  EXPECT_EQ(b.redraws, 0);
  b.ad.modelo() = 120;
  pintra_ui::invalidar_render(b.m);
  b.frame();  // the transition starts: the box is still 20 wide
  EXPECT_EQ(b.redraws, 1);
  ASSERT_TRUE(b.m.retained_frame);
  EXPECT_TRUE(b.m.retained_frame->animating);
  auto ancho = [&] {
    const auto& rc = *b.m.render_cache;
    return rc.layout.get(rc.mounted->list().at(1, "nodo").layout_node)->width;
  };
  EXPECT_FLOAT_EQ(ancho(), 20);
  b.reloj.advance(std::chrono::milliseconds(100));
  b.frame();  // animating frames never take the fast path
  EXPECT_EQ(*b.app.views, 3);
  EXPECT_FLOAT_EQ(ancho(), 70);
  EXPECT_EQ(b.redraws, 2);
  b.reloj.advance(std::chrono::milliseconds(150));
  b.frame();
  EXPECT_FLOAT_EQ(ancho(), 120);
  EXPECT_FALSE(b.m.retained_frame->animating);
  EXPECT_EQ(b.redraws, 2);
  b.frame();  // and now the fast path
  EXPECT_EQ(*b.app.views, 4);
}

TEST(FrameStages, AMemoisedSubtreeIsBuiltOnceWhileItsKeysStay) {
  BancoEt b(2);
  b.frame();
  pintra_ui::invalidar_render(b.m);
  b.frame();
  pintra_ui::invalidar_render(b.m);
  b.frame();
  EXPECT_EQ(*b.app.views, 3);
  EXPECT_EQ(*b.app.memo_builds, 1);
  ASSERT_TRUE(b.m.render_cache);
  bool hallado = false;  // the memo's 5x5 child was spliced into the shown tree
  const auto nodos = b.m.render_cache->mounted->list();
  for (std::size_t i = 0; i < nodos.size(); ++i)
    if (auto r = b.m.render_cache->layout.get(nodos[i].layout_node); r && r->width == 5 && r->height == 5) hallado = true;
  EXPECT_TRUE(hallado);
}

}  // namespace

namespace {

TEST(LatencyProbe, AnInputIsMeasuredAtThePresentAfterItsInvalidationAndDroppedWhenItChangedNothing) {
  using namespace std::chrono_literals;
  pintra_ui::SondaLatencia s;
  s.forzar(true);
  const pintra_base::Instant t0{};
  testing::internal::CaptureStderr();
  s.entrada(t0);              // a wheel deferred to after the next frame: not armed yet
  s.presentado(t0 + 5ms);     // that frame does not show it
  s.armar();                  // its message invalidates the render
  s.entrada(t0 + 20ms);       // a move that changes nothing
  s.reposo();                 // the loop goes idle: the move is dropped, the wheel kept
  EXPECT_EQ(s.pendientes(), 1u);
  s.presentado(t0 + 21ms);
  s.armar();                  // nothing left to arm
  s.presentado(t0 + 40ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pintra-latencia] us=21000\n");
  EXPECT_EQ(s.pendientes(), 0u);
}

}  // namespace
