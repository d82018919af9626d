// Text laid out by the text layer, recorded through the scene sink, rendered on the CPU.

#include <gtest/gtest.h>

#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_raster/huella.hpp"
#include "pintra_raster/texto.hpp"
#include "pintra_text/typesetter.hpp"

namespace pintra_raster {
namespace {

// Columns holding ink (a channel darker than mid grey) in a white image.
std::pair<int, int> ink_columns(const Pixmap& p) {
  int lo = -1, hi = -1;
  for (std::uint32_t x = 0; x < p.width; ++x)
    for (std::uint32_t y = 0; y < p.height; ++y)
      if (((p.at(x, y) >> 8) & 255) < 128) {
        if (lo < 0) lo = int(x);
        hi = int(x);
        break;
      }
  return {lo, hi};
}

TEST(TextoEnEscena, LabelsDrawWhereTheLayoutSaysAndKeepTheirFontIdentity) {
  auto ts = pintra_text::Typesetter::embedded_only();
  pintra_text::LayoutParams lp;
  lp.size = 20;
  lp.underline = true;
  const auto layout = ts.layout("Hola mundo", lp);
  FontIds ids;
  Scene s;
  {
    SceneGlyphSink sink(s, ids);
    pintra_text::draw_layout_xf(sink, layout, pintra_text::Color{0, 0, 0, 1}, pintra_text::Affine::translate(10, 8));
  }
  ASSERT_FALSE(s.encoding().resources.glyph_runs.empty());
  CpuRenderer r;
  Pixmap p(200, 48);
  ASSERT_TRUE(r.render(s, p, Color{1, 1, 1, 1}).has_value());
  const auto [lo, hi] = ink_columns(p);
  EXPECT_GE(lo, 10);
  EXPECT_LE(lo, 13);
  // The underline runs the whole advance.
  EXPECT_NEAR(hi, 10 + int(layout.width()), 2);

  // The same layout drawn again next frame records the same font identity and fingerprint.
  Scene again;
  {
    SceneGlyphSink sink(again, ids);
    pintra_text::draw_layout_xf(sink, layout, pintra_text::Color{0, 0, 0, 1}, pintra_text::Affine::translate(10, 8));
  }
  EXPECT_EQ(*huella::huella_escena(s), *huella::huella_escena(again));
}

}  // namespace
}  // namespace pintra_raster
