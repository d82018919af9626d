/*
 * Checks the panel painters by drawing into a recording scene and reading the calls back as boxes,
 * gradient stops and colours. The cases sit on the limits of each rule: clamped colour channels,
 * the radius at which the highlight disappears, the extremes of the pulse and the narrowest line
 * that holds a dot.
 */
#include <gtest/gtest.h>

#include "pintra_raster/scene.hpp"
#include "pintra_widget_panel/panel.hpp"
#include "pintra_widget_prueba/escena_grabada.hpp"

namespace {
using namespace pintra_widget_panel;
namespace pr = pintra_widget_prueba;
using B = std::array<std::uint8_t, 4>;

TEST(PanelStyle, DeltaAclaraArribaYOscureceAbajo) {
  // Red would reach 1.05 at the top and blue -0.08 at the bottom, so both clamps are exercised;
  // green moves freely to 0.6 and 0.4.
  PanelStyle st{{0.95f, 0.5f, 0.02f, 1}, {}, 0, 0, 0.1f};
  const Color t = st.bg_top(), b = st.bg_bot();
  EXPECT_FLOAT_EQ(t.r, 1);
  EXPECT_FLOAT_EQ(t.g, 0.6f);
  EXPECT_FLOAT_EQ(t.b, 0.12f);
  EXPECT_FLOAT_EQ(b.r, 0.85f);
  EXPECT_FLOAT_EQ(b.g, 0.4f);
  EXPECT_FLOAT_EQ(b.b, 0);
  EXPECT_EQ(t.a, 1);
  EXPECT_EQ(b.a, 1);
}

TEST(PanelSignature, LineaSoloSiCabe) {
  // The width is 40: radius 18 needs more than 2 x 18 + 4 = 40 and fails, while 17 needs more than
  // 38. The line then runs from 10 + 17 = 27 to 50 - 17 = 33, with alpha 0.5 x 0.5.
  struct { double radius; std::size_t dibujos; double x0, x1; } casos[] = {{18, 1, 0, 0}, {17, 2, 27, 33}};
  for (auto c : casos) {
    pr::EscenaGrabada g;
    PanelStyle st{{0.2f, 0.2f, 0.2f, 1}, {1, 1, 1, 0.5f}, c.radius, 0.5f, 0.05f};
    paint_panel_signature(g.escena(), {10, 5, 40, 60}, st);
    auto d = g.dibujos();
    ASSERT_EQ(d.size(), c.dibujos) << c.radius;
    ASSERT_EQ(d[0].paradas.size(), 2u);
    EXPECT_EQ(*d[0].lineal, (std::array<double, 4>{10, 5, 10, 65}));
    if (c.dibujos == 2) {
      EXPECT_EQ(d[1].caja(), (std::array<double, 4>{c.x0, 5, c.x1, 6}));
      EXPECT_FLOAT_EQ(d[1].color->a, 0.25f);
    }
  }
}

TEST(Sheen, TresParadasYRadioLimitado) {
  pr::EscenaGrabada g;
  paint_sheen(g.escena(), {0, 0, 20, 10}, 10, 10, 12);
  paint_sheen(g.escena(), {0, 0, 0, 10}, 10, 10, 12);  // empty: nothing
  auto d = g.dibujos();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].paradas.size(), 3u);
  EXPECT_EQ(pr::bytes(d[0].paradas[0].color), (B{255, 255, 255, 10}));
  EXPECT_EQ(pr::bytes(d[0].paradas[1].color), (B{255, 255, 255, 0}));
  EXPECT_EQ(pr::bytes(d[0].paradas[2].color), (B{0, 0, 0, 12}));
  EXPECT_FLOAT_EQ(d[0].paradas[1].offset, 0.5f);
  EXPECT_EQ(d[0].caja(), (std::array<double, 4>{0, 0, 20, 10}));
  EXPECT_FALSE(d[0].par_impar);
}

TEST(Halo, AlfaSegunElTiempo) {
  // The alpha is 90 x the pulse with the fraction dropped: 49.5 gives 49, 67.5 gives 67 and 31.5
  // gives 31. Time 2 repeats time 0.
  struct { double t; std::uint8_t a; } casos[] = {{0, 49}, {0.5, 67}, {1.5, 31}, {2, 49}};
  for (auto c : casos) {
    EXPECT_EQ(halo_alpha(c.t), c.a) << c.t;
    pr::EscenaGrabada g;
    paint_pulse_halo(g.escena(), {0, 0, 22, 22}, c.t, {0.5f, 0.5f, 1, 1});
    auto d = g.dibujos();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(pr::bytes(*d[0].color)[3], c.a);
  }
  pr::EscenaGrabada g;
  paint_pulse_halo(g.escena(), {0, 0, 22, 22}, 0, {1, 1, 1, 1});
  auto caja = g.dibujos()[0].caja();  // radius 11 x 0.55 = 6.05 around (11, 11)
  EXPECT_NEAR(caja[0], 11 - 6.05, 1e-3);
  EXPECT_NEAR(caja[2], 11 + 6.05, 1e-3);
}

TEST(DottedLine, PosicionesDeLosPuntos) {
  pr::EscenaGrabada g;
  paint_dotted_line(g.escena(), {100, 0, 40, 11}, {1, 1, 1, 1});
  auto d = g.dibujos();
  ASSERT_EQ(d.size(), 6u);
  // The limit is 140 - 6 = 134: the dot at 131 ends at 133 and fits, the next would end at 138.
  const double xs[] = {106, 111, 116, 121, 126, 131};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(d[i].caja()[0], xs[i], 1e-4);
    EXPECT_NEAR(d[i].caja()[2], xs[i] + 2, 1e-4);
    EXPECT_NEAR(d[i].caja()[1], 4.5, 1e-4);
    EXPECT_NEAR(d[i].caja()[3], 6.5, 1e-4);
  }
  pr::EscenaGrabada estrecha;
  paint_dotted_line(estrecha.escena(), {0, 0, 13.9f, 11}, {1, 1, 1, 1});
  EXPECT_TRUE(estrecha.dibujos().empty());
  // The same scene is reused, which works because the 13.9 wide line left it empty.
  paint_dotted_line(estrecha.escena(), {0, 0, 14, 11}, {1, 1, 1, 1});
  EXPECT_EQ(estrecha.dibujos().size(), 1u);
}

}  // namespace
