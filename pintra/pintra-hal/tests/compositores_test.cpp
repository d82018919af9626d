// The passes the compositors record, their uniforms' bytes and their degenerate inputs, on the
// scripted backend.
#include <cstdlib>
#include <cstring>

#include "pintra_hal/compositores.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_hal/hal.hpp"

namespace pintra_hal {
namespace {

using namespace gpu;
namespace guion = gpu::guion;

// Fixture that records compositor passes on the scripted backend and compares its text log.
// Members are constructed in declaration order, so g_ exists before hal_ is filled in and is
// destroyed after it. Any device error collected during a test fails that test in TearDown, even
// when its own expectations hold.
class Compositores : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = Hal::new_inner(nullptr);
    ASSERT_TRUE(h);
    hal_ = std::move(*h);
    hal_.device.on_uncaptured_error([this](const Error& e) { errores_.push_back(e.mensaje); });
    target_ = hal_.device.create_texture({"pintra-intermediate", {200, 100, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                                          TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
    vista_ = target_.create_view();
  }
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  void TearDown() override { EXPECT_TRUE(errores_.empty()) << errores_.front(); }
  // The calls recorded by `f` from the first submit on.
  template <class F>
  std::vector<std::string> grabado(F&& f) {
    // Clearing first limits both the returned calls and later log reads to what this one frame
    // did.
    g_->limpiar_registro();
    auto enc = hal_.device.create_command_encoder("pintra-frame");
    f(enc);
    hal_.queue.submit(enc.finish());
    auto ll = g_->llamadas_copia();
    // Pass and draw entries follow the submit entry, so whatever was logged earlier, such as
    // resource creation, is dropped from the result.
    auto it = std::find(ll.begin(), ll.end(), "submit pintra-frame");
    return {it + 1, ll.end()};
  }
  // Gives the first recorded write to the named buffer as floats, or an empty vector when nothing
  // was written to it.
  std::vector<float> floats_de(const std::string& destino) {
    for (auto& e : g_->escrituras_copia())
      if (e.destino == destino) {
        std::vector<float> v(e.datos.size() / 4);
        std::memcpy(v.data(), e.datos.data(), e.datos.size());
        return v;
      }
    return {};
  }
  guion::Instalado g_;
  Hal hal_;
  Texture target_;
  TextureView vista_;
  std::vector<std::string> errores_;
};

// These structs are copied to the GPU byte for byte, so a moved field would make the shader read
// the wrong value without any compile error.
TEST(Uniformes, DesplazamientosStd140) {
  EXPECT_EQ(offsetof(BlurParams, direction), 0u);
  EXPECT_EQ(offsetof(BlurParams, pixel_size), 8u);
  EXPECT_EQ(offsetof(BlurParams, sigma), 16u);
  EXPECT_EQ(offsetof(BlurParams, radius), 20u);
  EXPECT_EQ(offsetof(BlurParams, _pad), 24u);
  EXPECT_EQ(offsetof(ColorParams, g), 16u);
  EXPECT_EQ(offsetof(ColorParams, a), 48u);
  EXPECT_EQ(offsetof(ColorParams, bias), 64u);
  ColorMatrix m{};
  for (std::size_t i = 0; i < 20; ++i) m[i] = float(i);
  // The 20 values are four rows of five: the first four of a row multiply the channels and the
  // fifth goes to bias. With m[i] = i, g starts at index 5, a[3] is 3*5+3 = 18, and bias takes 4,
  // 9, 14 and 19.
  auto p = color_params_de(m);
  EXPECT_EQ(p.g[0], 5.0f);
  EXPECT_EQ(p.a[3], 18.0f);
  EXPECT_EQ(p.bias[0], 4.0f);
  EXPECT_EQ(p.bias[3], 19.0f);
}

TEST_F(Compositores, BlurGrabaDosPasesYCreceElHorizontal) {
  BlurCompositor blur(hal_.device);
  auto ll = grabado([&](CommandEncoder& enc) { blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {10, 40, 50, 20}, 2.0f); });
  // Sigma 2 gives radius 6. The horizontal pass covers 6 more rows above and below, so y 40
  // becomes 34 and height 20 becomes 32, because the vertical pass samples those rows from the
  // scratch texture. The second pass writes back to the target in the requested rectangle only.
  EXPECT_EQ(ll, (std::vector<std::string>{
                    "pass pintra-blur-pass-h -> pintra-blur-scratch load",
                    "draw pintra-blur-pipe [pintra-blur-bg-h] scissor=(10,34,50,32) v=3 i=1",
                    "pass pintra-blur-pass-v -> pintra-intermediate load",
                    "draw pintra-blur-pipe [pintra-blur-bg-v] scissor=(10,40,50,20) v=3 i=1",
                }));
  // Order in the buffer: direction, size of one pixel in texture coordinates, sigma, radius, then
  // two floats of padding.
  EXPECT_EQ(floats_de("pintra-blur-ubo-h"), (std::vector<float>{1, 0, 1.0f / 200, 1.0f / 100, 2.0f, 6.0f, 0, 0}));
  EXPECT_EQ(floats_de("pintra-blur-ubo-v"), (std::vector<float>{0, 1, 1.0f / 200, 1.0f / 100, 2.0f, 6.0f, 0, 0}));
}

TEST_F(Compositores, BlurCrecidoSeRecortaAlBorde) {
  BlurCompositor blur(hal_.device);
  auto ll = grabado([&](CommandEncoder& enc) { blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {0, 2, 30, 95}, 20.0f); });
  ASSERT_EQ(ll.size(), 4u);
  // Rows 2 to 97 grown by 32 would run from -30 to 129, so they are cut to the 100 rows of the
  // target. The vertical pass keeps the original 95 rows.
  EXPECT_EQ(ll[1], "draw pintra-blur-pipe [pintra-blur-bg-h] scissor=(0,0,30,100) v=3 i=1");
  EXPECT_EQ(ll[3], "draw pintra-blur-pipe [pintra-blur-bg-v] scissor=(0,2,30,95) v=3 i=1");
  EXPECT_EQ(floats_de("pintra-blur-ubo-h")[5], 32.0f);  // sigma 20 caps at 32, not 60
}

TEST_F(Compositores, EntradasDegeneradasNoGrabanNada) {
  BlurCompositor blur(hal_.device);
  ColorFilterCompositor filtro(hal_.device);
  ColorMatrix id{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  auto ll = grabado([&](CommandEncoder& enc) {
    // In order: zero sigma, negative sigma, a rectangle past the right edge, a target with no
    // area, and a filter rectangle of zero width. The last one uses a valid matrix, so only the
    // rectangle can stop it.
    blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {10, 10, 10, 10}, 0.0f);
    blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {10, 10, 10, 10}, -1.0f);
    blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {300, 10, 10, 10}, 3.0f);
    blur.blur(hal_.device, hal_.queue, enc, vista_, 0, 0, {0, 0, 10, 10}, 3.0f);
    filtro.apply(hal_.device, hal_.queue, enc, vista_, 200, 100, {10, 10, 0, 10}, id);
  });
  EXPECT_TRUE(ll.empty());
  auto creados = g_->llamadas_copia();
  // The log was cleared after both compositors were built, so this shows that the early exits come
  // before any scratch texture is created.
  EXPECT_EQ(std::count_if(creados.begin(), creados.end(), [](auto& l) { return l.starts_with("create_texture"); }), 0);
}

TEST_F(Compositores, ScratchSeReusaYSeRehaceAlCambiarDeTamano) {
  BlurCompositor blur(hal_.device);
  // Counts creations since the last clear, which each grabado call performs; the total over the
  // whole test is not kept.
  auto cuenta = [&] {
    auto ll = g_->llamadas_copia();
    return std::count(ll.begin(), ll.end(), "create_texture pintra-blur-scratch 200x100 Rgba8Unorm");
  };
  grabado([&](CommandEncoder& enc) { blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {0, 0, 10, 10}, 1); });
  EXPECT_EQ(cuenta(), 1);
  grabado([&](CommandEncoder& enc) { blur.blur(hal_.device, hal_.queue, enc, vista_, 200, 100, {0, 0, 10, 10}, 1); });
  EXPECT_EQ(cuenta(), 0);  // the log was cleared: reused
  auto otro = hal_.device.create_texture({"pintra-otro", {64, 32, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                                          TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
  // One compositor serves targets of different sizes, so the scratch has to follow the size passed
  // in, here from 200x100 to 64x32.
  grabado([&](CommandEncoder& enc) { blur.blur(hal_.device, hal_.queue, enc, otro.create_view(), 64, 32, {0, 0, 10, 10}, 1); });
  auto ll = g_->llamadas_copia();
  EXPECT_NE(std::find(ll.begin(), ll.end(), "create_texture pintra-blur-scratch 64x32 Rgba8Unorm"), ll.end());
}

TEST_F(Compositores, FiltroGrabaApplyYCopy) {
  ColorFilterCompositor filtro(hal_.device);
  ColorMatrix m{1, 0, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  auto ll = grabado([&](CommandEncoder& enc) { filtro.apply(hal_.device, hal_.queue, enc, vista_, 200, 100, {-5, 90, 30, 30}, m); });
  // The rectangle spans x -5 to 25 and y 90 to 120; cut to the target it is 25 wide and 10 high.
  // Both passes share one pipeline and the same scissor: the first writes the filtered colours to
  // the scratch, the second brings them back.
  EXPECT_EQ(ll, (std::vector<std::string>{
                    "pass pintra-color-filter-pass-apply -> pintra-color-filter-scratch load",
                    "draw pintra-color-filter-pipe [pintra-color-filter-bg-apply] scissor=(0,90,25,10) v=3 i=1",
                    "pass pintra-color-filter-pass-copy -> pintra-intermediate load",
                    "draw pintra-color-filter-pipe [pintra-color-filter-bg-copy] scissor=(0,90,25,10) v=3 i=1",
                }));
  auto a = floats_de("pintra-color-filter-ubo-apply");
  ASSERT_EQ(a.size(), 20u);
  EXPECT_EQ(a[16], 0.5f);  // red's offset in bias
  auto c = floats_de("pintra-color-filter-ubo-copy");
  // The copy pass runs the same shader with the identity matrix and zero bias, so colours return
  // unchanged. Having its own buffer matters: with a shared one, the later queue write would
  // replace the first matrix before the submitted passes ran.
  EXPECT_EQ(c, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST_F(Compositores, OverlayEscribeEsquinasYDibujaSeis) {
  OverlayCompositor over(hal_.device);
  auto fuente = hal_.device.create_texture({"pintra-over", {20, 10, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::TextureBinding});
  auto ll = grabado([&](CommandEncoder& enc) {
    over.composite_rect(hal_.device, hal_.queue, enc, vista_, fuente.create_view(), {50, 25, 100, 50}, 200, 100);
  });
  // Placement comes from the uniforms, so the scissor stays at the full target; six vertices make
  // the two triangles of the rectangle.
  EXPECT_EQ(ll, (std::vector<std::string>{"pass pintra-overlay-composite-pass -> pintra-intermediate load",
                                          "draw pintra-overlay-pipe [pintra-overlay-bg] scissor=(0,0,200,100) v=6 i=1"}));
  // Left, top, right, bottom in clip space, with y pointing up: x 50 of 200 gives 2*0.25-1 = -0.5,
  // and y 25 of 100 gives 1-2*0.25 = 0.5.
  EXPECT_EQ(floats_de("pintra-overlay-uniforms"), (std::vector<float>{-0.5f, 0.5f, 0.5f, -0.5f}));
}

TEST_F(Compositores, MezclaDelOverlaySegunElEntorno) {
  struct C {
    const char* v;
    // Blanks and case are ignored, but the whole word must match: "straight-alpha" falls back to
    // premultiplied.
    const char* blend;
  } casos[] = {{nullptr, "premultiplied"}, {"  Straight ", "straight"}, {"straight-alpha", "premultiplied"}};
  for (auto& c : casos) {
    if (c.v) ::setenv("PINTRA_OVERLAY_BLEND", c.v, 1);
    else ::unsetenv("PINTRA_OVERLAY_BLEND");
    g_->limpiar_registro();
    // Built inside the loop because the blend mode is fixed when the constructor creates the
    // pipeline; changing the variable later would not alter an existing compositor.
    OverlayCompositor over(hal_.device);
    auto ll = g_->llamadas_copia();
    EXPECT_NE(std::find(ll.begin(), ll.end(), std::string("create_render_pipeline pintra-overlay-pipe Rgba8Unorm blend=") + c.blend),
              ll.end())
        << (c.v ? c.v : "(unset)");
  }
  ::unsetenv("PINTRA_OVERLAY_BLEND");
}

TEST_F(Compositores, EtiquetasDeCreacion) {
  g_->limpiar_registro();
  BlurCompositor blur(hal_.device);
  ColorFilterCompositor filtro(hal_.device);
  auto ll = g_->llamadas_copia();
  // Both compositors create their pipelines and samplers on construction, before any frame. The
  // blur has no blending, so its passes replace the pixels inside the scissor, and it samples
  // linearly while the colour filter takes the nearest texel.
  for (const char* e : {"create_bind_group_layout pintra-blur-bgl", "create_pipeline_layout pintra-blur-pl",
                        "create_render_pipeline pintra-blur-pipe Rgba8Unorm blend=none",
                        "create_sampler pintra-blur-sampler mag=linear min=linear",
                        "create_sampler pintra-color-filter-sampler mag=nearest min=nearest"})
    EXPECT_NE(std::find(ll.begin(), ll.end(), e), ll.end()) << e;
}

}  // namespace
}  // namespace pintra_hal
