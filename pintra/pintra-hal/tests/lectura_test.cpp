// Headless readback on the real backends: upload a pattern, run the passes, read back and
// compare with a CPU reference of the passes' formulas within 1/255.
#include "apoyo.hpp"
#include "pintra_hal/compositores.hpp"
#include "pintra_hal/lectura.hpp"
#include "pintra_hal/referencia.hpp"
#include "pintra_hal/subida.hpp"

namespace pintra_hal {
namespace {

using referencia::Imagen;

// One backend to run the suite on. The name also becomes the suffix of the test name, so it must
// hold only characters that gtest accepts there.
struct Caso {
  const char* nombre;
  gpu::BackendSet set;
};

// Opens a Hal on the backend of the parameter and gathers the errors no scope caught. A test
// therefore fails on a wrong pixel and also on a call that the device refused.
class Lectura : public ::testing::TestWithParam<Caso> {
 protected:
  void SetUp() override {
    hal_ = prueba::hal_en(GetParam().set);
    ASSERT_TRUE(hal_) << "sin adapter " << GetParam().nombre << " (¿faltan los drivers de Mesa?)";
    // The lambda keeps a pointer to the fixture, so messages land in errores_ until TearDown looks
    // at them.
    hal_->device.on_uncaptured_error([this](const gpu::Error& e) { errores_.push_back(e.mensaje); });
  }
  // front() is evaluated only when the check fails, because gtest skips the streamed part on
  // success; an empty vector is never read. TearDown also runs after a failed SetUp, where the
  // list is still empty.
  void TearDown() override { EXPECT_TRUE(errores_.empty()) << errores_.front(); }
  // Stays empty when the backend has no adapter; the assertion in SetUp then keeps the test body
  // from running and dereferencing it.
  std::optional<Hal> hal_;
  std::vector<std::string> errores_;
};

// Allows a difference of one 8-bit step per channel, as a GPU and the CPU reference may round
// differently, and names the pixel and channel on failure.
void comparar(const Imagen& got, const Imagen& want, const char* que) {
  auto d = referencia::comparar(got, want);
  EXPECT_LE(d.maxima, 1) << que << ": diferencia " << d.maxima << " en x=" << d.x << " y=" << d.y << " canal " << d.canal;
}

constexpr std::uint32_t W = 64, H = 48;

// The other tests rely on this pair of upload and readback, so a failure here should be looked at
// before theirs.
TEST_P(Lectura, SubidaYLecturaDevuelvenElPatron) {
  auto im = referencia::patron(W, H, false);
  auto t = lectura::textura_con(*hal_, im);
  comparar(lectura::leer(*hal_, t), im, "ida y vuelta");
}

TEST_P(Lectura, RenderToViewSubeArgbPremultiplicado) {
  auto im = referencia::patron(W, H, false);
  std::vector<std::uint32_t> argb(W * H);
  for (std::uint32_t i = 0; i < W * H; ++i) {
    auto* p = &im.rgba[i * 4];
    // Packs the R, G, B, A bytes into one word with alpha on top: bytes 10 20 30 FF in hex become
    // 0xFF102030.
    argb[i] = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  // The texture starts with patron's default form rather than with im, so the comparison passes
  // only if the upload replaces the contents.
  auto t = lectura::textura_con(*hal_, referencia::patron(W, H));
  ASSERT_TRUE(subida::render_to_view(hal_->queue, t.create_view(), argb, W, H, W));
  comparar(lectura::leer(*hal_, t), im, "render_to_view");
}

struct CasoBlur {
  Rect rect;
  float sigma;
};

TEST_P(Lectura, BlurCoincideConLaReferencia) {
  // The rectangles also test the clipping to 64x48. For example {-5, 30, 30, 40} spans x -5..25
  // and y 30..70, of which x 0..25 and y 30..48 lie on the texture.
  const CasoBlur casos[] = {
      {{10, 8, 30, 20}, 2.0f},      // inside
      {{-5, 30, 30, 40}, 1.5f},     // partly outside, bottom-left
      {{40, -3, 40, 12}, 0.1f},     // radius 1
      {{0, 0, float(W), float(H)}, 8.0f},
  };
  // One compositor serves all the cases, while image, texture and encoder are new each time, so
  // whatever it keeps between calls must not alter the next result.
  BlurCompositor blur(hal_->device);
  for (auto& c : casos) {
    auto im = referencia::patron(W, H);
    auto t = lectura::textura_con(*hal_, im);
    auto enc = hal_->device.create_command_encoder("pintra-prueba");
    blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, c.rect, c.sigma);
    // Recording alone changes no pixels; the submit has to come before the readback.
    hal_->queue.submit(enc.finish());
    comparar(lectura::leer(*hal_, t), referencia::blur(im, c.rect, c.sigma), "blur");
  }
}

TEST_P(Lectura, BlurNoLeeFilasViejasDelScratch) {
  // A first blur of another rectangle leaves the scratch dirty; the second must not see it.
  BlurCompositor blur(hal_->device);
  auto im = referencia::patron(W, H);
  auto t = lectura::textura_con(*hal_, im);
  auto enc = hal_->device.create_command_encoder("pintra-prueba");
  // Covers the whole texture with a wide blur, so the intermediate contents it leaves extend past
  // the next rectangle on every side. Its own result is not compared.
  blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, {0, 0, float(W), float(H)}, 6.0f);
  hal_->queue.submit(enc.finish());
  // A fresh texture with the same pattern leaves the compositor as the only thing carried over
  // from the first blur.
  auto t2 = lectura::textura_con(*hal_, im);
  auto enc2 = hal_->device.create_command_encoder("pintra-prueba");
  blur.blur(hal_->device, hal_->queue, enc2, t2.create_view(), W, H, {8, 20, 40, 10}, 3.0f);
  hal_->queue.submit(enc2.finish());
  comparar(lectura::leer(*hal_, t2), referencia::blur(im, {8, 20, 40, 10}, 3.0f), "blur tras scratch sucio");
}

TEST_P(Lectura, RectanguloFueraNoTocaNada) {
  BlurCompositor blur(hal_->device);
  ColorFilterCompositor filtro(hal_->device);
  auto im = referencia::patron(W, H);
  auto t = lectura::textura_con(*hal_, im);
  auto enc = hal_->device.create_command_encoder("pintra-prueba");
  // Starts at x = 69, five pixels past the right edge, so clipping leaves nothing to blur.
  blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, {float(W) + 5, 0, 10, 10}, 3.0f);
  // An all-zero matrix would turn each pixel it touched into transparent black, so even one
  // filtered pixel would show.
  ColorMatrix cero{};
  filtro.apply(hal_->device, hal_->queue, enc, t.create_view(), W, H, {-20, -20, 10, 10}, cero);
  // This rectangle does lie inside the texture; here it is the zero sigma that must make the call
  // do nothing.
  blur.blur(hal_->device, hal_->queue, enc, t.create_view(), W, H, {4, 4, 10, 10}, 0.0f);
  hal_->queue.submit(enc.finish());
  comparar(lectura::leer(*hal_, t), im, "fuera");
}

TEST_P(Lectura, FiltroDeColorCoincideConLaReferencia) {
  // A matrix is four rows of five: each row gives the weights of R, G, B and A for one output
  // channel, then a constant to add.
  const ColorMatrix sepia{0.393f, 0.769f, 0.189f, 0, 0,    0.349f, 0.686f, 0.168f, 0, 0,
                          0.272f, 0.534f, 0.131f, 0, 0,    0,      0,      0,      1, 0};
  // Adds 0.5 to red, so any red above 0.5 goes past 1 and tests the clamping as well.
  const ColorMatrix rojo_mas{1, 0, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  // Moves blue to red, red to green and green to blue, which would reveal swapped rows and
  // columns. Alpha becomes 0.5 * a + 0.25, so an opaque pixel ends at 0.75.
  const ColorMatrix canales{0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0.5f, 0.25f};
  struct C {
    Rect r;
    const ColorMatrix* m;
  } casos[] = {{{5, 5, 40, 30}, &sepia}, {{30, 20, 100, 100}, &rojo_mas}, {{0, 0, 17, float(H)}, &canales}};
  ColorFilterCompositor filtro(hal_->device);
  for (auto& c : casos) {
    auto im = referencia::patron(W, H);
    auto t = lectura::textura_con(*hal_, im);
    auto enc = hal_->device.create_command_encoder("pintra-prueba");
    filtro.apply(hal_->device, hal_->queue, enc, t.create_view(), W, H, c.r, *c.m);
    hal_->queue.submit(enc.finish());
    comparar(lectura::leer(*hal_, t), referencia::filtro(im, c.r, *c.m), "filtro");
  }
}

TEST_P(Lectura, OverlayComponePremultiplicadoEnElRectangulo) {
  OverlayCompositor over(hal_->device);
  // The reference blends premultiplied colours; a compositor in straight mode would use another
  // formula and the comparison would mean nothing.
  ASSERT_FALSE(over.straight());
  auto dst = referencia::patron(W, H);
  // The source has the size of the target rectangle, 20x12, so texels map one to one. At (7, 30)
  // it covers x 7..27 and y 30..42, all inside the destination.
  auto src = referencia::patron(20, 12, false);
  auto t = lectura::textura_con(*hal_, dst);
  auto s = lectura::textura_con(*hal_, src, "pintra-prueba-fuente");
  auto enc = hal_->device.create_command_encoder("pintra-prueba");
  over.composite_rect(hal_->device, hal_->queue, enc, t.create_view(), s.create_view(), {7, 30, 20, 12}, W, H);
  hal_->queue.submit(enc.finish());
  comparar(lectura::leer(*hal_, t), referencia::overlay(dst, src, 7, 30), "overlay");
}

// Runs each test once per backend and takes the suffix, vk or gl, from the case.
INSTANTIATE_TEST_SUITE_P(Backends, Lectura, ::testing::Values(Caso{"vk", gpu::BackendSet::vulkan()},
                                                             Caso{"gl", gpu::BackendSet::gl()}),
                         [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace pintra_hal
