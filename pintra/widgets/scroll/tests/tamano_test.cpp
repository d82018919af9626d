#include <gtest/gtest.h>

#include <cmath>

#include "pintra_widget_scroll/tamano.hpp"

namespace {
using pintra_widget_scroll::AltoVisible;
using pintra_widget_scroll::clamp_offset;
using pintra_widget_scroll::TamanoVisible;

TEST(TamanoVisible, EmpiezaEnCeroYLasCopiasCompartenElValor) {
  TamanoVisible a;
  EXPECT_EQ(a.px(), std::make_pair(0.0f, 0.0f));
  TamanoVisible b = a;
  b.escribir(916, 670);
  EXPECT_EQ(a.px(), std::make_pair(916.0f, 670.0f));
  TamanoVisible otro;
  EXPECT_EQ(otro.px(), std::make_pair(0.0f, 0.0f));
}

TEST(TamanoVisible, NegativosYNanQuedanEnCero) {
  TamanoVisible a;
  a.escribir(-3, std::nanf(""));
  EXPECT_EQ(a.px(), std::make_pair(0.0f, 0.0f));
  AltoVisible h;
  h.escribir(-1);
  EXPECT_EQ(h.px(), 0.0f);
  AltoVisible h2 = h;
  h2.escribir(628);
  EXPECT_EQ(h.px(), 628.0f);
}

TEST(ClampOffset, Tabla) {
  struct Caso { float off, cont, vista, esperado; };
  for (const Caso& c : {Caso{-5, 100, 50, 0}, Caso{20, 100, 50, 20}, Caso{80, 100, 50, 50},
                        Caso{10, 30, 50, 0}}) {
    EXPECT_EQ(clamp_offset(c.off, c.cont, c.vista), c.esperado) << c.off << " " << c.cont;
  }
}
}  // namespace
