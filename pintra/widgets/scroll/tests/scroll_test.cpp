#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_scroll/fisica.hpp"
#include "pintra_widget_scroll/numeros.hpp"
#include "pintra_widget_scroll/scroll.hpp"
#include "pintra_text/typesetter.hpp"

namespace {
using namespace pintra_widget_scroll;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;

std::string d(float x) { return std::to_string(static_cast<int>(std::lround(x * 10))); }  // tenths

TEST(ScrollFunciones, ClampOffset) {
  struct { float o, c, v, esperado; } casos[] = {
      {-5, 100, 50, 0}, {20, 100, 50, 20}, {80, 100, 50, 50}, {10, 40, 50, 0}, {std::nanf(""), 100, 50, 0}};
  for (auto k : casos) EXPECT_EQ(clamp_offset(k.o, k.c, k.v), k.esperado) << k.o;
}

TEST(ScrollFunciones, ThumbGeometry) {
  struct { float o, c, v; Pulgar p; } casos[] = {
      {0, 0, 100, {100, 0, 0}},           // no content
      {0, 80, 100, {100, 0, 0}},          // not taller than the viewport
      {0, 10000, 100, {28, 0, 137.5f}},   // minimum thumb
      {9900, 10000, 100, {28, 72, 137.5f}},
      {50, 200, 100, {50, 25, 2}},
      {-10, 200, 100, {50, 0, 2}},
      {20, 30, 20, {20, 0, 0}},           // thumb as long as the track: ratio 0
  };
  for (auto k : casos) {
    Pulgar g = thumb_geometry(k.o, k.c, k.v);
    EXPECT_FLOAT_EQ(g.largo, k.p.largo) << k.o << " " << k.c;
    EXPECT_FLOAT_EQ(g.posicion, k.p.posicion) << k.o << " " << k.c;
    EXPECT_FLOAT_EQ(g.razon, k.p.razon) << k.o << " " << k.c;
  }
}

TEST(ScrollFunciones, Fisica) {
  auto [v1, d1] = fling_step(100, 0.5f, 1);
  EXPECT_FLOAT_EQ(v1, 100);
  EXPECT_FLOAT_EQ(d1, 50);
  auto [v2, d2] = fling_step(100, 1, 0.5f);
  EXPECT_FLOAT_EQ(v2, 50);
  EXPECT_NEAR(d2, -50 / std::log(0.5f), 1e-3);
  EXPECT_FLOAT_EQ(pull_progress(5, 0), 0);
  EXPECT_FLOAT_EQ(pull_progress(5, 10), 0.5f);
  EXPECT_FLOAT_EQ(pull_progress(50, 10), 1);
  EXPECT_FLOAT_EQ(collapsed_height(30, 100, 40), 70);
  EXPECT_FLOAT_EQ(collapsed_height(90, 100, 40), 40);
  EXPECT_FLOAT_EQ(collapsed_height(-5, 100, 40), 100);
  EXPECT_FLOAT_EQ(collapse_fraction(30, 100, 40), 0.5f);
  EXPECT_FLOAT_EQ(collapse_fraction(30, 40, 40), 1);
  EXPECT_FLOAT_EQ(collapse_fraction(300, 100, 40), 1);
  EXPECT_FLOAT_EQ(thumb_autohide_alpha(0), 1);
  EXPECT_FLOAT_EQ(thumb_autohide_alpha(1.2f), 1);
  EXPECT_NEAR(thumb_autohide_alpha(1.4f), 0.5f, 1e-5);
  EXPECT_NEAR(thumb_autohide_alpha(1.6f), 0, 1e-6);
  EXPECT_FLOAT_EQ(thumb_autohide_alpha(2), 0);
  EXPECT_FLOAT_EQ(approach(0, 10, 0.96f), 10);
  EXPECT_FLOAT_EQ(approach(0, 10, 0.5f), 5);
  EXPECT_FLOAT_EQ(approach(0, 10, 7), 10);
}

TEST(ScrollFunciones, NumerosSaturanYNanEsCero) {
  EXPECT_EQ(saturar<std::uint8_t>(300.7), 255);
  EXPECT_EQ(saturar<std::uint8_t>(-3), 0);
  EXPECT_EQ(saturar<std::uint8_t>(std::nan("")), 0);
  EXPECT_EQ(saturar<std::uint8_t>(49.9), 49);
  EXPECT_EQ(saturar<std::int32_t>(1e20), 2147483647);
  EXPECT_FLOAT_EQ(clampf(std::nanf(""), 0, 1), 0);
}

// The wheel handler's answer for (dx, dy).
std::tuple<std::optional<Msg>, float, float> rueda(const V& v, float dx, float dy) {
  return (*v.rare->on_scroll_take)(dx, dy);
}

TEST(ScrollY, SinBarraCuandoNoHayMasContenido) {
  V v = scroll_y<Msg>(0, 80, 100, V(), ScrollPalette{}, [](float x) { return d(x); });
  EXPECT_EQ(v.child_views.size(), 1u);
  auto [m, rx, ry] = rueda(v, 0.5f, 2);
  EXPECT_FALSE(m);
  EXPECT_FLOAT_EQ(rx, 0.5f);
  EXPECT_FLOAT_EQ(ry, 2);
}

TEST(ScrollY, RuedaTomaLoQueCabeYDevuelveElResto) {
  struct { float offset, dy; std::optional<Msg> m; float resto; } casos[] = {
      {0, 1, "480", 0},           // 48 px
      {880, 1, "200", 0.5833333f},  // only 20 px left of 900
      {900, 1, std::nullopt, 1},    // at the end
      {900, -1, "-480", 0},
      {10, -1, "-100", -0.7916667f},
      {0, -1, std::nullopt, -1},
  };
  for (auto k : casos) {
    V v = scroll_y<Msg>(k.offset, 1000, 100, V(), ScrollPalette{}, [](float x) { return d(x); });
    auto [m, rx, ry] = rueda(v, 0, k.dy);
    EXPECT_EQ(m, k.m) << k.offset << " " << k.dy;
    EXPECT_NEAR(ry, k.resto, 1e-5) << k.offset << " " << k.dy;
  }
}

TEST(ScrollY, PistaPaginaYPulgarArrastra) {
  V v = scroll_y<Msg>(450, 1000, 100, V().height(V::px(1000)), ScrollPalette{}, [](float x) { return d(x); });
  ASSERT_EQ(v.child_views.size(), 2u);
  const V& pista = v.child_views[1];
  EXPECT_EQ(pr::rol(pista), 9);
  EXPECT_EQ(pr::etiqueta(pista), "Barra de desplazamiento");
  const Pulgar g = thumb_geometry(450, 1000, 100);  // length 28, track 72, position 36
  auto clic = [&](float y) { return (*pista.rare->on_click_at)(5, y, 10, 100); };
  EXPECT_EQ(clic(g.posicion - 1), "-900");
  EXPECT_EQ(clic(g.posicion + g.largo + 1), "900");
  EXPECT_EQ(clic(g.posicion), std::nullopt);
  EXPECT_EQ(clic(g.posicion + g.largo), std::nullopt);
  const V& pulgar = pista.child_views.at(0);
  EXPECT_EQ(pr::bytes(*pulgar.fill), (std::array<std::uint8_t, 4>{46, 54, 70, 140}));
  EXPECT_EQ((*pulgar.rare->draggable)(0, 3, 2), d(2 * g.razon));
  EXPECT_EQ((*pulgar.rare->draggable)(1, 0, 0), std::nullopt);
  // The content wrapper is shifted by the offset, unclamped.
  EXPECT_EQ(v.child_views[0].style.inset.top, pintra_layout::Dimension::length(-450));
}

TEST(CuerpoScrolleable, SinViewportElOffsetEsCeroYMideSuAlto) {
  AltoVisible alto;
  ScrollBinding<Msg> b{std::make_shared<const std::function<Msg(float)>>([](float x) { return d(x); }), 300, 0};
  V v = cuerpo_scrolleable<Msg>(V(), 500, b, alto, ScrollPalette{});
  EXPECT_EQ(v.style.flex_grow, 1);
  const V& area = v.child_views.at(0);
  EXPECT_EQ(area.child_views[0].style.inset.top, pintra_layout::Dimension::length(-0.0f));
  EXPECT_EQ(area.style.size.height, pintra_layout::Dimension::length(0));
  ASSERT_TRUE(v.painter);
  pintra_raster::Scene s;
  auto ts = pintra_text::Typesetter::embedded_only();
  (*v.painter)(s, ts, pintra_compositor::NodeRect{0, 0, 200, 628});
  EXPECT_EQ(alto.px(), 628);
  EXPECT_TRUE(s.encoding().empty());
}

TEST(ScrollXY, DosEjesYFinDeArrastreSinMensaje) {
  auto cb = std::make_shared<const std::function<Msg(float, float)>>([](float x, float y) { return d(x) + "," + d(y); });
  V v = scroll_xy<Msg>(0, 0, 400, 1000, 200, 100, V(), cb, ScrollPalette{});
  ASSERT_EQ(v.child_views.size(), 3u);
  auto [m, rx, ry] = (*v.rare->on_scroll_take)(10, 1);
  EXPECT_EQ(m, "2000,480");
  EXPECT_NEAR(rx, (480 - 200) / 48.0f, 1e-4);
  EXPECT_NEAR(ry, 0, 1e-6);
  const V& h = v.child_views[2].child_views[0];
  EXPECT_EQ((*h.rare->draggable)(1, 0, 0), std::nullopt);
  EXPECT_EQ((*h.rare->draggable)(0, 1, 0), d(thumb_geometry(0, 400, 200).razon) + ",0");
  EXPECT_EQ(pr::rol(v.child_views[1]), pintra_compositor::semantics::kRoleNone);
}

}  // namespace
