/*
 * Checks the layout against rectangles worked out by hand, then the painter that sits on top of
 * it. Positions are compared within a small tolerance because rows accumulate float sums;
 * whole-rectangle results are compared exactly, since those are copies of the input rectangle or
 * divide evenly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "teselo_treemap/paint.hpp"
#include "teselo_treemap/squarify.hpp"

namespace {
using teselo_render::geom::Rect;
using teselo_treemap::squarify::squarify;

// The index i only labels a failure, so the message tells which rectangle was off.
void cerca(const Rect& r, float x, float y, float w, float h, int i) {
  EXPECT_NEAR(r.x, x, 1e-3) << "item " << i;
  EXPECT_NEAR(r.y, y, 1e-3) << "item " << i;
  EXPECT_NEAR(r.w, w, 1e-3) << "item " << i;
  EXPECT_NEAR(r.h, h, 1e-3) << "item " << i;
}

TEST(Squarify, VacioYUnSolo) {
  EXPECT_TRUE(squarify({}, Rect{0, 0, 10, 10}).empty());
  const std::vector<double> uno{1};
  EXPECT_EQ(squarify(uno, Rect{0, 0, 100, 50}), std::vector<Rect>{(Rect{0, 0, 100, 50})});
}

TEST(Squarify, EjemploClasico) {
  const std::vector<double> p{6, 6, 4, 3, 2, 2, 1};
  // The weights sum to 24, the area of 6x4, so each weight is its own area. The rows come out as
  // {6, 6}, {4, 3}, {2}, {2}, {1}: adding 4 to the first row would raise its worst ratio from 1.5
  // to 4.
  const auto r = squarify(p, Rect{0, 0, 6, 4});
  ASSERT_EQ(r.size(), 7u);
  const float t = 7.0f / 3.0f;
  cerca(r[0], 0, 0, 3, 2, 0);
  cerca(r[1], 0, 2, 3, 2, 1);
  cerca(r[2], 3, 0, 12.0f / 7.0f, t, 2);
  cerca(r[3], 3 + 12.0f / 7.0f, 0, 9.0f / 7.0f, t, 3);
  cerca(r[4], 3, t, 1.2f, 4 - t, 4);
  cerca(r[5], 4.2f, t, 1.2f, 4 - t, 5);
  cerca(r[6], 5.4f, t, 0.6f, 4 - t, 6);
  // Exact quotients: f64 divided, stored as f32.
  EXPECT_EQ(r[2].w, static_cast<float>(4.0 / 7.0 * 3.0));
}

TEST(Squarify, PesosInutilizablesReciben_ElRectanguloEntero) {
  // Each usable weight gets area 8. Against a side of 4, one alone has ratio 2 and both together
  // also have 2, and only a worse ratio closes a row.
  const Rect todo{0, 0, 4, 4};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double malo : {0.0, -3.0, nan, inf}) {
    const std::vector<double> p{1, malo, 1};
    const auto r = squarify(p, todo);
    EXPECT_EQ(r[1], todo) << malo;
    // A tie keeps both in one column 4 wide.
    cerca(r[0], 0, 0, 4, 2, 0);
    cerca(r[2], 0, 2, 4, 2, 2);
  }
  const std::vector<double> ceros{0, 0};
  EXPECT_EQ(squarify(ceros, todo), (std::vector<Rect>{todo, todo}));
  // Usable weights in a rectangle of zero width have no area to share, so both keep it.
  const std::vector<double> unos{1, 2};
  EXPECT_EQ(squarify(unos, Rect{1, 1, 0, 5}), (std::vector<Rect>{Rect{1, 1, 0, 5}, Rect{1, 1, 0, 5}}));
}

TEST(Squarify, IgualesEnCuadradoSiguenElOrdenDeEntrada) {
  const std::vector<double> p{1, 1, 1, 1};
  const auto r = squarify(p, Rect{0, 0, 2, 2});
  // A third item would raise the left column's ratio from 1 to 2.25, so it closes with two. The
  // remaining 1x2 is higher than wide and takes one item per row.
  cerca(r[0], 0, 0, 1, 1, 0);
  cerca(r[1], 0, 1, 1, 1, 1);
  cerca(r[2], 1, 0, 1, 1, 2);
  cerca(r[3], 1, 1, 1, 1, 3);
  double suma = 0;
  for (const auto& x : r) suma += double(x.w) * x.h;
  EXPECT_NEAR(suma, 4.0, 1e-5);
}

TEST(PaintTreemap, SaltaTeselasChicasYPesosInutilizables) {
  using Item = teselo_treemap::paint::Item<std::string>;
  // The tiles are 3x1 for "a" and 1x1 for "b". A gap of 0.3 takes 0.6 from each dimension, leaving
  // 2.4x0.4 and 0.4x0.4.
  const std::vector<Item> items{{"a", 3}, {"b", 1}, {"nan", std::nan("")}, {"cero", 0}};
  std::vector<std::pair<std::string, Rect>> pintados;
  teselo_treemap::paint::paint_treemap<std::string>(
      items, Rect{0, 0, 4, 1}, 0.3f, [&](Rect r, const std::string& d) { pintados.emplace_back(d, r); });
  ASSERT_EQ(pintados.size(), 2u);
  EXPECT_EQ(pintados[0].first, "a");
  cerca(pintados[0].second, 0.3f, 0.3f, 2.4f, 0.4f, 0);
  EXPECT_EQ(pintados[1].first, "b");
  pintados.clear();
  teselo_treemap::paint::paint_treemap<std::string>(
      items, Rect{0, 0, 4, 1}, 0.5f, [&](Rect r, const std::string& d) { pintados.emplace_back(d, r); });
  EXPECT_TRUE(pintados.empty()) << "a gap of half the smaller side leaves nothing to paint";
}
}  // namespace
