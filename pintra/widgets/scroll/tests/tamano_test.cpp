#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pintra_compositor/otro_cuadro.hpp"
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

// A painter that measures a new size asks for the frame built with it; the same size
// asks for nothing, so the frames stop once the sizes settle.
TEST(TamanoVisible, UnValorNuevoPideOtroCuadro) {
  namespace oc = pintra_compositor::otro_cuadro;
  oc::tomar();
  TamanoVisible a;
  AltoVisible h;
  struct Paso {
    const char* que;
    std::function<void()> escribir;
    bool pide;
  } pasos[] = {
      {"primera medida", [&] { a.escribir(264, 628); }, true},
      {"la misma", [&] { a.escribir(264, 628); }, false},
      {"otro alto", [&] { a.escribir(264, 828); }, true},
      {"otro ancho", [&] { a.escribir(300, 828); }, true},
      {"negativo sobre cero", [&] { TamanoVisible b; b.escribir(-4, -1); }, false},
      {"alto nuevo", [&] { h.escribir(400); }, true},
      {"alto igual", [&] { h.escribir(400); }, false},
  };
  for (const auto& p : pasos) {
    p.escribir();
    EXPECT_EQ(oc::tomar(), p.pide) << p.que;
    EXPECT_FALSE(oc::tomar()) << p.que << ": taken once";
  }
}

TEST(ClampOffset, Tabla) {
  struct Caso { float off, cont, vista, esperado; };
  for (const Caso& c : {Caso{-5, 100, 50, 0}, Caso{20, 100, 50, 20}, Caso{80, 100, 50, 50},
                        Caso{10, 30, 50, 0}}) {
    EXPECT_EQ(clamp_offset(c.off, c.cont, c.vista), c.esperado) << c.off << " " << c.cont;
  }
}
}  // namespace
