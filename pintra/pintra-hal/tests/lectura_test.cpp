// Headless readback on the real backends: upload a pattern, run the passes, read back and
// compare with a CPU reference of the passes' formulas within 1/255.
#include <cmath>

#include "apoyo.hpp"
#include "pintra_hal/compositores.hpp"
#include "pintra_hal/subida.hpp"

namespace pintra_hal {
namespace {

using prueba::Imagen;

struct Caso {
  const char* nombre;
  gpu::BackendSet set;
};

class Lectura : public ::testing::TestWithParam<Caso> {
 protected:
  void SetUp() override {
    hal_ = prueba::hal_en(GetParam().set);
    ASSERT_TRUE(hal_) << "sin adapter " << GetParam().nombre << " (¿faltan los drivers de Mesa?)";
    hal_->device.on_uncaptured_error([this](const gpu::Error& e) { errores_.push_back(e.mensaje); });
  }
  void TearDown() override { EXPECT_TRUE(errores_.empty()) << errores_.front(); }
  std::optional<Hal> hal_;
  std::vector<std::string> errores_;
};

std::uint8_t q8(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The two blur passes as the shader computes them, with the 8-bit scratch in between.
Imagen blur_cpu(const Imagen& in, const Rect& rect, float sigma) {
  auto sc = regla_scissor(in.w, in.h, rect);
  if (!sc || !(sigma > 0)) return in;
  int r = int(radio_blur(sigma));
  std::vector<double> w;
  double suma = 0;
  for (int i = -r; i <= r; ++i) suma += w.emplace_back(std::exp(-double(i * i) / (2.0 * sigma * sigma)));
  Imagen hz = in;  // only the grown rows matter
  int y0 = std::max(0, int(sc->y) - r), y1 = std::min(int(in.h), int(sc->y + sc->h) + r);
  for (int y = y0; y < y1; ++y)
    for (std::uint32_t x = sc->x; x < sc->x + sc->w; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int i = -r; i <= r; ++i) acc += w[std::size_t(i + r)] * in.at(std::uint32_t(std::clamp(int(x) + i, 0, int(in.w) - 1)), std::uint32_t(y))[c] / 255.0;
        hz.at(x, std::uint32_t(y))[c] = q8(acc / suma);
      }
  Imagen out = in;
  for (std::uint32_t y = sc->y; y < sc->y + sc->h; ++y)
    for (std::uint32_t x = sc->x; x < sc->x + sc->w; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int i = -r; i <= r; ++i) acc += w[std::size_t(i + r)] * hz.at(x, std::uint32_t(std::clamp(int(y) + i, 0, int(in.h) - 1)))[c] / 255.0;
        out.at(x, y)[c] = q8(acc / suma);
      }
  return out;
}

Imagen filtro_cpu(const Imagen& in, const Rect& rect, const ColorMatrix& m) {
  auto sc = regla_scissor(in.w, in.h, rect);
  Imagen out = in;
  if (!sc) return out;
  for (std::uint32_t y = sc->y; y < sc->y + sc->h; ++y)
    for (std::uint32_t x = sc->x; x < sc->x + sc->w; ++x) {
      double c[4];
      for (int k = 0; k < 4; ++k) c[k] = in.at(x, y)[k] / 255.0;
      for (int k = 0; k < 4; ++k) {
        double v = m[std::size_t(k * 5 + 4)];
        for (int j = 0; j < 4; ++j) v += m[std::size_t(k * 5 + j)] * c[j];
        out.at(x, y)[k] = q8(v);
      }
    }
  return out;
}

Imagen overlay_cpu(const Imagen& dst, const Imagen& src, std::uint32_t ox, std::uint32_t oy) {
  Imagen out = dst;
  for (std::uint32_t y = 0; y < src.h; ++y)
    for (std::uint32_t x = 0; x < src.w; ++x) {
      if (ox + x >= dst.w || oy + y >= dst.h) continue;
      auto* s = src.at(x, y);
      auto* d = out.at(ox + x, oy + y);
      double sa = s[3] / 255.0;
      for (int c = 0; c < 4; ++c) d[c] = q8(s[c] / 255.0 + d[c] / 255.0 * (1 - sa));
    }
  return out;
}

void comparar(const Imagen& got, const Imagen& want, const char* que) {
  ASSERT_EQ(got.rgba.size(), want.rgba.size());
  int peor = 0;
  std::size_t donde = 0;
  for (std::size_t i = 0; i < got.rgba.size(); ++i) {
    int d = std::abs(int(got.rgba[i]) - int(want.rgba[i]));
    if (d > peor) {
      peor = d;
      donde = i;
    }
  }
  EXPECT_LE(peor, 1) << que << ": diferencia " << peor << " en x=" << (donde / 4) % got.w << " y=" << (donde / 4) / got.w
                     << " canal " << donde % 4;
}

constexpr std::uint32_t W = 64, H = 48;

TEST_P(Lectura, SubidaYLecturaDevuelvenElPatron) {
  auto im = prueba::patron(W, H, false);
  auto t = prueba::textura_con(*hal_, im);
  comparar(prueba::leer(*hal_, t), im, "ida y vuelta");
}

TEST_P(Lectura, RenderToViewSubeArgbPremultiplicado) {
  auto im = prueba::patron(W, H, false);
  std::vector<std::uint32_t> argb(W * H);
  for (std::uint32_t i = 0; i < W * H; ++i) {
    auto* p = &im.rgba[i * 4];
    argb[i] = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  auto t = prueba::textura_con(*hal_, prueba::patron(W, H));
  ASSERT_TRUE(subida::render_to_view(hal_->queue, t.create_view(), argb, W, H, W));
  comparar(prueba::leer(*hal_, t), im, "render_to_view");
}

struct CasoBlur {
  Rect rect;
  float sigma;
};

TEST_P(Lectura, BlurCoincideConLaReferencia) {
  const CasoBlur casos[] = {
      {{10, 8, 30, 20}, 2.0f},      // inside
      {{-5, 30, 30, 40}, 1.5f},     // partly outside, bottom-left
      {{40, -3, 40, 12}, 0.1f},     // radius 1
      {{0, 0, float(W), float(H)}, 8.0f},
  };
  BlurCompositor blur(hal_->device);
  for (auto& c : casos) {
    auto im = prueba::patron(W, H);
    auto t = prueba::textura_con(*hal_, im);
    auto enc = hal_->device.create_command_encoder("pintra-prueba");
    blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, c.rect, c.sigma);
    hal_->queue.submit(enc.finish());
    comparar(prueba::leer(*hal_, t), blur_cpu(im, c.rect, c.sigma), "blur");
  }
}

TEST_P(Lectura, BlurNoLeeFilasViejasDelScratch) {
  // A first blur of another rectangle leaves the scratch dirty; the second must not see it.
  BlurCompositor blur(hal_->device);
  auto im = prueba::patron(W, H);
  auto t = prueba::textura_con(*hal_, im);
  auto enc = hal_->device.create_command_encoder("pintra-prueba");
  blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, {0, 0, float(W), float(H)}, 6.0f);
  hal_->queue.submit(enc.finish());
  auto t2 = prueba::textura_con(*hal_, im);
  auto enc2 = hal_->device.create_command_encoder("pintra-prueba");
  blur.blur(hal_->device, hal_->queue, enc2, t2.create_view(), W, H, {8, 20, 40, 10}, 3.0f);
  hal_->queue.submit(enc2.finish());
  comparar(prueba::leer(*hal_, t2), blur_cpu(im, {8, 20, 40, 10}, 3.0f), "blur tras scratch sucio");
}

TEST_P(Lectura, RectanguloFueraNoTocaNada) {
  BlurCompositor blur(hal_->device);
  ColorFilterCompositor filtro(hal_->device);
  auto im = prueba::patron(W, H);
  auto t = prueba::textura_con(*hal_, im);
  auto enc = hal_->device.create_command_encoder("pintra-prueba");
  blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, {float(W) + 5, 0, 10, 10}, 3.0f);
  ColorMatrix cero{};
  filtro.apply(hal_->device, hal_->queue, enc, t.create_view(), W, H, {-20, -20, 10, 10}, cero);
  blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, {4, 4, 10, 10}, 0.0f);
  hal_->queue.submit(enc.finish());
  comparar(prueba::leer(*hal_, t), im, "fuera");
}

TEST_P(Lectura, FiltroDeColorCoincideConLaReferencia) {
  const ColorMatrix sepia{0.393f, 0.769f, 0.189f, 0, 0,    0.349f, 0.686f, 0.168f, 0, 0,
                          0.272f, 0.534f, 0.131f, 0, 0,    0,      0,      0,      1, 0};
  const ColorMatrix rojo_mas{1, 0, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  const ColorMatrix canales{0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0.5f, 0.25f};
  struct C {
    Rect r;
    const ColorMatrix* m;
  } casos[] = {{{5, 5, 40, 30}, &sepia}, {{30, 20, 100, 100}, &rojo_mas}, {{0, 0, 17, float(H)}, &canales}};
  ColorFilterCompositor filtro(hal_->device);
  for (auto& c : casos) {
    auto im = prueba::patron(W, H);
    auto t = prueba::textura_con(*hal_, im);
    auto enc = hal_->device.create_command_encoder("pintra-prueba");
    filtro.apply(hal_->device, hal_->queue, enc, t.create_view(), W, H, c.r, *c.m);
    hal_->queue.submit(enc.finish());
    comparar(prueba::leer(*hal_, t), filtro_cpu(im, c.r, *c.m), "filtro");
  }
}

TEST_P(Lectura, OverlayComponePremultiplicadoEnElRectangulo) {
  OverlayCompositor over(hal_->device);
  ASSERT_FALSE(over.straight());
  auto dst = prueba::patron(W, H);
  auto src = prueba::patron(20, 12, false);
  auto t = prueba::textura_con(*hal_, dst);
  auto s = prueba::textura_con(*hal_, src, "pintra-prueba-fuente");
  auto enc = hal_->device.create_command_encoder("pintra-prueba");
  over.composite_rect(hal_->device, hal_->queue, enc, t.create_view(), s.create_view(), {7, 30, 20, 12}, W, H);
  hal_->queue.submit(enc.finish());
  comparar(prueba::leer(*hal_, t), overlay_cpu(dst, src, 7, 30), "overlay");
}

INSTANTIATE_TEST_SUITE_P(Backends, Lectura, ::testing::Values(Caso{"vk", gpu::BackendSet::vulkan()},
                                                             Caso{"gl", gpu::BackendSet::gl()}),
                         [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace pintra_hal
