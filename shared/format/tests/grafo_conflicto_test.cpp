// The stored conflicted value: golden bytes, the object's links and the decoder's
// refusals in their order.
#include <gtest/gtest.h>

#include "format/grafo_conflicto.hpp"

namespace {

using codec::Bytes;
using format::grafo::ErrorConflicto;
using format::grafo::ModoEntrada;
using format::grafo::TerminoConflicto;
using format::grafo::ValorConflictuado;

// A different fill per term makes the hashes easy to tell apart in the expected bytes and links.
TerminoConflicto termino(ModoEntrada m, std::uint8_t relleno) {
  TerminoConflicto t{m, {}};
  t.hash.fill(relleno);
  return t;
}

// Writes the kind byte and the raw hash with no length. The option byte in front of a term is left
// to the caller.
void anadir(Bytes& b, const TerminoConflicto& t) {
  b.push_back(static_cast<std::uint8_t>(t.modo));
  b.insert(b.end(), t.hash.begin(), t.hash.end());
}

TEST(GrafoConflicto, DeTresGoldenBytesAndObject) {
  auto l = termino(ModoEntrada::Archivo, 0xAA), r = termino(ModoEntrada::Enlace, 0xBB);
  // The base becomes the only subtracted term and the two sides become the added ones, in order.
  // An absent base still takes its place in the list, so the counts stay 2 and 1.
  ValorConflictuado v = ValorConflictuado::de_tres(std::nullopt, l, r);
  EXPECT_EQ(v.version, 1u);
  ASSERT_EQ(v.sumas.size(), 2u);
  ASSERT_EQ(v.restas.size(), 1u);
  EXPECT_FALSE(v.restas[0]);
  // 01 02 01 (term) 01 (term) 01 00
  Bytes esperado{0x01, 0x02, 0x01};
  anadir(esperado, l);
  esperado.push_back(0x01);
  anadir(esperado, r);
  esperado.push_back(0x01);
  esperado.push_back(0x00);
  EXPECT_EQ(v.serializar(), esperado);
  auto de_vuelta = ValorConflictuado::deserializar(esperado);
  ASSERT_TRUE(de_vuelta);
  EXPECT_EQ(*de_vuelta, v);

  auto o = format::grafo::objeto_conflicto(v);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->datos, esperado);
  // The absent base contributes no link, although it does take a byte in the data.
  EXPECT_EQ(o->enlaces, (std::vector<format::cable::Hash>{l.hash, r.hash}));
}

TEST(GrafoConflicto, LinksEveryPresentTermInOrderRepeatsIncluded) {
  auto a = termino(ModoEntrada::Archivo, 1), b = termino(ModoEntrada::Directorio, 2);
  // Added terms are linked before subtracted ones, and the absent entry in each list is skipped.
  ValorConflictuado v{1, {a, std::nullopt, a}, {b, std::nullopt}};
  auto o = format::grafo::objeto_conflicto(v);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->enlaces, (std::vector<format::cable::Hash>{a.hash, a.hash, b.hash}));
}

TEST(GrafoConflicto, Refusals) {
  auto a = termino(ModoEntrada::Archivo, 1);
  // Accepted values have one more added than subtracted term (2 and 1, 3 and 2); two of each
  // breaks that.
  ValorConflictuado par{1, {a, a}, {a, a}};
  EXPECT_EQ(format::grafo::objeto_conflicto(par).error(), ErrorConflicto::InvarianteImpar);
  // serializar does not check the balance, so the bad value can be encoded and the decoder has to
  // refuse it.
  EXPECT_EQ(ValorConflictuado::deserializar(par.serializar()).error(), ErrorConflicto::InvarianteImpar);
  // The version is tested before the invariant.
  ValorConflictuado v2{2, {a}, {a}};
  // One term on each side is unbalanced as well, yet the version is the error reported.
  EXPECT_EQ(ValorConflictuado::deserializar(v2.serializar()).error(), ErrorConflicto::Version);
  // A term kind of 5 and an option byte of 2 do not decode; nor does a cut value.
  Bytes b = ValorConflictuado{1, {a}, {}}.serializar();
  Bytes mal_modo = b;
  // The version, the count and the option byte take indices 0 to 2, so the term kind is at 3.
  mal_modo[3] = 5;
  EXPECT_EQ(ValorConflictuado::deserializar(mal_modo).error(), ErrorConflicto::Deserializacion);
  Bytes mal_opcion = b;
  mal_opcion[2] = 2;
  EXPECT_EQ(ValorConflictuado::deserializar(mal_opcion).error(), ErrorConflicto::Deserializacion);
  // The byte cut off is the count of the empty subtracted list, which is required even when it is
  // zero.
  EXPECT_EQ(ValorConflictuado::deserializar(Bytes(b.begin(), b.end() - 1)).error(), ErrorConflicto::Deserializacion);
  EXPECT_EQ(format::grafo::texto(ErrorConflicto::InvarianteImpar), "conflicto :: invariante impar violado");
  EXPECT_EQ(format::grafo::texto(ErrorConflicto::Version), "conflicto :: version de format desconocida");
}

}  // namespace
