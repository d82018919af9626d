// Subjective-logic opinions: validation, texts, discounting and fusion in single precision.
#include "credra_core/opinion.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using credra_core::Error;
using credra_core::Opinion;

// Compares within a few units in the last place, since fused values such as 4/9 come out of
// rounded divisions.
void casi_igual(const Opinion& o, float b, float d, float u, float a) {
  EXPECT_FLOAT_EQ(o.belief, b);
  EXPECT_FLOAT_EQ(o.disbelief, d);
  EXPECT_FLOAT_EQ(o.uncertainty, u);
  EXPECT_FLOAT_EQ(o.base_rate, a);
}

// Pins the bit patterns the two literals round to. The constants themselves sit in an unnamed
// namespace in opinion.cpp, so a change there has to be repeated here.
TEST(Opinion, ConstantesDeLaParte) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(0.0001f), 0x38D1B717u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(0.000001f), 0x358637BDu);
}

TEST(Opinion, NuevaTabla) {
  struct Caso {
    float b, d, u, a;
    std::optional<Error> error;
  };
  // Errors are compared exactly, so the expected sum is grouped as nueva groups it. The row with
  // -0.1 adds up to 1, which leaves the range check alone to refuse it; the row with 1.2 breaks
  // both rules and must report the range.
  std::vector<Caso> casos = {
      {0.5f, 0.3f, 0.2f, 0.5f, std::nullopt},
      {0.5f, 0.3f, 0.3f, 0.5f, Error{Error::Tipo::OpinionNoNormalizada, (0.5f + 0.3f) + 0.3f}},
      {1.2f, 0.0f, 0.0f, 0.5f, Error{Error::Tipo::ConfianzaFueraDeRango, 1.2f}},
      {0.5f, -0.1f, 0.6f, 0.5f, Error{Error::Tipo::ConfianzaFueraDeRango, -0.1f}},
      {0.5f, 0.3f, 0.2f, 1.5f, Error{Error::Tipo::ConfianzaFueraDeRango, 1.5f}},
  };
  for (const auto& c : casos) {
    auto o = Opinion::nueva(c.b, c.d, c.u, c.a);
    if (!c.error) {
      ASSERT_TRUE(o);
      EXPECT_EQ(*o, (Opinion{c.b, c.d, c.u, c.a}));
    } else {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), *c.error);
    }
  }
  EXPECT_EQ(Opinion::nueva(0.5f, 0.3f, 0.3f, 0.5f).error().texto(),
            "opinion no normalizada: b+d+u = 1.1 (esperado 1.0 \u00B1 \u03B5)");
  EXPECT_EQ(Opinion::nueva(1.2f, 0, 0, 0.5f).error().texto(), "confianza fuera de rango [0,1]: 1.2");
  // NaN is unequal to itself, so this error is checked through its text rather than with the
  // table's ==.
  auto nan = Opinion::nueva(std::numeric_limits<float>::quiet_NaN(), 0, 1, 0.5f);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().texto(), "confianza fuera de rango [0,1]: NaN");
}

TEST(Opinion, SumaJustoEnElBorde) {
  // A sum exactly 0.0001 away from 1 is accepted; farther is not.
  float u = 0.0001f;
  float s = (0.5f + 0.5f) + u;
  // Adding u to 1 rounds, so s need not lie exactly 0.0001 away; the expected answer is therefore
  // worked out with the same float steps as nueva.
  EXPECT_EQ(Opinion::nueva(0.5f, 0.5f, u, 0.5f).has_value(), std::fabs(s - 1.0f) <= 0.0001f);
  EXPECT_FALSE(Opinion::nueva(0.5f, 0.5f, 0.001f, 0.5f));
}

// The values reach each layout: a point inside the digits (1.5), zeros appended (1e20) and zeros
// put in front (1e-7, six of them after the point).
TEST(Opinion, DecimalCorto) {
  EXPECT_EQ(credra_core::decimal_corto(2.0f), "2");
  EXPECT_EQ(credra_core::decimal_corto(1.5f), "1.5");
  EXPECT_EQ(credra_core::decimal_corto(-1.0f), "-1");
  EXPECT_EQ(credra_core::decimal_corto(0.0001f), "0.0001");
  EXPECT_EQ(credra_core::decimal_corto(1e20f), "100000000000000000000");
  EXPECT_EQ(credra_core::decimal_corto(1.1f), "1.1");
  EXPECT_EQ(credra_core::decimal_corto(0.0f), "0");
  EXPECT_EQ(credra_core::decimal_corto(1e-7f), "0.0000001");
}

TEST(Opinion, Vacua) {
  EXPECT_EQ(*Opinion::vacua(0.5f), (Opinion{0, 0, 1, 0.5f}));
  auto e = Opinion::vacua(-1.0f);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().valor, -1.0f);
  EXPECT_TRUE(e.error().texto().ends_with("-1"));
}

TEST(Opinion, Descontar) {
  Opinion o{0.8f, 0.0f, 0.2f, 0.5f};
  // Half of 0.8 moves to uncertainty: 0.5 + 0.2 · 0.5 = 0.6.
  EXPECT_EQ(o.descontar(0.5f), (Opinion{0.4f, 0.0f, 0.6f, 0.5f}));
  EXPECT_EQ(o.descontar(2.0f), o.descontar(1.0f));
  EXPECT_EQ(o.descontar(1.0f), o);
  EXPECT_EQ(o.descontar(0.0f), (Opinion{0, 0, 1, 0.5f}));
  EXPECT_EQ(o.descontar(-3.0f), (Opinion{0, 0, 1, 0.5f}));
  // Even the zero disbelief turns into NaN, because 0 · NaN is NaN; the base rate is not
  // multiplied and survives.
  auto n = o.descontar(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(n.belief) && std::isnan(n.disbelief) && std::isnan(n.uncertainty));
  EXPECT_EQ(n.base_rate, 0.5f);
}

TEST(Opinion, FusionTabla) {
  struct Caso {
    Opinion a, b;
    Opinion esperado;
  };
  // First row: a vacuous partner changes nothing, as kappa is 1.2 − 0.2 = 1 and belief 0.8 · 1.
  // Second: both are certain, so they are averaged. Third: agreement cuts uncertainty, 0.16 / 0.64
  // = 0.25. Fourth: kappa is 0.36, giving 0.16 / 0.36 = 4/9 on each side and 0.04 / 0.36 = 1/9
  // uncertainty.
  std::vector<Caso> casos = {
      {{0.8f, 0, 0.2f, 0.5f}, {0, 0, 1, 0.5f}, {0.8f, 0, 0.2f, 0.5f}},
      {{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0.5f, 0.5f, 0, 0.5f}},
      {{0.6f, 0, 0.4f, 0.5f}, {0.6f, 0, 0.4f, 0.5f}, {0.75f, 0, 0.25f, 0.5f}},
      {{0.8f, 0, 0.2f, 0.5f}, {0, 0.8f, 0.2f, 0.5f}, {4.0f / 9.0f, 4.0f / 9.0f, 1.0f / 9.0f, 0.5f}},
      {{0, 0, 0, 0.2f}, {0, 0, 0, 0.6f}, {0, 0, 1, 0.4f}},  // dogmatic without mass: vacuous
  };
  for (const auto& c : casos) {
    auto r = Opinion::fusionar(c.a, c.b);
    casi_igual(r, c.esperado.belief, c.esperado.disbelief, c.esperado.uncertainty, c.esperado.base_rate);
    auto s = Opinion::fusionar(c.b, c.a);
    // Symmetry is held to the exact bits, which also tells 0 from -0, where a float comparison
    // would not.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.belief), std::bit_cast<std::uint32_t>(s.belief));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.disbelief), std::bit_cast<std::uint32_t>(s.disbelief));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.uncertainty), std::bit_cast<std::uint32_t>(s.uncertainty));
  }
  // The base rate is the plain mean, whatever the two uncertainties are.
  EXPECT_FLOAT_EQ(Opinion::fusionar({0.3f, 0.3f, 0.4f, 0.2f}, {0.1f, 0.1f, 0.8f, 0.6f}).base_rate, 0.4f);
}

TEST(Opinion, FusionarMuchas) {
  EXPECT_EQ(Opinion::fusionar_muchas({}), (Opinion{0, 0, 1, 0.5f}));
  // One opinion is returned as it is, not renormalised.
  Opinion x{0.3f, 0.3f, 0.3f, 0.1f};
  std::vector<Opinion> uno{x};
  EXPECT_EQ(Opinion::fusionar_muchas(uno), x);
  // Three different base rates show that the fold runs from the left: 0.2 and 0.4 give 0.3, then
  // 0.3 and 1.0 give 0.65, not the overall mean.
  std::vector<Opinion> tres{{0, 0, 1, 0.2f}, {0, 0, 1, 0.4f}, {0, 0, 1, 1.0f}};
  EXPECT_EQ(Opinion::fusionar_muchas(tres).base_rate, ((0.2f + 0.4f) * 0.5f + 1.0f) * 0.5f);
}

TEST(Opinion, Codec) {
  Opinion o{0.25f, 0.5f, 0.25f, 1.0f};
  auto b = codec::codificar(o);
  // Four floats of four bytes, with no length or tag around them.
  ASSERT_EQ(b.size(), 16u);
  // 0.25f is 0x3E800000, so in little-endian order the first byte is 0x00 and the fourth 0x3E.
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[3], 0x3E);
  EXPECT_EQ(*codec::decodificar<Opinion>(b), o);
}

TEST(AsercionId, TiempoYAleatorio) {
  auto a = credra_core::AsercionId::nuevo();
  auto b = credra_core::AsercionId::nuevo();
  // Both ids may fall in the same millisecond, and then only the 80 random bits tell them apart.
  EXPECT_NE(a, b);
  // The bound is in milliseconds since 1970; a count in seconds would fall far below it.
  EXPECT_GT(a.milisegundos(), 1'600'000'000'000u);
  EXPECT_EQ(*codec::decodificar<credra_core::AsercionId>(codec::codificar(a)), a);
}

}  // namespace
