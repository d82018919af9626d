// Commit-rewrite records and their graph.
#include "corla_commit/mutacion.hpp"

#include <gtest/gtest.h>

namespace {

using corla_commit::ErrorCommit;
using corla_commit::mutacion::GrafoMutaciones;
using corla_commit::mutacion::Id;
using corla_commit::mutacion::Mutacion;
using corla_commit::mutacion::MutacionFirmada;

Id c(std::uint8_t b) {
  Id h;
  h.fill(b);
  return h;
}
MutacionFirmada m(std::uint8_t antes, std::uint8_t despues, std::uint8_t firma = 0) {
  // The signature is a filler byte, not a real one. That works here because desde and agregar
  // store records without verifying them.
  MutacionFirmada x{Mutacion{1, {}, c(antes), c(despues), 42}, {}};
  x.firma.fill(firma);
  return x;
}

TEST(Mutacion, CodificacionYId) {
  MutacionFirmada x = m(1, 2, 7);
  x.mutacion.marca_tiempo = 300;
  codec::Bytes b = x.serializar();
  // One byte of version, three 32-byte fields, two bytes of timestamp and 64 of signature. The
  // timestamp 300 is 2 * 128 + 44, so its varint is 0xAC, 0x02.
  ASSERT_EQ(b.size(), 1u + 96u + 2u + 64u);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[97], 0xAC);
  EXPECT_EQ(b[98], 0x02);
  EXPECT_EQ(codec::Bytes(b.begin(), b.begin() + 99), x.mutacion.bytes_canonicos());
  EXPECT_EQ(*MutacionFirmada::deserializar(b), x);
  codec::Bytes mas = b;
  // An extra byte at the end is ignored, whereas losing the last signature byte below is an error.
  mas.push_back(9);
  EXPECT_EQ(*MutacionFirmada::deserializar(mas), x);
  b.pop_back();
  EXPECT_EQ(MutacionFirmada::deserializar(b).error(), ErrorCommit::Deserializacion);
  MutacionFirmada otra_firma = x;
  otra_firma.firma[0] ^= 1;
  EXPECT_EQ(otra_firma.id(), x.id());
  MutacionFirmada otro_tiempo = x;
  otro_tiempo.mutacion.marca_tiempo += 1;
  EXPECT_NE(otro_tiempo.id(), x.id());
}

TEST(GrafoMutaciones, MismaMutacionOtraFirma) {
  GrafoMutaciones g = GrafoMutaciones::desde({m(1, 2, 1), m(1, 2, 2)});
  ASSERT_EQ(g.mutaciones().size(), 1u);
  // Both records have the same id, and the later one replaces the earlier. The commit graph does
  // the opposite and keeps its first copy.
  EXPECT_EQ(g.mutaciones().begin()->second.firma[0], 2);
  EXPECT_EQ(g.sucesores_de(c(1)), std::vector<Id>{c(2)});
}

TEST(GrafoMutaciones, CadenaYDivergencia) {
  GrafoMutaciones g = GrafoMutaciones::desde({m(0xA, 0xB), m(0xB, 0xC)});
  EXPECT_TRUE(g.es_obsoleto(c(0xA)));
  EXPECT_TRUE(g.es_obsoleto(c(0xB)));
  EXPECT_FALSE(g.es_obsoleto(c(0xC)));
  for (std::uint8_t x : {0xA, 0xB, 0xC}) {
    EXPECT_EQ(g.origen(c(x)), c(0xA));
    EXPECT_EQ(g.change_id(c(x)), c(0xA));
    EXPECT_EQ(g.cabezas_visibles(c(x)), std::vector<Id>{c(0xC)});
    EXPECT_FALSE(g.diverge(c(x)));
  }
  GrafoMutaciones d = GrafoMutaciones::desde({m(0xA, 0xC), m(0xA, 0xB)});
  // The query starts at C, yet B is found too: the heads are those of the whole rewrite family
  // that begins at A. They come out sorted, although C was recorded first.
  EXPECT_EQ(d.cabezas_visibles(c(0xC)), (std::vector<Id>{c(0xB), c(0xC)}));
  EXPECT_TRUE(d.diverge(c(0xA)));
  d.agregar(m(0xB, 0xD));
  // Rewriting B as D makes B obsolete, so D takes its place among the heads.
  EXPECT_EQ(d.cabezas_visibles(c(0xA)), (std::vector<Id>{c(0xC), c(0xD)}));
}

TEST(GrafoMutaciones, VariosPredecesoresCicloYDesconocido) {
  GrafoMutaciones g = GrafoMutaciones::desde({m(0xC, 0xD), m(0xB, 0xD)});
  // D has two predecessors, and the walk back takes the smaller, B, although C was recorded first.
  EXPECT_EQ(g.origen(c(0xD)), c(0xB));
  EXPECT_EQ(g.predecesores_de(c(0xD)), (std::vector<Id>{c(0xB), c(0xC)}));
  GrafoMutaciones ciclo = GrafoMutaciones::desde({m(0xA, 0xB), m(0xB, 0xA)});
  EXPECT_EQ(ciclo.origen(c(0xA)), c(0xB));  // three steps: B, A, B
  // In a cycle each commit has a successor, so none is left as a visible head.
  EXPECT_TRUE(ciclo.cabezas_visibles(c(0xA)).empty());
  GrafoMutaciones vacio;
  EXPECT_FALSE(vacio.es_obsoleto(c(9)));
  EXPECT_TRUE(vacio.sucesores_de(c(9)).empty());
  EXPECT_TRUE(vacio.predecesores_de(c(9)).empty());
  // An id with no records is its own origin and its own single head.
  EXPECT_EQ(vacio.origen(c(9)), c(9));
  EXPECT_EQ(vacio.cabezas_visibles(c(9)), std::vector<Id>{c(9)});
  EXPECT_FALSE(vacio.diverge(c(9)));
}

}  // namespace
