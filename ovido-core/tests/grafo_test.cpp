/*
 * Feeds small histories to GrafoRepo and compares the resulting tree of nodes with values worked
 * out by hand, with a slow reference, or with a second graph built another way. Batches go in one
 * at a time or as a whole list, and nodes are then read by level and key, by their place in the
 * tree, or in order. Counts are written as batches, touches, births and deaths. The later cases
 * check that child order does not depend on arrival, and what copies and moves leave in each
 * graph.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>

#include "ovido_core/grafo.hpp"

namespace {
using namespace ovido_core;
using evento::Evento;
using evento::Tocado;
using grafo::Conteo;
using grafo::GrafoRepo;
using nivel::Nivel;
using seleccion::Seleccion;

// A span has no equality operator of its own, so the tests copy it into a vector to compare
// contents.
template <class T>
std::vector<T> v(std::span<const T> s) {
  return {s.begin(), s.end()};
}

// Nodes of two graphs have different addresses, so lists of nodes are compared by their keys, in
// the order given.
std::vector<std::string> claves(const std::vector<const grafo::Nodo*>& nodos) {
  std::vector<std::string> out;
  for (const auto* n : nodos) out.emplace_back(n->clave);
  return out;
}

// The parent's key, none for a node without parent.
std::optional<std::string> padre(const GrafoRepo& g, const grafo::Nodo& n) {
  const auto* p = g.padre_de(n);
  return p ? std::optional<std::string>(p->clave) : std::nullopt;
}

Evento ev(std::uint64_t orden, std::uint64_t ts, std::vector<Tocado> t, std::string desc = "") {
  Evento e;
  e.id = "t" + std::to_string(orden);
  e.orden = orden;
  e.ts = ts;
  e.tocados = std::move(t);
  // Without a description the id takes its place, which is why a later test expects "t5" as the
  // newest text.
  e.descripcion = desc.empty() ? e.id : desc;
  return e;
}

TEST(Grafo, DosSimbolosDeUnArchivo) {
  GrafoRepo g = GrafoRepo::nuevo();
  // Both symbols come in one batch, so each level above them must count 1 batch and 2 touches,
  // with one birth and one death. The upper-case verb must count as a death too.
  g.ingerir(ev(0, 10, {{"02_hacel/libro/src/a.rs", "f", "nace"}, {"02_hacel/libro/src/a.rs", "g", "MUERE"}}));
  const std::pair<Nivel, const char*> dos[] = {{Nivel::Cuadrante, "02_hacel"},
                                               {Nivel::Dominio, "02_hacel/libro"},
                                               {Nivel::Crate, "02_hacel/libro"},
                                               {Nivel::Archivo, "02_hacel/libro/src/a.rs"}};
  for (const auto& [n, k] : dos) {
    const grafo::Nodo* nodo = g.nodo(n, k);
    ASSERT_NE(nodo, nullptr) << k;
    EXPECT_EQ(nodo->total, (Conteo{1, 2, 1, 1})) << k;
    EXPECT_EQ(v(nodo->tandas()), std::vector<std::uint64_t>{0}) << k;
  }
  EXPECT_EQ(g.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::f")->total, (Conteo{1, 1, 1, 0}));
  EXPECT_EQ(g.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::g")->total, (Conteo{1, 1, 0, 1}));
  const auto* q = g.nodo(Nivel::Cuadrante, "02_hacel");
  EXPECT_EQ(q->crates, 1u);
  EXPECT_EQ(q->archivos, 1u);
  EXPECT_EQ(q->simbolos, 2u);
  EXPECT_EQ(padre(g, *q), std::nullopt);
  EXPECT_EQ(padre(g, *g.nodo(Nivel::Crate, "02_hacel/libro")), "02_hacel/libro");
  // Domain and crate share the same key here, so the text compared above cannot tell them apart;
  // comparing addresses shows that the parent is the domain node.
  EXPECT_EQ(g.padre_de(*g.nodo(Nivel::Crate, "02_hacel/libro")), g.nodo(Nivel::Dominio, "02_hacel/libro"));
  // The trail is made of names, not keys, so "libro" appears twice: once for the domain and once
  // for the crate.
  EXPECT_EQ(g.miga(Nivel::Simbolo, "02_hacel/libro/src/a.rs::g"),
            (std::vector<std::string>{"02_hacel", "libro", "libro", "src/a.rs", "g"}));
  EXPECT_EQ(g.miga(Nivel::Cuadrante, "02_hacel"), std::vector<std::string>{"02_hacel"});
  EXPECT_TRUE(g.miga(Nivel::Archivo, "no/hay").empty());
}

TEST(Grafo, TandasVaciasSoloTocanElTiempo) {
  GrafoRepo g;
  g.ingerir(ev(0, 100, {}));
  // Neither an empty path nor "./" yields a link, so no node appears at any level, though the
  // batch still counts as an event and on the time line.
  g.ingerir(ev(1, 200, {{"", "x", "nace"}, {"./", "", ""}}));
  EXPECT_EQ(g.eventos, 2u);
  EXPECT_EQ(g.tiempo.cuenta(), 2u);
  for (int nv = 0; nv < nivel::kNiveles; ++nv) EXPECT_EQ(g.cuantos(static_cast<Nivel>(nv)), 0u);
}

TEST(Grafo, DescendientesCuentanSoloNodosNuevos) {
  GrafoRepo g;
  g.ingerir(ev(0, 1, {{"web/app/src/a.ts", "", ""}}));
  g.ingerir(ev(1, 2, {{"web/app/src/a.ts", "", ""}}));
  // This pointer is read again after another batch has gone in, so the test also relies on nodes
  // staying in place while the graph grows.
  const auto* crate = g.nodo(Nivel::Crate, "web/app");
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web")->crates, 1u);
  EXPECT_EQ(crate->archivos, 1u);
  g.ingerir(ev(2, 3, {{"web/app/src/b.ts", "", ""}}));
  // The second batch touched a known file and left the count at 1; a new file raises it to 2 here
  // and in each level above.
  EXPECT_EQ(crate->archivos, 2u);
  EXPECT_EQ(g.nodo(Nivel::Dominio, "web/app")->archivos, 2u);
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web")->archivos, 2u);
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web")->crates, 1u);
  EXPECT_EQ(claves(g.hijos_de(*crate)), (std::vector<std::string>{"web/app/src/a.ts", "web/app/src/b.ts"}));
  EXPECT_EQ(crate->n_hijos, 2u);
}

// Insertion one entry at a time at the lower bound, every later running sum redone:
// the reference for what ingestion in any order must give.
void anotar_uno_a_uno(std::vector<std::uint64_t>& tandas, std::vector<Conteo>& acumulado, std::uint64_t orden,
                      const Conteo& c) {
  // The lower bound puts a repeated ordinal before the entries already there, so among equals the
  // last one inserted comes first.
  const auto q = static_cast<std::size_t>(std::lower_bound(tandas.begin(), tandas.end(), orden) - tandas.begin());
  std::vector<Conteo> propias;
  // Each batch's own counts are the difference between neighbouring running sums: touches summing
  // to 2 and 5 belong to batches of 2 and 3.
  for (std::size_t i = 0; i < acumulado.size(); ++i) propias.push_back(acumulado[i] - (i == 0 ? Conteo{} : acumulado[i - 1]));
  tandas.insert(tandas.begin() + static_cast<std::ptrdiff_t>(q), orden);
  propias.insert(propias.begin() + static_cast<std::ptrdiff_t>(q), c);
  acumulado.clear();
  Conteo suma;
  for (const auto& p : propias) acumulado.push_back(suma += p);
}

// Reversed, random and repeated ordinals over a few files: in one call or one by one,
// every node ends with the ordinals, running sums and totals of the reference.
TEST(Grafo, CualquierOrdenDaLoMismoQueInsertarUnoAUno) {
  // The fixed seed gives the same histories on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  const char* archivos[] = {"a/x/src/1.rs", "a/x/src/2.rs", "a/y/src/3.rs"};
  auto evento = [&](std::uint64_t orden) {
    std::vector<Tocado> ts;
    // One to three touches, which may name the same file and symbol more than once.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      ts.push_back({archivos[rng() % 3], rng() % 2 ? "f" : "", rng() % 4 == 0 ? "nace" : "toca"});
    return ev(orden, 1000 + orden, ts);
  };
  std::vector<std::vector<Evento>> historias(3);
  for (std::uint64_t i = 0; i < 300; ++i) historias[0].push_back(evento(299 - i));  // reversed
  // 300 draws from 120 possible ordinals are bound to repeat some.
  for (std::uint64_t i = 0; i < 300; ++i) historias[1].push_back(evento(rng() % 120));  // random, repeated
  // Every third ordinal counts down from 500 while the others climb. The two runs meet: 203 comes
  // from i = 203 and again from 500 - 297.
  for (std::uint64_t i = 0; i < 300; ++i) historias[2].push_back(evento(i % 3 == 0 ? 500 - i : i));  // mixed
  for (std::size_t h = 0; h < historias.size(); ++h) {
    SCOPED_TRACE(h);
    const auto& evs = historias[h];
    GrafoRepo junto = GrafoRepo::desde(evs);
    GrafoRepo uno_a_uno;
    for (const auto& e : evs) uno_a_uno.ingerir(e);
    // The reference: each node's batch counters, inserted one at a time.
    std::map<std::string, std::pair<std::vector<std::uint64_t>, std::vector<Conteo>>> ref;
    for (const auto& e : evs) {
      // In a graph that holds a single batch, each node's total is exactly what that batch adds to
      // the node, which is the entry the reference needs.
      GrafoRepo g1;
      g1.ingerir(e);
      for (int nv = 0; nv < nivel::kNiveles; ++nv)
        for (const auto* n : g1.en_orden(static_cast<Nivel>(nv))) {
          // The level number in front keeps apart a domain and a crate that share a key, such as
          // "a/x".
          auto& [t, a] = ref[std::to_string(nv) + std::string(n->clave)];
          anotar_uno_a_uno(t, a, e.orden, n->total);
        }
    }
    std::size_t vistos = 0;
    for (int nv = 0; nv < nivel::kNiveles; ++nv) {
      for (const auto* n : junto.en_orden(static_cast<Nivel>(nv))) {
        const std::string k(n->clave);
        SCOPED_TRACE(k);
        // A node missing from the reference makes at() throw; together with the final count of
        // nodes seen, this shows that neither side has a node the other lacks.
        const auto& [t, a] = ref.at(std::to_string(nv) + k);
        EXPECT_EQ(v(n->tandas()), t);
        EXPECT_EQ(v(n->acumulado()), a);
        EXPECT_EQ(n->total, a.back());
        const grafo::Nodo* otro = uno_a_uno.nodo(static_cast<Nivel>(nv), k);
        ASSERT_NE(otro, nullptr);
        EXPECT_EQ(v(otro->tandas()), t);
        EXPECT_EQ(v(otro->acumulado()), a);
        ++vistos;
      }
    }
    EXPECT_EQ(vistos, ref.size());
  }
}

TEST(Grafo, FueraDeOrdenIgualQueEnOrden) {
  const Tocado t{"a/b.rs", "", "toca"};
  const Tocado n{"a/b.rs", "", "nace"};
  GrafoRepo en_orden;
  en_orden.ingerir(ev(3, 30, {t, t}));
  en_orden.ingerir(ev(5, 50, {n}));
  GrafoRepo al_reves;
  al_reves.ingerir(ev(5, 50, {n}));
  al_reves.ingerir(ev(3, 30, {t, t}));
  const auto* a = en_orden.nodo(Nivel::Archivo, "a/b.rs");
  const auto* b = al_reves.nodo(Nivel::Archivo, "a/b.rs");
  EXPECT_EQ(v(a->tandas()), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_EQ(v(b->tandas()), v(a->tandas()));
  EXPECT_EQ(v(b->acumulado()), v(a->acumulado()));
  // Ordinal 3 brings two touches, giving {1, 2, 0, 0}; ordinal 5 adds one touch with a birth,
  // giving {2, 3, 1, 0}. Ingesting 5 first must not change the sums.
  EXPECT_EQ(v(b->acumulado()), (std::vector<Conteo>{{1, 2, 0, 0}, {2, 3, 1, 0}}));
  EXPECT_EQ(b->total, a->total);
  // The newest time wins, not the last ingested.
  EXPECT_EQ(b->ultima, "t5");
  EXPECT_EQ(b->ultima_ts, 50u);
}

TEST(Grafo, OrdinalRepetidoGuardaAmbasEntradas) {
  GrafoRepo g;
  g.ingerir(ev(4, 10, {{"x.rs", "", ""}}, "primera"));
  // This batch has two touches and one birth. Standing first among the equal ordinals, it opens
  // the running sums with {1, 2, 1, 0}, and the earlier batch then adds 1 batch and 1 touch.
  g.ingerir(ev(4, 10, {{"x.rs", "", "nace"}, {"x.rs", "", ""}}, "segunda"));
  const auto* n = g.nodo(Nivel::Archivo, "x.rs");
  EXPECT_EQ(v(n->tandas()), (std::vector<std::uint64_t>{4, 4}));
  // The second batch is inserted before the first.
  EXPECT_EQ(v(n->acumulado()), (std::vector<Conteo>{{1, 2, 1, 0}, {2, 3, 1, 0}}));
  EXPECT_EQ(n->total, (Conteo{2, 3, 1, 0}));
  const auto s = Seleccion::tramo(4, 4);
  // A range of a single ordinal must take in both entries stored under it.
  EXPECT_EQ(n->conteo(&s), n->total);
  EXPECT_EQ(n->ultima, "segunda");  // equal time: the later ingested wins
  g.ingerir(ev(9, 9, {{"x.rs", "", ""}}, "vieja"));
  EXPECT_EQ(n->ultima, "segunda");  // older time leaves it
}

TEST(Grafo, ConteoSobreSelecciones) {
  GrafoRepo g;
  // The ordinals leave gaps at 3 and 5 to 7, and the one birth is at 4. So 5-7 counts nothing,
  // while 2-4 finds two batches and the birth.
  for (std::uint64_t o : {1, 2, 4, 8, 9}) g.ingerir(ev(o, o, {{"f.rs", "", o == 4 ? "nace" : ""}}));
  const auto* n = g.nodo(Nivel::Archivo, "f.rs");
  struct Caso {
    Seleccion s;
    Conteo c;
  };
  const Caso casos[] = {
      {Seleccion{}, {}},
      {Seleccion::tramo(5, 7), {}},
      {Seleccion::tramo(0, 100), {5, 5, 1, 0}},
      {Seleccion::tramo(2, 4), {2, 2, 1, 0}},
      {Seleccion::de_tramos({{0, 1}, {8, 8}}), {2, 2, 0, 0}},
      {Seleccion::de_ordenes({9}), {1, 1, 0, 0}},
  };
  for (const auto& c : casos) EXPECT_EQ(n->conteo(&c.s), c.c) << c.s.etiqueta();
  // A null selection means the whole history, unlike the empty one in the first case, which counts
  // nothing.
  EXPECT_EQ(n->conteo(nullptr), n->total);
  EXPECT_EQ(GrafoRepo{}.nodo(Nivel::Archivo, "f.rs"), nullptr);
}

TEST(Grafo, HijosDescribirYCruce) {
  std::vector<Evento> evs = {
      ev(0, 1, {{"02_hacel/libro/src/a.rs", "f", ""}, {"02_hacel/zeta/b.rs", "", ""}}),
      ev(1, 2, {{"02_hacel/libro/src/a.rs", "", ""}}),
      ev(2, 3, {{"02_hacel/Alfa/c.rs", "", ""}, {"web/zeta/d.ts", "", ""}}),
  };
  GrafoRepo g = GrafoRepo::desde(evs);
  std::vector<std::string> nombres;
  for (const auto* h : g.hijos_de(*g.nodo(Nivel::Cuadrante, "02_hacel"))) nombres.emplace_back(h->clave);
  // Order follows the bytes of the key, where an upper-case letter sorts before a lower-case one,
  // so "Alfa" precedes "libro".
  EXPECT_EQ(nombres, (std::vector<std::string>{"02_hacel/Alfa", "02_hacel/libro", "02_hacel/zeta"}));
  EXPECT_TRUE(g.hijos_de(*g.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::f")).empty());

  g.describir(Nivel::Dominio, "02_hacel/libro", "el libro");
  // No node has this key; the call must simply return.
  g.describir(Nivel::Dominio, "no/hay", "x");
  EXPECT_EQ(g.nodo(Nivel::Dominio, "02_hacel/libro")->descripcion(), "el libro");
  EXPECT_EQ(g.nodo(Nivel::Dominio, "02_hacel/zeta")->descripcion(), std::nullopt);
  g.describir(Nivel::Dominio, "02_hacel/libro", "");  // replaced, and empty is not none
  EXPECT_EQ(g.nodo(Nivel::Dominio, "02_hacel/libro")->descripcion(), "");

  auto ordenes = [](const std::vector<const Evento*>& v) {
    std::vector<std::uint64_t> o;
    for (const auto* e : v) o.push_back(e->orden);
    return o;
  };
  using O = std::vector<std::uint64_t>;
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {})), (O{0, 1, 2}));
  // "zeta" is a domain in two different quadrants, and both are found because the match is by
  // name, not by the full key.
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"zeta"})), (O{0, 2}));
  // One batch must touch all the names given: only batch 0 holds both "libro" and "zeta".
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"libro", "zeta"})), (O{0}));
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"Alfa", "zeta"})), (O{2}));
  // The match depends on case: the domain is "Alfa".
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"alfa"})), (O{}));
}
}  // namespace

namespace {
TEST(Grafo, CopiaIndependiente) {
  GrafoRepo a;
  a.ingerir(ev(0, 1, {{"web/app/src/a.ts", "", ""}}));
  GrafoRepo b = a;
  // The birth goes to the copy alone; the totals below would agree if the two graphs shared nodes.
  b.ingerir(ev(1, 2, {{"web/app/src/a.ts", "", "nace"}}));
  EXPECT_EQ(a.nodo(Nivel::Archivo, "web/app/src/a.ts")->total, (Conteo{1, 1, 0, 0}));
  EXPECT_EQ(b.nodo(Nivel::Archivo, "web/app/src/a.ts")->total, (Conteo{2, 2, 1, 0}));
  // In the copy, lookup by key and the ordered list must lead to the same node.
  EXPECT_EQ(b.nodo(Nivel::Archivo, "web/app/src/a.ts"), b.en_orden(Nivel::Archivo).front());
  // Assignment replaces what a held with the two batches of b. The next batch then brings a to 3
  // while b must stay at 2.
  a = b;
  a.ingerir(ev(2, 3, {{"web/app/src/a.ts", "", ""}}));
  EXPECT_EQ(b.nodo(Nivel::Archivo, "web/app/src/a.ts")->total.tandas, 2u);
  EXPECT_EQ(a.nodo(Nivel::Archivo, "web/app/src/a.ts")->total.tandas, 3u);
  GrafoRepo c = std::move(a);
  EXPECT_EQ(c.nodo(Nivel::Archivo, "web/app/src/a.ts")->total.tandas, 3u);
  // A graph moved from and given new batches holds only those.
  a.ingerir(ev(5, 6, {{"web/app/src/b.ts", "", ""}}));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.nodo(Nivel::Archivo, "web/app/src/a.ts"), nullptr);
  EXPECT_EQ(a.nodo(Nivel::Archivo, "web/app/src/b.ts")->total.tandas, 1u);
  EXPECT_EQ(c.nodo(Nivel::Archivo, "web/app/src/b.ts"), nullptr);
}
// The order in which one batch lists a folder's files and a file's symbols (ascending,
// descending, two files interleaved) does not change the graph.
TEST(Grafo, OrdenDeLosToquesNoCambiaElGrafo) {
  std::vector<Tocado> asc;
  for (const char* f : {"web/app/src/a.ts", "web/app/src/b.ts", "web/app/src/c.ts"}) {
    // The empty symbol is a touch of the file alone, so the 15 touches make 3 * 4 = 12 symbol
    // nodes.
    for (const char* s : {"", "s0", "s1", "s2", "s3"}) asc.push_back({f, s, "nace"});
  }
  std::vector<Tocado> desc(asc.rbegin(), asc.rend());
  std::vector<Tocado> mezcla;
  for (std::size_t i = 0; i < 5; ++i) {
    mezcla.push_back(asc[i]);
    // Index 10 + (4 - i) walks the third file from its last touch to its first while asc[i] walks
    // the first file forward; the second file follows whole.
    mezcla.push_back(asc[10 + (4 - i)]);
  }
  for (std::size_t i = 5; i < 10; ++i) mezcla.push_back(asc[i]);
  const GrafoRepo base = GrafoRepo::desde({ev(0, 1, asc)});
  EXPECT_EQ(base.cuantos(Nivel::Simbolo), 12u);
  EXPECT_EQ(base.nodo(Nivel::Crate, "web/app")->simbolos, 12u);
  for (const auto* toques : {&desc, &mezcla}) {
    const GrafoRepo g = GrafoRepo::desde({ev(0, 1, *toques)});
    for (int lv = 0; lv < nivel::kNiveles; ++lv) {
      const auto na = g.en_orden(static_cast<Nivel>(lv));
      const auto nb = base.en_orden(static_cast<Nivel>(lv));
      ASSERT_EQ(na.size(), nb.size()) << lv;
      for (std::size_t i = 0; i < na.size(); ++i) {
        const grafo::Nodo& a = *na[i];
        const grafo::Nodo& b = *nb[i];
        const std::string k(a.clave);
        EXPECT_EQ(a.clave, b.clave);
        EXPECT_EQ(a.nombre, b.nombre) << k;
        // The two nodes live in different graphs, so their parents are compared by key rather than
        // by address.
        EXPECT_EQ(padre(g, a), padre(base, b)) << k;
        EXPECT_EQ(claves(g.hijos_de(a)), claves(base.hijos_de(b))) << k;
        EXPECT_EQ(a.n_hijos, b.n_hijos) << k;
        EXPECT_EQ(a.total, b.total) << k;
        EXPECT_EQ(a.archivos, b.archivos) << k;
        EXPECT_EQ(a.simbolos, b.simbolos) << k;
        EXPECT_EQ(g.nodo(static_cast<Nivel>(lv), k), &a) << k;
      }
    }
  }
}
}  // namespace

namespace {
// However the files of a folder arrive (one batch each, in one batch, in any order), the
// folder lists them in key order, and each knows its parent.
TEST(Grafo, HijosEnOrdenDeClaveLleguenComoLleguen) {
  // The level nodes above the file are the same for each name, so the cases differ only in how one
  // crate's files arrive.
  const auto toque = [](const char* f) { return Tocado{std::string("web/app/src/") + f, "", "toca"}; };
  struct Caso {
    const char* nombre;
    std::vector<std::vector<const char*>> tandas;
  };
  const Caso casos[] = {
      {"uno por tanda, al revés", {{"e.ts"}, {"d.ts"}, {"c.ts"}, {"b.ts"}, {"a.ts"}}},
      {"todos en una tanda, al revés", {{"e.ts", "d.ts", "c.ts", "b.ts", "a.ts"}}},
      {"mezclados en varias", {{"c.ts", "e.ts"}, {"d.ts", "a.ts"}, {"b.ts"}, {"e.ts", "a.ts"}}},
      {"en orden", {{"a.ts", "b.ts"}, {"c.ts"}, {"d.ts", "e.ts"}}},
  };
  const std::vector<std::string> esperados = {"web/app/src/a.ts", "web/app/src/b.ts", "web/app/src/c.ts",
                                              "web/app/src/d.ts", "web/app/src/e.ts"};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<Evento> evs;
    for (const auto& t : c.tandas) {
      std::vector<Tocado> ts;
      for (const char* f : t) ts.push_back(toque(f));
      // Ordinals start at 0 but times at 1, so each batch is newer than the one before.
      evs.push_back(ev(evs.size(), evs.size() + 1, ts));
    }
    GrafoRepo uno_a_uno;
    for (const auto& e : evs) uno_a_uno.ingerir(e);
    const GrafoRepo junto = GrafoRepo::desde(evs);
    const GrafoRepo* grafos[] = {&uno_a_uno, &junto};
    for (const GrafoRepo* g : grafos) {
      const auto* crate = g->nodo(Nivel::Crate, "web/app");
      ASSERT_NE(crate, nullptr);
      const auto hijos = g->hijos_de(*crate);
      EXPECT_EQ(claves(hijos), esperados);
      // The third case touches "e.ts" and "a.ts" twice, and a known child must not be counted
      // again.
      EXPECT_EQ(crate->n_hijos, 5u);
      for (const auto* h : hijos) EXPECT_EQ(g->padre_de(*h), crate) << h->clave;
      EXPECT_EQ(g->miga(Nivel::Archivo, "web/app/src/c.ts"),
                (std::vector<std::string>{"web", "app", "app", "src/c.ts"}));
    }
  }
}

// A description stays stored while a node has it as its newest, and its place is used
// again once none has: the nodes that kept theirs still show them.
TEST(Grafo, UltimaCompartidaSeSueltaYSeReusa) {
  GrafoRepo g;
  g.ingerir(ev(0, 1, {{"web/app/src/a.ts", "", ""}, {"web/app/src/b.ts", "", ""}}, "uno"));
  g.ingerir(ev(1, 2, {{"web/app/src/a.ts", "", ""}, {"web/app/src/b.ts", "", ""}}, "dos"));  // "uno" unused
  // A text stored now may take the place that "uno" left; "a.ts" and "b.ts" must go on showing
  // "dos".
  g.ingerir(ev(2, 3, {{"web/app/src/c.ts", "", ""}}, "tres"));
  g.ingerir(ev(3, 0, {{"web/app/src/a.ts", "", ""}}, "vieja"));  // older: taken by no node
  // "b.ts" leaves "dos" here while "a.ts" still has it as its newest, so that text must not be
  // released yet.
  g.ingerir(ev(4, 4, {{"web/app/src/b.ts", "", ""}}, "cuatro"));
  const std::pair<const char*, const char*> casos[] = {
      {"web/app/src/a.ts", "dos"}, {"web/app/src/b.ts", "cuatro"}, {"web/app/src/c.ts", "tres"}};
  for (const auto& [k, u] : casos) EXPECT_EQ(g.nodo(Nivel::Archivo, k)->ultima, u) << k;
  // The crate receives the touches of all three files, so it shows the newest batch overall.
  EXPECT_EQ(g.nodo(Nivel::Crate, "web/app")->ultima, "cuatro");
  const GrafoRepo copia = g;
  for (const auto& [k, u] : casos) EXPECT_EQ(copia.nodo(Nivel::Archivo, k)->ultima, u) << k;
}

// A copy shows its own texts, whatever happens to the graph it came from; a move keeps
// every node where it was.
TEST(Grafo, CopiaConTextosPropiosYMovidaSinMudanza) {
  // Held by pointer so that the original can be destroyed while the copy lives; a view in the copy
  // that still led to the original's text would then dangle.
  auto a = std::make_unique<GrafoRepo>();
  a->ingerir(ev(0, 1, {{"02_hacel/libro/src/a.rs", "leer", "nace"}, {"(x)/y.rs", "", ""}}, "feat: libro"));
  a->describir(Nivel::Crate, "02_hacel/libro", "el motor");
  GrafoRepo b = *a;
  a.reset();
  const auto* s = b.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::leer");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nombre, "leer");
  EXPECT_EQ(s->ultima, "feat: libro");
  EXPECT_EQ(b.nodo(Nivel::Crate, "02_hacel/libro")->descripcion(), "el motor");
  EXPECT_EQ(b.miga(Nivel::Simbolo, "02_hacel/libro/src/a.rs::leer"),
            (std::vector<std::string>{"02_hacel", "libro", "libro", "src/a.rs", "leer"}));
  for (int nv = 0; nv < nivel::kNiveles; ++nv) {
    for (const auto* n : b.en_orden(static_cast<Nivel>(nv))) {
      EXPECT_EQ(b.nodo(static_cast<Nivel>(nv), n->clave), n);
      // The last step of a node's trail is its own name, which ties the walk up through the
      // parents to the copied texts.
      EXPECT_EQ(b.miga(static_cast<Nivel>(nv), n->clave).back(), n->nombre);
    }
  }
  GrafoRepo c = std::move(b);
  // Comparing with the address taken before the move shows that the node did not change place, so
  // the key can be read through the old pointer.
  EXPECT_EQ(c.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::leer"), s);
  EXPECT_EQ(s->clave, "02_hacel/libro/src/a.rs::leer");
  EXPECT_EQ(b.cuantos(Nivel::Simbolo), 0u);  // NOLINT(bugprone-use-after-move)
}
}  // namespace
