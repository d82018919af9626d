/*
 * Checks the badge builders by inspecting the views they return and the shapes their painters
 * record. One table covers the pill's text, width, label and colours, another the dot's colour for
 * each kind. The last test runs both painters on given rectangles and compares positions, gradient
 * stops and alpha.
 */
#include <gtest/gtest.h>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_badge/badge.hpp"
#include "pintra_widget_prueba/inspector.hpp"

namespace {
using namespace pintra_widget_badge;
namespace pr = pintra_widget_prueba;
using B = std::array<std::uint8_t, 4>;

TEST(CountBadge, AnchosYTextos) {
  // The widths follow the shown text, so 100 and 250 both give 3 x 6.5 + 10 = 29.5. The label
  // keeps the exact count, 250, where the pill shows "99+".
  struct { std::uint32_t n; const char* texto; float ancho; const char* etiqueta; } casos[] = {
      {0, "0", 16.5f, "0"}, {9, "9", 16.5f, "9"}, {99, "99", 23, "99"}, {100, "99+", 29.5f, "100"}, {250, "99+", 29.5f, "250"}};
  for (auto c : casos) {
    auto v = count_badge_view<int>(c.n, 3);
    EXPECT_EQ(pr::texto(v), c.texto);
    EXPECT_EQ(v.style.size.width, pintra_layout::Dimension::length(c.ancho)) << c.n;
    EXPECT_EQ(v.style.size.height, pintra_layout::Dimension::length(16));
    EXPECT_EQ(pr::etiqueta(v), c.etiqueta);
    EXPECT_EQ(pr::rol(v), 25);
    EXPECT_EQ(pr::bytes(*v.fill), (B{220, 80, 80, 255}));
    EXPECT_EQ(pr::bytes(v.text_spec->color), (B{248, 248, 250, 255}));
    EXPECT_EQ(v.radius, 8);
  }
}

TEST(Badges, ColoresPorClase) {
  const B esperados[] = {{60, 130, 220, 255}, {70, 180, 110, 255}, {220, 160, 40, 255}, {220, 80, 80, 255}, {120, 130, 150, 255}};
  for (std::uint8_t k = 0; k < 5; ++k) EXPECT_EQ(pr::bytes(*dot_badge_view<int>(k).fill), esperados[k]);
}

TEST(Badges, Pintores) {
  auto ts = pintra_text::Typesetter::embedded_only();
  auto dot = pr::pintar(dot_badge_view<int>(0), ts, {10, 20, 8, 8});
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(pr::bytes(*dot[0].color), (B{255, 255, 255, 90}));
  const double r = std::fmax(0.18 * 8, 1.0);
  // The centre is at x = 10 + 4 = 14 and the radius is 1.44, so the left edge is at 12.56.
  EXPECT_NEAR(dot[0].caja()[0], 14 - r, 1e-4);
  EXPECT_NEAR(dot[0].caja()[1], 20 + 0.33 * 8 - r, 1e-4);
  auto pill = pr::pintar(count_badge_view<int>(5, 0), ts, {0, 0, 16.5f, 16});
  ASSERT_EQ(pill.size(), 1u);
  ASSERT_EQ(pill[0].paradas.size(), 2u);
  EXPECT_EQ(pr::bytes(pill[0].paradas[0].color), (B{255, 255, 255, 35}));
  EXPECT_EQ(pr::bytes(pill[0].paradas[1].color), (B{255, 255, 255, 0}));
  EXPECT_EQ(*pill[0].lineal, (std::array<double, 4>{0, 0, 0, 8}));
  // A rectangle of zero width must record no shape.
  EXPECT_TRUE(pr::pintar(dot_badge_view<int>(0), ts, {0, 0, 0, 8}).empty());
}

}  // namespace
