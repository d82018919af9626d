// Pixel adjustments and the tone curve table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bercal_core/pixel.hpp"

namespace bercal_core::pixel {
namespace {

using capa::OpLocal;
using B = std::vector<std::uint8_t>;


// Takes the buffer by value and returns the adjusted copy, so the caller's input stays as it was.
// It also checks the returned flag: true when the operation is one that ajustar_rgb_inplace
// applies.
B con(const OpLocal& op, B b, bool esperado = true) {
  EXPECT_EQ(ajustar_rgb_inplace(op, b), esperado);
  return b;
}

TEST(Pixel, Table) {
  struct Caso {
    const char* nombre;
    OpLocal op;
    B entrada, salida;
  };
  // Bytes go in groups of four: three are adjusted, the fourth is kept, and an incomplete last
  // group is left alone. Brightness 0.5 adds 127.5, so 0 becomes 128, 100 becomes 228 and 200
  // stops at 255. Equal level limits of 0.5 act as a threshold: 127/255 is below and gives 0,
  // 128/255 is above and gives 255. Pure red has HSL lightness 0.5, hence 128 without saturation.
  const std::vector<Caso> casos{
      {"invertir", {OpLocal::Invertir{}}, {10, 20, 30, 40}, {245, 235, 225, 40}},
      {"seis bytes", {OpLocal::Invertir{}}, {10, 20, 30, 40, 50, 60}, {245, 235, 225, 40, 50, 60}},
      {"tres bytes", {OpLocal::Invertir{}}, {10, 20, 30}, {10, 20, 30}},
      {"brillo 0.5", {OpLocal::Brillo{0.5f}}, {200, 0, 100, 7}, {255, 128, 228, 7}},
      {"brillo -1", {OpLocal::Brillo{-1}}, {200, 255, 100, 7}, {0, 0, 0, 7}},
      {"contraste 0", {OpLocal::Contraste{0}}, {0, 255, 13, 9}, {128, 128, 128, 9}},
      {"niveles medio", {OpLocal::Niveles{0.5f, 0.5f, 1}}, {127, 128, 0, 1}, {0, 255, 0, 1}},
      {"niveles gamma 0", {OpLocal::Niveles{0, 1, 0}}, {127, 128, 3, 1}, {127, 128, 3, 1}},
      {"saturacion 0", {OpLocal::Saturacion{0}}, {255, 0, 0, 5}, {128, 128, 128, 5}},
      {"tonalidad 120", {OpLocal::Tonalidad{120}}, {255, 0, 0, 5}, {0, 255, 0, 5}},
      {"tonalidad -120", {OpLocal::Tonalidad{-120}}, {255, 0, 0, 5}, {0, 0, 255, 5}},
      {"curva plana", {OpLocal::Curvas{{{0, 0.5f}, {1, 0.5f}}}}, {0, 100, 255, 5}, {128, 128, 128, 5}},
  };
  for (const Caso& c : casos) EXPECT_EQ(con(c.op, c.entrada), c.salida) << c.nombre;
  // These operations are refused with false and the bytes must come back unchanged. The call
  // receives no width, which a blur or a mirror would need.
  for (OpLocal op : {OpLocal{OpLocal::Blur{2}}, OpLocal{OpLocal::Opacidad{0.5f}},
                     OpLocal{OpLocal::EspejarH{}}, OpLocal{OpLocal::EspejarV{}}}) {
    EXPECT_EQ(con(op, {1, 2, 3, 4}, false), (B{1, 2, 3, 4}));
  }
  // An empty buffer is no failure: the operation still counts as applied and returns true.
  EXPECT_EQ(con(OpLocal{OpLocal::Invertir{}}, {}), B{});
}

std::array<std::uint8_t, 256> identidad() {
  std::array<std::uint8_t, 256> t{};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

TEST(Curva, IdentityCases) {
  using P = std::vector<vector::Punto>;
  // With fewer than two distinct x values there is no curve to draw, so no points, one point and
  // three points at x = 0.5 all give the identity, as the plain diagonal does.
  for (const P& p : {P{}, P{{0.3f, 0.9f}}, P{{0.5f, 0}, {0.5f, 1}, {0.5f, 0.2f}}, P{{0, 0}, {1, 1}}}) {
    EXPECT_EQ(lut_curva(p), identidad()) << p.size();
  }
  // Points may come in any order, and coordinates are clamped to 0..1: (-1, 2) counts as (0, 1).
  EXPECT_EQ(lut_curva({{1, 1}, {0, 0}}), lut_curva({{0, 0}, {1, 1}}));
  EXPECT_EQ(lut_curva({{-1, 2}, {1, 0}}), lut_curva({{0, 1}, {1, 0}}));
  auto inversa = lut_curva({{0, 1}, {1, 0}});
  EXPECT_EQ(inversa[0], 255);
  EXPECT_EQ(inversa[255], 0);
}

TEST(Curva, NearDuplicateXIsDropped) {
  // (0.5000005, 1) is within 1e-6 of 0.5 and is dropped; at 0.502 it stays.
  auto cerca = lut_curva({{0, 0}, {0.5f, 0.5f}, {0.5000005f, 1}, {1, 1}});
  auto sin = lut_curva({{0, 0}, {0.5f, 0.5f}, {1, 1}});
  EXPECT_EQ(cerca, sin);
  auto lejos = lut_curva({{0, 0}, {0.5f, 0.5f}, {0.502f, 1}, {1, 1}});
  EXPECT_NE(lejos, sin);
  // 130/255 is about 0.51, past the point at 0.502, where the curve is already flat at 1. Without
  // that point the entry would be 130.
  EXPECT_EQ(lejos[130], 255);
}

TEST(Curva, MonotoneValuesOfAnSCurve) {
  auto s = lut_curva({{0, 0}, {0.25f, 0.1f}, {0.75f, 0.9f}, {1, 1}});
  // The interpolation must not overshoot between points: rising points have to give a table that
  // never falls.
  for (int i = 1; i < 256; ++i) EXPECT_GE(s[i], s[i - 1]) << i;
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[255], 255);
  EXPECT_EQ(s[64], 26);   // 0.1 at x = 0.25 (64/255 is just past it)
  // 191/255 is about 0.749, just short of the point, so the result stays under 229.5 and rounds
  // down.
  EXPECT_EQ(s[191], 229); // 0.9 at x = 0.75
}

TEST(Curva, NaNInputsGiveAWellDefinedTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparing with NaN by < is false both ways, which breaks the ordering std::sort requires, so
  // NaN in x needs handling before or during the sort.
  std::vector<vector::Punto> p{{0.8f, 0.2f}, {nan, 0.5f}, {0.1f, 0.9f}, {nan, nan}, {0.5f, 0.5f}};
  auto a = lut_curva(p);
  auto b = lut_curva(p);
  EXPECT_EQ(a, b);  // deterministic, and no undefined behaviour under the sanitizers
  std::vector<vector::Punto> muchos;
  // A thousand points, with NaN at each seventh and many equal x values, put far more load on the
  // sort than the five above.
  for (int i = 0; i < 1000; ++i) muchos.emplace_back(i % 7 == 0 ? nan : static_cast<float>(i % 13) / 13.0f, 0.5f);
  EXPECT_EQ(lut_curva(muchos), lut_curva(muchos));
}

TEST(Hsl, Conversions) {
  EXPECT_EQ(hsl_a_rgb(0, 0, 0.5f), (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(hsl_a_rgb(0, 1, 0.5f), (std::array<std::uint8_t, 3>{255, 0, 0}));
  // Hue is a fraction of a turn here, so a third is green, whereas OpLocal::Tonalidad takes
  // degrees.
  EXPECT_EQ(hsl_a_rgb(0.33333334f, 1, 0.5f), (std::array<std::uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(hsl_a_rgb(0.6666667f, 1, 0.25f), (std::array<std::uint8_t, 3>{0, 0, 128}));
  // A NaN lightness must end as 0, since converting a NaN to an integer type is undefined.
  EXPECT_EQ(hsl_a_rgb(0, 0, std::nanf("")), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace bercal_core::pixel
