// The frame's GPU passes on the scripted GPU backend: the 32-pixel crop rule, the pass order
// (backdrop blurs, filters, GPU painters, over layers), one submission only when a pass ran,
// the over-layer cache across frames, and the scratch dropped with the device's objects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pintra_hal/gpu.hpp"
#include "pintra_hal/gpu_target.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/adaptador.hpp"
#include "pintra_ui/redraw.hpp"

namespace {

namespace guion = pintra_hal::gpu::guion;
namespace pc = pintra_compositor;
using pintra_ui::pases::OverBox;
using pintra_ui::pases::Recorte;

TEST(OverCrop, SnapsOutwardsToThe32GridAndClipsToTheFrame) {
  struct Caso {
    std::optional<OverBox> box;
    std::uint32_t w, h;
    std::optional<Recorte> crop;
  };
  const Caso casos[] = {
      {OverBox{10, 10, 50, 40}, 100, 100, Recorte{0, 0, 64, 64}},
      {OverBox{70, 70, 130, 130}, 100, 100, Recorte{64, 64, 36, 36}},
      {OverBox{-90, 10, -40, 20}, 100, 100, std::nullopt},  // entirely left of the frame
      {OverBox{-10, -10, 20, 20}, 100, 100, Recorte{0, 0, 32, 32}},
      {std::nullopt, 100, 100, std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(pintra_ui::pases::recorte_over(c.box, c.w, c.h), c.crop);
}

TEST(OverCrop, TheUnionIgnoresANotANumberOperand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto u = pintra_ui::pases::unir(OverBox{10, nan, 50, 40}, OverBox{0, 20, nan, 30});
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (OverBox{0, 20, 50, 40}));
  EXPECT_EQ(pintra_ui::pases::unir(std::nullopt, OverBox{1, 2, 3, 4}), (OverBox{1, 2, 3, 4}));
}

struct PsMsg {};
using Vw = pc::View<PsMsg>;

struct VentanaPases : pintra_hal::Ventana {
  pintra_hal::gpu::SurfaceTarget objetivo() const override { return {nullptr, 0, 1}; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return {128, 96}; }
};

Vw caja(float x) { return Vw{}.width(Vw::px(x)).height(Vw::px(20)).fill_color({0, 0, 1, 1}); }

// kind 0: plain boxes; 1: every pass kind; 2: only an over layer.
struct PsApp {
  using Model = int;
  using Msg = PsMsg;
  std::shared_ptr<int> kind = std::make_shared<int>(0);
  std::shared_ptr<int> views = std::make_shared<int>(0);
  std::string title() const { return "pases"; }
  Model init(pintra_ui::Handle<PsMsg>&) const { return 0; }
  Model update(Model m, PsMsg, pintra_ui::Handle<PsMsg>&) const { return m; }
  Vw view(const Model&) const {
    ++*views;
    std::vector<Vw> kids;
    kids.push_back(caja(20));
    if (*kind == 1) {
      auto blur = caja(30);
      blur.rare_mut().backdrop_blur = 3.0f;
      auto dentro = caja(10);
      dentro.rare_mut().backdrop_blur = 5.0f;  // inside a blurred subtree: no pass of its own
      blur = std::move(blur).children([&] {
        std::vector<Vw> v;
        v.push_back(std::move(dentro));
        return v;
      }());
      kids.push_back(std::move(blur));
      auto filtro = caja(30);
      pc::FilterEntry b{0, 2.0f, {}, {}};
      pc::FilterEntry mtx{1, 0, {}, {}};
      mtx.matrix = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
      pc::FilterEntry sombra{2, 0, {}, {}};
      filtro.rare_mut().shadows = {b, mtx, sombra};
      kids.push_back(std::move(filtro));
      auto gpu = caja(10);
      gpu.rare_mut().gpu_painter = pc::share<pc::GpuPainterFn>(
          [](pintra_hal::GpuTarget& t, const pc::NodeRect&, std::uint32_t, std::uint32_t) {
            auto p = t.encoder.begin_render_pass({"pintor-gpu", {{t.view, pintra_hal::gpu::LoadOp::Load, {}, true}}});
          });
      kids.push_back(std::move(gpu));
    }
    if (*kind >= 1) kids.push_back(caja(16).fill_color({1, 0, 0, 1}).over());
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).children(std::move(kids));
  }
};

struct BancoPases {
  guion::Instalado g;
  PsApp app;
  pintra_ui::Adaptador<PsApp> ad{app, pintra_ui::Handle<PsMsg>::detached()};
  pintra_ui::MarcoEstado m;
  BancoPases() {
    ad.modelo() = 0;
    auto gr = pintra_ui::Grafico::crear(std::make_shared<VentanaPases>());
    if (!gr) std::abort();
    m.grafico = std::move(*gr);
  }
  void frame() { pintra_ui::eventloop::redraw::handle_redraw::frame(ad, m, [] {}); }
  // The recorded calls from the encoder's first pass or texture work to the end.
  std::vector<std::string> llamadas() {
    auto v = g->llamadas_copia();
    g->limpiar_registro();
    return v;
  }
};

std::size_t donde(const std::vector<std::string>& v, const std::string& prefijo, std::size_t desde = 0) {
  for (std::size_t i = desde; i < v.size(); ++i)
    if (v[i].rfind(prefijo, 0) == 0) return i;
  return std::string::npos;
}
std::size_t cuantas(const std::vector<std::string>& v, const std::string& prefijo) {
  std::size_t n = 0;
  for (const auto& l : v) n += l.rfind(prefijo, 0) == 0;
  return n;
}

TEST(FramePasses, NothingToDoRecordsAndSubmitsNothing) {
  BancoPases b;
  b.llamadas();
  b.frame();
  const auto l = b.llamadas();
  EXPECT_EQ(donde(l, "submit pintra-ui-gpu-paint"), std::string::npos);
  EXPECT_EQ(donde(l, "pass pintra-blur"), std::string::npos);
  ASSERT_TRUE(b.m.retained_frame);
  EXPECT_FALSE(b.m.retained_frame->used_gpu_passes);
  b.frame();  // and the next frame may take the fast path
  EXPECT_EQ(*b.app.views, 1);
}

TEST(FramePasses, BlursThenFiltersThenPaintersThenOverLayersInOneSubmission) {
  BancoPases b;
  *b.app.kind = 1;
  b.llamadas();
  b.frame();
  const auto l = b.llamadas();
  ASSERT_EQ(cuantas(l, "submit pintra-ui-gpu-paint"), 1u);
  const auto s = donde(l, "submit pintra-ui-gpu-paint");
  // The backdrop blur (one: the nested request is ignored), the filter's blur and its colour
  // matrix (the drop shadow is painted with the view), the painter, then the over composite.
  const auto blur1 = donde(l, "pass pintra-blur-pass-h", s);
  const auto blur2 = donde(l, "pass pintra-blur-pass-h", blur1 + 1);
  const auto matriz = donde(l, "pass pintra-color-filter-pass-apply", s);
  const auto pintor = donde(l, "pass pintor-gpu", s);
  const auto over = donde(l, "pass pintra-overlay-composite-pass", s);
  ASSERT_NE(over, std::string::npos);
  EXPECT_LT(blur1, blur2);
  EXPECT_LT(blur2, matriz);
  EXPECT_LT(matriz, pintor);
  EXPECT_LT(pintor, over);
  EXPECT_EQ(donde(l, "pass pintra-blur-pass-h", blur2 + 1), std::string::npos);
  EXPECT_EQ(cuantas(l, "pass pintra-color-filter-pass-apply"), 1u);
  // The over box: the row's fifth child at x 90..106, y 0..20, grown by 8 and snapped to the
  // 32 grid inside the 128x96 frame: x 64..128, y 0..32.
  EXPECT_NE(donde(l, "create_texture pintra-ui-over-scratch 64x32"), std::string::npos);
  EXPECT_NE(donde(l, "write_texture pintra-ui-over-scratch (0, 0) 64x32"), std::string::npos);
  EXPECT_LT(donde(l, "write_texture pintra-ui-over-scratch"), s);
  ASSERT_TRUE(b.m.retained_frame);
  EXPECT_TRUE(b.m.retained_frame->used_gpu_passes);
  b.frame();  // a frame that used a pass never takes the fast path next
  EXPECT_EQ(*b.app.views, 2);
}

TEST(FramePasses, UnchangedOverContentIsRasterisedOnceAndADroppedStateStartsAfresh) {
  BancoPases b;
  *b.app.kind = 2;
  b.frame();
  b.frame();
  b.frame();
  EXPECT_EQ(*b.app.views, 3);
  EXPECT_EQ(b.m.etapas.pases.rasterizados, 1u);
  EXPECT_TRUE(b.m.etapas.pases.cache_presente);
  b.llamadas();
  pintra_ui::etapas::soltar_over_layers(b.m.etapas);  // what a GPU rebuild does
  EXPECT_FALSE(b.m.etapas.pases.scratch.has_value());
  EXPECT_FALSE(b.m.etapas.pases.cache_presente);
  EXPECT_FALSE(b.m.etapas.pases.overlay);
  b.frame();
  const auto l = b.llamadas();
  EXPECT_EQ(b.m.etapas.pases.rasterizados, 2u);
  EXPECT_NE(donde(l, "create_texture pintra-ui-over-scratch"), std::string::npos);
  EXPECT_NE(donde(l, "create_render_pipeline pintra-overlay"), std::string::npos);
}

}  // namespace
