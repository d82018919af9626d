/*
 * Checks the model's text form and byte encoding, the dimension check on construction, and cosine
 * with its refusal of mixed models. The modelo helper supplies every identity, so two models here
 * differ only in dimension or in having a fingerprint.
 */
#include "parlo_verbo_core/embedding.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using parlo_verbo_core::EmbedError;
using parlo_verbo_core::EmbeddingVector;
using parlo_verbo_core::ModelId;

ModelId modelo(std::uint64_t dim, bool huella = false) {
  ModelId m{"m", dim, std::nullopt};
  if (huella) {
    std::array<std::uint8_t, 32> h{};
    h[0] = 0x0a;
    // With 0x0a before it, this gives 0a1b, which shows that leading zeros are kept.
    h[1] = 0x1b;
    m.huella = h;
  }
  return m;
}

TEST(ModelId, TextFormAndEquality) {
  EXPECT_EQ(modelo(384).to_string(), "m(384d)");
  EXPECT_EQ(modelo(384, true).to_string(), "m(384d\xC2\xB7" "b3:0a1b)");
  EXPECT_EQ(modelo(3), modelo(3));
  EXPECT_NE(modelo(3), modelo(3, true));
  EXPECT_NE(modelo(3), modelo(4));
  auto enc = codec::codificar(modelo(384, true));
  // 384 exceeds 127, the most one varint byte holds, so it takes two and the total is 37.
  EXPECT_EQ(enc.size(), 2u + 2u + 1u + 32u);  // "m" with length, varint 384, tag, 32 bytes
  EXPECT_EQ(codec::decodificar<ModelId>(enc), modelo(384, true));
}

TEST(EmbeddingVector, DimensionIsChecked) {
  auto v = EmbeddingVector::nuevo(modelo(3), {1.0f, 2.0f});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().tipo, EmbedError::Tipo::DimensionInvalida);
  EXPECT_EQ(v.error().esperaba, 3u);
  EXPECT_EQ(v.error().vino, 2u);
  EXPECT_EQ(v.error().texto(), "dimensión inválida: esperaba 3, vino 2");
  EXPECT_TRUE(EmbeddingVector::nuevo(modelo(2), {1.0f, 2.0f}));
}

TEST(EmbeddingVector, Cosine) {
  auto a = *EmbeddingVector::nuevo(modelo(3), {1.0f, 2.0f, 3.0f});
  auto neg = *EmbeddingVector::nuevo(modelo(3), {-1.0f, -2.0f, -3.0f});
  auto cero = *EmbeddingVector::nuevo(modelo(3), {0.0f, 0.0f, 0.0f});
  // Orthogonal to a: 1*2 + 2*(-1) + 3*0 = 0.
  auto orto = *EmbeddingVector::nuevo(modelo(3), {2.0f, -1.0f, 0.0f});
  EXPECT_NEAR(*EmbeddingVector::cosine(a, a), 1.0f, 1e-6f);
  EXPECT_NEAR(*EmbeddingVector::cosine(a, neg), -1.0f, 1e-6f);
  EXPECT_EQ(*EmbeddingVector::cosine(a, cero), 0.0f);
  EXPECT_NEAR(*EmbeddingVector::cosine(a, orto), 0.0f, 1e-6f);
  // 1 + 4 + 9 = 14.
  EXPECT_NEAR(a.norm(), std::sqrt(14.0f), 1e-6f);

  // Same name, dimension and values as a, so the fingerprint alone causes the refusal.
  auto otro = *EmbeddingVector::nuevo(modelo(3, true), {1.0f, 2.0f, 3.0f});
  auto r = EmbeddingVector::cosine(a, otro);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, EmbedError::Tipo::ModelosIncompatibles);
  EXPECT_EQ(r.error().texto(), "modelos incompatibles: m(3d) vs m(3d\xC2\xB7" "b3:0a1b)");
}

}  // namespace
