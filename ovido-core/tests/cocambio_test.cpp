/*
 * Runs co_cambio over small hand-made histories whose pairs can be counted on paper. Batches and
 * key lists are both built through the same numbered file names, so that touched files and listed
 * keys agree. The cases cover the limit of twelve entities per batch, the cap of forty-five edges
 * with its order by weight and then key, and the effect of the level, the key list and the
 * selection. The confession text is compared whole, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "ovido_core/cocambio.hpp"

namespace {
using namespace ovido_core;
using cocambio::Arista;
using evento::Evento;
using nivel::Nivel;
using seleccion::Seleccion;

std::string e(int i) {
  char b[16];
  // The two-digit padding makes text order equal number order: e07 sorts before e10. The expected
  // edge lists depend on that.
  std::snprintf(b, sizeof b, "m/e%02d.rs", i);
  return b;
}

Evento tanda(std::uint64_t orden, const std::vector<int>& archivos) {
  Evento ev;
  ev.orden = orden;
  for (int i : archivos) ev.tocados.push_back({e(i), "", ""});
  return ev;
}

std::vector<std::string> claves(int n) {
  std::vector<std::string> k;
  for (int i = 0; i < n; ++i) k.push_back(e(i));
  return k;
}

TEST(CoCambio, DoceSiTreceNo) {
  std::vector<int> doce, trece;
  for (int i = 0; i < 12; ++i) doce.push_back(i);
  for (int i = 0; i < 13; ++i) trece.push_back(12 - i);
  const std::vector<Evento> evs = {tanda(0, doce), tanda(1, trece)};
  const auto r = cocambio::co_cambio(evs, Nivel::Archivo, claves(13), nullptr);
  EXPECT_EQ(r.tandas, 2u);
  // The batch of thirteen is counted in tandas as well, but gives no edges. The twelve files of
  // the other make 12 * 11 / 2 = 66 pairs, of which 45 stay and 21 are dropped.
  EXPECT_EQ(r.anchas, 1u);
  EXPECT_EQ(r.aristas.size(), 45u);
  EXPECT_EQ(r.descartadas, 66u - 45u);
  EXPECT_EQ(r.peso_max, 1u);
  EXPECT_EQ(r.confesion(), "45 aristas de 66 · 1 tandas anchas afuera (tocaron más de 12 entidades)");
  const auto solo = cocambio::co_cambio({tanda(1, trece)}, Nivel::Archivo, claves(13), nullptr);
  EXPECT_TRUE(solo.aristas.empty());
  // With no edges at all, the text leaves out its first half and reports just the wide batch.
  EXPECT_EQ(solo.confesion(), "1 tandas anchas afuera (tocaron más de 12 entidades)");
}

TEST(CoCambio, CincuentaParesYTresAnchas) {
  std::vector<Evento> evs;
  std::uint64_t o = 0;
  for (int a = 0; a <= 10; ++a) {
    for (int b = a + 1; b <= 10; ++b) {
      // Leaves out (7, 9), (7, 10), (8, 9), (8, 10) and (9, 10).
      if ((a == 8) || (a == 9) || (a == 7 && b >= 9)) continue;  // 55 - 5 = 50 pairs
      // The higher file comes first and twice: the pair must still weigh 1 and come out with the
      // lower key first.
      evs.push_back(tanda(o++, {b, a, b}));
    }
  }
  evs.push_back(tanda(o++, {6, 7}));  // (e06, e07) weighs 2
  std::vector<int> todas;
  for (int i = 0; i < 13; ++i) todas.push_back(i);
  for (int k = 0; k < 3; ++k) evs.push_back(tanda(o++, todas));
  evs.push_back(tanda(o++, {3}));  // one entity: considered, no edge

  const auto r = cocambio::co_cambio(evs, Nivel::Archivo, claves(13), nullptr);
  // 50 pair batches, the repeated (6, 7), three wide ones and the single-file one make 55.
  EXPECT_EQ(r.tandas, 55u);
  EXPECT_EQ(r.anchas, 3u);
  EXPECT_EQ(r.descartadas, 5u);
  ASSERT_EQ(r.aristas.size(), 45u);
  EXPECT_EQ(r.peso_max, 2u);
  EXPECT_EQ(r.aristas.front(), (Arista{e(6), e(7), 2}));
  // Then the weight-1 pairs in key order: e00..e04 with everyone above (40), and e05
  // with e06..e09; (e05, e10) and beyond are dropped.
  std::vector<Arista> esperadas = {{e(6), e(7), 2}};
  for (int a = 0; a <= 5; ++a) {
    for (int b = a + 1; b <= 10 && esperadas.size() < 45; ++b) esperadas.push_back({e(a), e(b), 1});
  }
  EXPECT_EQ(r.aristas, esperadas);
  EXPECT_EQ(r.confesion(), "45 aristas de 50 · 3 tandas anchas afuera (tocaron más de 12 entidades)");
  EXPECT_EQ(r.peso(e(7), e(6)), 2u);
  EXPECT_EQ(r.peso(e(6), e(7)), 2u);
  EXPECT_EQ(r.peso(e(5), e(9)), 1u);
  EXPECT_EQ(r.peso(e(5), e(10)), std::nullopt);  // dropped: no weight here
  EXPECT_EQ(r.peso(e(8), e(9)), std::nullopt);

  // The first batch holds one pair, so nothing is dropped or too wide and there is nothing to
  // confess.
  Evento ev50 = evs.front();
  const auto sin_descarte = cocambio::co_cambio({ev50}, Nivel::Archivo, claves(13), nullptr);
  EXPECT_EQ(sin_descarte.confesion(), std::nullopt);
}

TEST(CoCambio, NivelesListasYSelecciones) {
  Evento ancho;
  ancho.orden = 4;
  for (int i = 0; i < 20; ++i) ancho.tocados.push_back({e(i), "", ""});
  Evento simbolos;
  simbolos.orden = 5;
  simbolos.tocados = {{"web/a/src/x.ts", "f", ""}, {"web/a/src/x.ts", "", ""}, {"web/a/src/x.ts", "g", ""},
                      {"web/b/y.ts", "f", ""}};
  const std::vector<Evento> evs = {ancho, simbolos};

  // 20 files touched, 3 listed: a batch of 3 entities. A key listed twice counts once.
  auto r = cocambio::co_cambio(evs, Nivel::Archivo, {e(2), e(15), e(7), e(15), "otra"}, nullptr);
  EXPECT_EQ(r.anchas, 0u);
  EXPECT_EQ(r.aristas, (std::vector<Arista>{{e(2), e(7), 1}, {e(2), e(15), 1}, {e(7), e(15), 1}}));

  // At the symbol level the touch without symbol adds nothing.
  r = cocambio::co_cambio(evs, Nivel::Simbolo,
                          {"web/a/src/x.ts::f", "web/a/src/x.ts::g", "web/a/src/x.ts", "web/b/y.ts::f"}, nullptr);
  // The keys of f, g and the other file's f make three pairs; the bare file key is listed but
  // matches no symbol link.
  EXPECT_EQ(r.aristas.size(), 3u);
  EXPECT_EQ(r.peso("web/a/src/x.ts::g", "web/b/y.ts::f"), 1u);
  EXPECT_EQ(r.peso("web/a/src/x.ts", "web/a/src/x.ts::f"), std::nullopt);

  // Domain level: the two touched domains of the symbol batch.
  r = cocambio::co_cambio(evs, Nivel::Dominio, {"web/a", "web/b", "(raíz)/m"}, nullptr);
  EXPECT_EQ(r.aristas, (std::vector<Arista>{{"web/a", "web/b", 1}}));
  // The twenty-file batch adds no edge between the listed domains, yet it is still counted.
  EXPECT_EQ(r.tandas, 2u);

  // A selection without ranges lets no batch in, while the null pointer used above restricts
  // nothing.
  const Seleccion vacia;
  r = cocambio::co_cambio(evs, Nivel::Dominio, {"web/a", "web/b"}, &vacia);
  EXPECT_EQ(r.tandas, 0u);
  EXPECT_TRUE(r.aristas.empty());
  EXPECT_EQ(r.peso_max, 0u);
  // Ordinal 4 touches neither listed domain: it is counted as a batch but gives no edge.
  const Seleccion solo4 = Seleccion::tramo(4, 4);
  r = cocambio::co_cambio(evs, Nivel::Dominio, {"web/a", "web/b"}, &solo4);
  EXPECT_EQ(r.tandas, 1u);
  EXPECT_TRUE(r.aristas.empty());
}
}  // namespace
