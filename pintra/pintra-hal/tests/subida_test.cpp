// The atlas upload's clipping and the pixmap upload's checks, on the scripted backend.
#include "pintra_hal/guion.hpp"
#include "pintra_hal/hal.hpp"
#include "pintra_hal/subida.hpp"

namespace pintra_hal {
namespace {

using namespace gpu;
namespace guion = gpu::guion;

// Prepares a device and the layout and sampler that each atlas borrows. The script is declared
// before the Hal, so it is installed before the bring-up and outlives the device that uses it.
class Atlas : public ::testing::Test {
 protected:
  void SetUp() override {
    hal_ = std::move(*Hal::new_inner(nullptr));
    rec_.layout = hal_.device.create_bind_group_layout({"pintra-atlas-bgl",
                                                        {{0, ShaderStage::Fragment, BindingType::FloatTexture},
                                                         {1, ShaderStage::Fragment, BindingType::FilteringSampler}}});
    rec_.sampler = hal_.device.create_sampler({.label = "pintra-atlas-sampler"});
  }
  // Keeps only the writes aimed at the atlas texture, in order, so that uploads to anything else
  // cannot disturb the counts.
  std::vector<guion::Escritura> texturas() {
    std::vector<guion::Escritura> out;
    for (auto& e : g_->escrituras_copia())
      if (e.destino == "pintra-atlas") out.push_back(e);
    return out;
  }
  guion::Instalado g_;
  Hal hal_;
  subida::AtlasTextura::Recursos rec_;
};

// A texture of side 0 is refused by the device, hence the raise to 1.
TEST_F(Atlas, LadoCeroEsUno) {
  subida::AtlasTextura a(hal_.device, rec_, 0);
  EXPECT_EQ(a.side(), 1u);
  EXPECT_EQ(a.texture().width(), 1u);
}

TEST_F(Atlas, RectanguloQueSobrepasaSeRecorta) {
  subida::AtlasTextura a(hal_.device, rec_, 8);
  std::vector<std::uint8_t> img(64);
  // Each byte holds its own index, so a written value tells where it was read from: 46 is row 5,
  // column 6.
  for (std::size_t i = 0; i < 64; ++i) img[i] = std::uint8_t(i);
  // The 4x10 request at (6, 5) runs over the 8x8 atlas; 8 - 6 and 8 - 5 leave 2x3.
  a.subir(hal_.queue, img, 6, 5, 4, 10);
  auto w = texturas();
  ASSERT_EQ(w.size(), 1u);
  std::vector<std::byte> esperado;
  // The rows are packed tightly, without the source stride: 46 47, 54 55, 62 63. That is why the
  // recorded pitch is 2.
  for (std::uint8_t y = 5; y < 8; ++y)
    for (std::uint8_t x = 6; x < 8; ++x) esperado.push_back(std::byte(y * 8 + x));
  EXPECT_EQ(w[0].datos, esperado);
  auto ll = g_->llamadas_copia();
  EXPECT_EQ(ll.back(), "write_texture pintra-atlas (6, 5) 2x3 pitch 2");
}

TEST_F(Atlas, NadaSiEmpiezaEnElBordeOFaltanDatos) {
  subida::AtlasTextura a(hal_.device, rec_, 8);
  std::vector<std::uint8_t> img(64);
  // The first three calls have nothing to copy: x at the edge, y at the edge, and a width of zero.
  a.subir(hal_.queue, img, 8, 0, 2, 2);
  a.subir(hal_.queue, img, 0, 8, 2, 2);
  a.subir(hal_.queue, img, 0, 0, 0, 2);
  a.subir(hal_.queue, std::span(img).first(8 * 3 + 1), 0, 0, 2, 4);  // needs 8*3+2 bytes
  EXPECT_TRUE(texturas().empty());
  // The last row needs just its own two bytes and not a full stride, so 26 bytes are enough where
  // 25 were refused.
  a.subir(hal_.queue, std::span(img).first(8 * 3 + 2), 0, 0, 2, 4);
  EXPECT_EQ(texturas().size(), 1u);
}

TEST_F(Atlas, PixmapDeOtroTamanoSeRechaza) {
  auto t = hal_.device.create_texture({"pintra-intermediate", {4, 2, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst});
  // Eight pixels fit 2x4 as well as 4x2, so the first call can fail only on the shape; the second
  // has the right shape but one pixel too few.
  std::vector<std::uint32_t> px(8, 0xFF102030u);
  auto r = subida::render_to_view(hal_.queue, t.create_view(), px, 2, 4, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "pixmap 2x4 para una vista 4x2");
  EXPECT_FALSE(subida::render_to_view(hal_.queue, t.create_view(), std::span(px).first(7), 4, 2, 4));
  ASSERT_TRUE(subida::render_to_view(hal_.queue, t.create_view(), px, 4, 2, 4));
  // The last write comes from the accepted call. The word 0xFF102030 must arrive as the bytes 10
  // 20 30 FF.
  auto w = g_->escrituras_copia().back();
  EXPECT_EQ(w.datos[0], std::byte(0x10));  // red first
  EXPECT_EQ(w.datos[3], std::byte(0xFF));  // alpha last
}

}  // namespace
}  // namespace pintra_hal
