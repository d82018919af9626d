// The commit graph: agregar/obtener, the queries, union, byte form, and loading from a
// store checked against the literal pass-by-pass algorithm.
#include "corla_commit/grafo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "apoyo.hpp"

namespace {

using codec::Bytes;
using corla_commit::ErrorCommit;
using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;
using format::Texto;

Id lleno(std::uint8_t b) {
  Id h;
  h.fill(b);
  return h;
}

// firma 0: sealed by the test key; any other byte: a seal filled with it (not valid).
CommitFirmado hacer(const char* msg, std::vector<Id> padres, std::uint64_t t = 0, std::uint8_t firma = 0) {
  // With firma 0 the commit gets a real signature, so it passes the seal checks in fusionar and
  // deserializar.
  if (firma == 0) return apoyo::sellado(msg, std::move(padres), t);
  format::firma::Firma f;
  f.fill(firma);
  // The seal is outside the id, so this commit has the same id as a properly sealed one with equal
  // message, parents and time. The tests use that to make copies that differ only in their seal.
  return CommitFirmado{Commit::nuevo(lleno(0xAA), std::move(padres), apoyo::clave().did().bytes, Texto::de_confianza(msg), t),
                       format::firma::SelloSimple{f}};
}

TEST(Grafo, AgregarYObtener) {
  GrafoCommits g;
  auto a = hacer("a", {});
  auto r = g.agregar(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, a.id());
  ASSERT_NE(g.obtener(a.id()), nullptr);
  EXPECT_EQ(g.obtener(lleno(1)), nullptr);
  EXPECT_EQ(g.agregar(hacer("b", {lleno(1)})).error(), ErrorCommit::PadreAusente);
  auto v2 = hacer("v2", {});
  v2.commit.version = 2;
  EXPECT_EQ(g.agregar(v2).error(), ErrorCommit::VersionDesconocida);
  auto v2h = hacer("v2h", {lleno(1)});
  v2h.commit.version = 2;
  EXPECT_EQ(g.agregar(v2h).error(), ErrorCommit::VersionDesconocida);  // version checked first
  // Same content as a, hence the same id. Adding it succeeds and returns that id, yet the stored
  // commit is not replaced.
  auto resellado = hacer("a", {}, 0, 0x44);
  EXPECT_EQ(*g.agregar(resellado), a.id());
  EXPECT_EQ(*g.obtener(a.id()), a);  // first copy stays
  EXPECT_EQ(g.size(), 1u);
}

TEST(Grafo, VacioYLineal) {
  GrafoCommits vacio;
  EXPECT_TRUE(vacio.cabezas().empty());
  EXPECT_TRUE(vacio.raices().empty());
  ASSERT_TRUE(vacio.orden_topologico());
  EXPECT_TRUE(vacio.orden_topologico()->empty());
  // The byte form starts with the number of commits as a varint, so an empty graph is one zero
  // byte, while empty input lacks the count and fails.
  EXPECT_EQ(vacio.serializar(), Bytes{0x00});
  EXPECT_EQ(GrafoCommits::deserializar(Bytes{0x00})->size(), 0u);
  EXPECT_EQ(GrafoCommits::deserializar(Bytes{}).error(), ErrorCommit::Deserializacion);

  GrafoCommits g;
  // Timestamps fall along the chain, 300, 200, 100. Sorting by time alone would give C, B, A; the
  // expected A, B, C shows that parents come before any time comparison.
  auto a = hacer("A", {}, 300), b = hacer("B", {a.id()}, 200), c = hacer("C", {b.id()}, 100);
  ASSERT_TRUE(g.agregar(a) && g.agregar(b) && g.agregar(c));
  EXPECT_EQ(g.cabezas(), std::vector<Id>{c.id()});
  EXPECT_EQ(g.raices(), std::vector<Id>{a.id()});
  EXPECT_EQ(*g.orden_topologico(), (std::vector<Id>{a.id(), b.id(), c.id()}));
  // A commit counts as its own ancestor, so the base of B and its child C is B itself.
  EXPECT_EQ(*g.base_de_merge(b.id(), c.id()), b.id());
  EXPECT_TRUE(g.es_ancestro(a.id(), c.id()));
  EXPECT_FALSE(g.es_ancestro(c.id(), a.id()));
  EXPECT_EQ(g.ancestros(b.id()), (std::set<Id>{a.id(), b.id()}));
}

TEST(Grafo, IdsAusentes) {
  GrafoCommits g;
  // The queries take ids the graph does not hold. Such an id is its own only ancestor, so 9 with 9
  // has base 9, while 9 with 8 share nothing and give no base.
  EXPECT_TRUE(g.es_ancestro(lleno(9), lleno(9)));
  EXPECT_EQ(g.ancestros(lleno(9)), std::set<Id>{lleno(9)});
  EXPECT_EQ(*g.base_de_merge(lleno(9), lleno(9)), lleno(9));
  EXPECT_FALSE(g.base_de_merge(lleno(9), lleno(8)));
  EXPECT_FALSE(g.contiene(lleno(9)));
}

TEST(Grafo, OrdenTopologicoPorMarcaLuegoId) {
  GrafoCommits g;
  // Equal timestamps of 50 leave the id as tie-breaker, so the smaller id comes out first.
  auto r1 = hacer("r1", {}, 50), r2 = hacer("r2", {}, 50);
  ASSERT_TRUE(g.agregar(r1) && g.agregar(r2));
  auto orden = *g.orden_topologico();
  EXPECT_EQ(orden.front(), std::min(r1.id(), r2.id()));
  GrafoCommits h;
  auto viejo = hacer("viejo", {}, 10), nuevo = hacer("nuevo", {}, 20);
  // The newer root is added first, to show that insertion order has no influence.
  ASSERT_TRUE(h.agregar(nuevo) && h.agregar(viejo));
  EXPECT_EQ(h.orden_topologico()->front(), viejo.id());
}

TEST(Grafo, CrissCross) {
  GrafoCommits g;
  auto a = hacer("A", {});
  auto b = hacer("B", {a.id()}), c = hacer("C", {a.id()});
  // D and E both merge B and C. Neither B nor C descends from the other, so both are equally good
  // bases, and the smaller id is chosen to give the same answer everywhere.
  auto d = hacer("D", {b.id(), c.id()}), e = hacer("E", {c.id(), b.id()});
  for (auto* x : {&a, &b, &c, &d, &e}) ASSERT_TRUE(g.agregar(*x));
  EXPECT_EQ(*g.base_de_merge(d.id(), e.id()), std::min(b.id(), c.id()));
  EXPECT_EQ(g.cabezas().size(), 2u);
}

TEST(Grafo, FusionarYSerializar) {
  GrafoCommits g;
  auto a = hacer("A", {}), b = hacer("B", {a.id()}), c = hacer("C", {a.id()}), d = hacer("D", {b.id(), c.id()});
  for (auto* x : {&a, &b, &c, &d}) ASSERT_TRUE(g.agregar(*x));
  EXPECT_TRUE(g.fusionar(g).empty());
  GrafoCommits vacio;
  auto agregados = vacio.fusionar(g);
  // The returned ids are in topological order, so a caller can replay them with parents first.
  EXPECT_EQ(agregados, *g.orden_topologico());
  EXPECT_EQ(vacio.commits(), g.commits());

  // Same commit with another seal: not re-added, not reported.
  GrafoCommits otro;
  ASSERT_TRUE(otro.agregar(hacer("A", {}, 0, 0x55)));
  GrafoCommits copia = g;
  EXPECT_TRUE(copia.fusionar(otro).empty());

  auto rt = GrafoCommits::deserializar(g.serializar());
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->commits(), g.commits());

  // Child before parent; version 2.
  codec::Writer w;
  // The stream is written by hand to put B ahead of its parent A. Reading adds commits in stream
  // order, so a parent that comes later counts as absent.
  w.varint(2);
  corla_commit::commit::encode(w, b);
  corla_commit::commit::encode(w, a);
  EXPECT_EQ(GrafoCommits::deserializar(w.buffer()).error(), ErrorCommit::PadreAusente);
  auto v2 = hacer("v2", {});
  v2.commit.version = 2;
  codec::Writer w2;
  w2.varint(1);
  corla_commit::commit::encode(w2, v2);
  EXPECT_EQ(GrafoCommits::deserializar(w2.buffer()).error(), ErrorCommit::VersionDesconocida);
  codec::Writer w3;
  w3.varint(1'000'000'000);  // hostile count: no huge reservation, just a decoding failure
  EXPECT_EQ(GrafoCommits::deserializar(w3.buffer()).error(), ErrorCommit::Deserializacion);
}

// ---- loading ----

GrafoCommits por_pasadas(std::vector<CommitFirmado> pendientes, std::size_t* pasadas = nullptr) {
  GrafoCommits g;
  // The list is taken by value, so the caller's copy stays intact for the comparison; commits left
  // waiting for a parent are dropped with it.
  apoyo::pasadas_literales(g, pendientes, pasadas);
  return g;
}

// An in-memory store for cargar_grafo, with a switch to simulate a read failure.
class Fuente : public corla_commit::grafo::FuenteCommits {
 public:
  std::vector<Bytes> valores;
  bool falla = false;
  bool recorrer(const std::function<void(codec::ByteView)>& visita) override {
    // Values are visited even when falla is set, so the failure is reported only through the
    // return value, after the visits.
    for (const auto& v : valores) visita(v);
    return !falla;
  }
};

TEST(CargarGrafo, VacioCorruptoYAlmacen) {
  Fuente f;
  EXPECT_EQ(corla_commit::grafo::cargar_grafo(f)->size(), 0u);
  f.valores.push_back(hacer("a", {}).serializar());
  // A lone version byte is a truncated commit. One such record fails the whole load, even though
  // the record before it is good.
  f.valores.push_back(Bytes{0x01});
  EXPECT_EQ(corla_commit::grafo::cargar_grafo(f).error(), corla_commit::grafo::ErrorCarga::CommitCorrupto);
  Fuente g;
  g.falla = true;
  EXPECT_EQ(corla_commit::grafo::cargar_grafo(g).error(), corla_commit::grafo::ErrorCarga::Almacen);
}

TEST(CargarGrafo, CadenaInversaPadreAusenteYVersion2) {
  // A chain stored child-first needs one pass per link in the literal algorithm.
  std::vector<CommitFirmado> cadena{hacer("0", {})};
  // Each commit takes the previous one as its parent, giving a chain of 12.
  for (int i = 1; i < 12; ++i) cadena.push_back(hacer(std::to_string(i).c_str(), {cadena.back().id()}));
  std::vector<CommitFirmado> inversa(cadena.rbegin(), cadena.rend());
  auto huerfano = hacer("h", {lleno(0x01)});
  auto hijo_huerfano = hacer("hh", {huerfano.id()});
  auto v2 = hacer("v2", {cadena[3].id()});
  // The version is part of the id, so it must be set before hijo_v2 is built on v2.id().
  v2.commit.version = 2;
  auto hijo_v2 = hacer("hv2", {v2.id()});
  inversa.insert(inversa.begin(), {hijo_v2, hijo_huerfano, v2, huerfano});

  std::size_t pasadas = 0;
  GrafoCommits literal = por_pasadas(inversa, &pasadas);
  // Child-first order lets each pass accept just one link. That makes 12 passes with progress,
  // plus a last one that accepts nothing and ends the loop.
  EXPECT_GE(pasadas, 12u);
  Fuente f;
  for (const auto& c : inversa) f.valores.push_back(c.serializar());
  auto g = corla_commit::grafo::cargar_grafo(f);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->commits(), literal.commits());
  // Only the chain is loaded. The orphan, the version 2 commit and their children are left out
  // without making the load fail.
  EXPECT_EQ(g->size(), 12u);
  EXPECT_FALSE(g->contiene(huerfano.id()));
  EXPECT_FALSE(g->contiene(hijo_v2.id()));
}

// Property: the release order matches the literal passes on random stores, including
// copies of one commit with different seals (which copy is kept depends on the passes).
TEST(CargarGrafo, IgualQueElAlgoritmoLiteral) {
  // A fixed seed gives the same generator sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937_64 rng(2024);
  for (int ronda = 0; ronda < 300; ++ronda) {
    std::vector<CommitFirmado> todos;
    int n = 1 + static_cast<int>(rng() % 25);
    for (int i = 0; i < n; ++i) {
      std::vector<Id> padres;
      int np = todos.empty() ? 0 : static_cast<int>(rng() % 3);
      // Parents come from entries already in the list, so no cycle can arise. A draw may repeat a
      // parent.
      for (int k = 0; k < np; ++k) padres.push_back(todos[rng() % todos.size()].id());
      if (rng() % 15 == 0) padres.push_back(lleno(static_cast<std::uint8_t>(rng())));  // absent parent
      // The | 1 keeps the seal byte from being 0, so hacer fills the seal instead of signing, and
      // the std::get below finds a SelloSimple.
      auto c = hacer(("c" + std::to_string(ronda) + "_" + std::to_string(i)).c_str(), padres, rng() % 5,
                     static_cast<std::uint8_t>(rng() | 1));
      // Set before the commit is stored in the list, so later children refer to the changed id and
      // are left waiting when it is refused.
      if (rng() % 20 == 0) c.commit.version = 2;
      // Bypasses the sorting in Commit::nuevo. With a single parent p this gives {p, p}, so
      // repeated parents are covered as well.
      if (rng() % 12 == 0 && !padres.empty()) c.commit.padres = {padres.back(), padres.front()};  // unsorted
      todos.push_back(c);
      if (rng() % 6 == 0) {
        auto copia = c;
        // Flipping the first signature byte changes the seal but not the id, giving two rivals for
        // one place in the graph.
        std::get<format::firma::SelloSimple>(copia.sello).firma[0] ^= 0xFF;
        todos.push_back(copia);
      }
    }
    // Shuffling puts children ahead of parents and changes which of two rival copies is offered
    // first.
    std::shuffle(todos.begin(), todos.end(), rng);
    GrafoCommits literal = por_pasadas(todos);
    GrafoCommits rapido = corla_commit::grafo::construir_grafo(todos);
    ASSERT_EQ(rapido.commits(), literal.commits()) << "ronda " << ronda;
  }
}

}  // namespace
