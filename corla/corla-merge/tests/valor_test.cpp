// The conflicted-value algebra over plain terms and over optional terms.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corla_merge/valor.hpp"

namespace {

using V = corla_merge::valor::ValorConflictuado<std::string>;
using VO = corla_merge::valor::ValorConflictuado<std::optional<std::string>>;

TEST(Valor, TrivialResolutionOfThreeTerms) {
  struct Caso {
    std::string b, l, r;
    std::optional<std::string> esperado;
  };
  const Caso casos[] = {
      {"b", "b", "r", "r"},           // only the right changed
      {"b", "l", "b", "l"},           // only the left changed
      {"b", "x", "x", "x"},           // both made the same change; b stays subtracted
      {"b", "l", "r", std::nullopt},  // a real conflict
  };
  for (const auto& c : casos) {
    V v = V::conflicto3(c.b, c.l, c.r);
    // Streaming the three terms names the failing row, as the loop has one assertion for the whole
    // table.
    EXPECT_EQ(v.resolver_trivial(), c.esperado) << c.b << c.l << c.r;
  }
  // The triple that resolver_trivial settles to x above keeps both x terms here: simplificar
  // cancels a sum only against an equal subtracted term, and b equals neither.
  V x = V::simplificar(V::conflicto3("b", "x", "x"));
  EXPECT_EQ(x.sumas, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(x.restas, (std::vector<std::string>{"b"}));
  V tres = V::conflicto3("b", "l", "r");
  EXPECT_EQ(V::simplificar(tres), tres);
}

TEST(Valor, OptionalTermsDeletionAgainstUntouched) {
  // The sums start as {none, t} with t subtracted; the two t cancel, leaving the deletion as the
  // single term.
  VO v = VO::simplificar(VO::conflicto3(std::string("t"), std::nullopt, std::string("t")));
  EXPECT_EQ(v.sumas, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(v.restas.empty());
  auto r = VO::conflicto3(std::string("t"), std::nullopt, std::string("t")).resolver_trivial();
  // The outer optional says the merge resolved, the inner one that the result is a deletion, so
  // the two must be checked apart.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(Valor, SimplifyRemovesFirstEqualPairsInOrder) {
  // The first a cancels the subtracted a, leaving b, a; dropping the last a instead would give a,
  // b. The c has no partner and stays.
  auto v = V::desde_terminos({"a", "b", "a"}, {"a", "c"});
  ASSERT_TRUE(v);
  V s = V::simplificar(*v);
  EXPECT_EQ(s.sumas, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s.restas, (std::vector<std::string>{"c"}));
}

TEST(Valor, FromTermsChecksTheInvariant) {
  // There must be exactly one more sum than subtracted terms: 2 against 2 and 0 against 0 are
  // refused, 3 against 2 is accepted.
  EXPECT_FALSE(V::desde_terminos({"a", "b"}, {"c", "d"}));
  EXPECT_FALSE(V::desde_terminos({}, {}));
  auto v = V::desde_terminos({"a", "b", "e"}, {"c", "d"});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->sumas.size(), 3u);
}

TEST(Valor, CombineThreeConcatenatesInOrder) {
  V r = V::combinar3(V::resuelto("b"), V::resuelto("l"), V::resuelto("r"));
  EXPECT_EQ(r, V::conflicto3("b", "l", "r"));
  V c = V::conflicto3("b0", "l0", "r0");
  // Wherever the conflict sits, the counts come out as 3 and 2: as a side it adds two sums and one
  // subtraction, as the base one sum and two subtractions.
  for (int donde = 0; donde < 3; ++donde) {
    V x = V::combinar3(donde == 0 ? c : V::resuelto("B"), donde == 1 ? c : V::resuelto("L"),
                       donde == 2 ? c : V::resuelto("R"));
    EXPECT_EQ(x.sumas.size(), 3u);
    EXPECT_EQ(x.restas.size(), 2u);
  }
  // izquierda + derecha - base: base's lists swap places.
  V x = V::combinar3(c, V::resuelto("L"), V::resuelto("R"));
  EXPECT_EQ(x.sumas, (std::vector<std::string>{"L", "R", "b0"}));
  EXPECT_EQ(x.restas, (std::vector<std::string>{"l0", "r0"}));
}

}  // namespace
