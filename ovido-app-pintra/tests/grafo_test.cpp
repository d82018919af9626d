/*
 * Checks the ring layout of graph nodes and the zoom and offset that fit the graph to a canvas,
 * each against worked values.
 */
#include <gtest/gtest.h>

#include "ovido_app_pintra/grafo.hpp"

namespace {
using namespace ovido_app_pintra::grafo;

TEST(Grafo, Posiciones) {
  auto uno = posiciones(1, 148, 46);
  ASSERT_EQ(uno.size(), 1u);
  EXPECT_NEAR(uno[0].x, 746, 1e-3);
  // The box is centred on its ring point, hence minus half of 46. One node uses 0.45 + 0.55 / 30
  // of the 430 radius, 201.4, so 430 - 201.4 - 23 = 205.6.
  EXPECT_NEAR(uno[0].y, 430 - (0.45f + 0.55f / 30) * 430 - 23, 1e-3);
  EXPECT_NEAR(uno[0].y, 205.6, 0.1);
  auto cuatro = posiciones(4, 148, 46);
  EXPECT_NEAR(cuatro[0].x + 74, 820, 1e-3);
  EXPECT_GT(cuatro[1].x + 74, 820);
  EXPECT_NEAR(cuatro[1].y + 23, 430, 1e-3);
  EXPECT_NEAR(cuatro[2].x + 74, 820, 1e-3);
  EXPECT_GT(cuatro[2].y + 23, 430);
  EXPECT_LT(cuatro[3].x + 74, 820);
  auto treinta = posiciones(30, 148, 46);
  EXPECT_NEAR(treinta[0].x, 746, 1e-3);
  EXPECT_NEAR(treinta[0].y, -23, 1e-3);
  EXPECT_NEAR(treinta[15].x, 746, 1e-3);
  EXPECT_NEAR(treinta[15].y, 837, 1e-3);
  EXPECT_TRUE(posiciones(0, 148, 46).empty());
}

TEST(Grafo, Encuadre) {
  struct Caso { float w, h; std::uint64_t n; float px, py, z; };
  // Expected zoom is min(w / 1860, h / 1000) held to 0.25..1, and the offset centres 1640 by 860:
  // 670 / 1000 = 0.67, then (1280 - 1640 x 0.67) / 2 = 90.6.
  for (const Caso& c : {Caso{1280, 670, 5, 90.6f, 46.9f, 0.67f}, Caso{2000, 1200, 3, 180, 170, 1},
                        Caso{300, 200, 1, -55, -7.5f, 0.25f}, Caso{0.5f, 600, 3, 0, 0, 1}, Caso{800, 600, 0, 0, 0, 1}}) {
    const auto [p, z] = encuadre(c.w, c.h, c.n);
    EXPECT_NEAR(p.x, c.px, 1e-3) << c.w;
    EXPECT_NEAR(p.y, c.py, 1e-3) << c.w;
    EXPECT_NEAR(z, c.z, 1e-6) << c.w;
  }
}
}  // namespace
