#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ovido_core/grafo.hpp"

namespace {
using namespace ovido_core;
using evento::Evento;
using evento::Tocado;
using grafo::Conteo;
using grafo::GrafoRepo;
using nivel::Nivel;
using seleccion::Seleccion;

Evento ev(std::uint64_t orden, std::uint64_t ts, std::vector<Tocado> t, std::string desc = "") {
  Evento e;
  e.id = "t" + std::to_string(orden);
  e.orden = orden;
  e.ts = ts;
  e.tocados = std::move(t);
  e.descripcion = desc.empty() ? e.id : desc;
  return e;
}

TEST(Grafo, DosSimbolosDeUnArchivo) {
  GrafoRepo g = GrafoRepo::nuevo();
  g.ingerir(ev(0, 10, {{"02_hacel/libro/src/a.rs", "f", "nace"}, {"02_hacel/libro/src/a.rs", "g", "MUERE"}}));
  const std::pair<Nivel, const char*> dos[] = {{Nivel::Cuadrante, "02_hacel"},
                                               {Nivel::Dominio, "02_hacel/libro"},
                                               {Nivel::Crate, "02_hacel/libro"},
                                               {Nivel::Archivo, "02_hacel/libro/src/a.rs"}};
  for (const auto& [n, k] : dos) {
    const grafo::Nodo* nodo = g.nodo(n, k);
    ASSERT_NE(nodo, nullptr) << k;
    EXPECT_EQ(nodo->total, (Conteo{1, 2, 1, 1})) << k;
    EXPECT_EQ(nodo->tandas, std::vector<std::uint64_t>{0}) << k;
  }
  EXPECT_EQ(g.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::f")->total, (Conteo{1, 1, 1, 0}));
  EXPECT_EQ(g.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::g")->total, (Conteo{1, 1, 0, 1}));
  const auto* q = g.nodo(Nivel::Cuadrante, "02_hacel");
  EXPECT_EQ(q->crates, 1u);
  EXPECT_EQ(q->archivos, 1u);
  EXPECT_EQ(q->simbolos, 2u);
  EXPECT_EQ(q->padre, std::nullopt);
  EXPECT_EQ(g.nodo(Nivel::Crate, "02_hacel/libro")->padre, "02_hacel/libro");
  EXPECT_EQ(g.miga(Nivel::Simbolo, "02_hacel/libro/src/a.rs::g"),
            (std::vector<std::string>{"02_hacel", "libro", "libro", "src/a.rs", "g"}));
  EXPECT_EQ(g.miga(Nivel::Cuadrante, "02_hacel"), std::vector<std::string>{"02_hacel"});
  EXPECT_TRUE(g.miga(Nivel::Archivo, "no/hay").empty());
}

TEST(Grafo, TandasVaciasSoloTocanElTiempo) {
  GrafoRepo g;
  g.ingerir(ev(0, 100, {}));
  g.ingerir(ev(1, 200, {{"", "x", "nace"}, {"./", "", ""}}));
  EXPECT_EQ(g.eventos, 2u);
  EXPECT_EQ(g.tiempo.cuenta(), 2u);
  for (const auto& m : g.niveles) EXPECT_TRUE(m.empty());
}

TEST(Grafo, DescendientesCuentanSoloNodosNuevos) {
  GrafoRepo g;
  g.ingerir(ev(0, 1, {{"web/app/src/a.ts", "", ""}}));
  g.ingerir(ev(1, 2, {{"web/app/src/a.ts", "", ""}}));
  const auto* crate = g.nodo(Nivel::Crate, "web/app");
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web")->crates, 1u);
  EXPECT_EQ(crate->archivos, 1u);
  g.ingerir(ev(2, 3, {{"web/app/src/b.ts", "", ""}}));
  EXPECT_EQ(crate->archivos, 2u);
  EXPECT_EQ(g.nodo(Nivel::Dominio, "web/app")->archivos, 2u);
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web")->archivos, 2u);
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web")->crates, 1u);
  EXPECT_EQ(crate->hijos, (std::set<std::string, std::less<>>{"web/app/src/a.ts", "web/app/src/b.ts"}));
}

// Insertion one entry at a time at the lower bound, every later running sum redone:
// the reference for what ingestion in any order must give.
void anotar_uno_a_uno(std::vector<std::uint64_t>& tandas, std::vector<Conteo>& acumulado, std::uint64_t orden,
                      const Conteo& c) {
  const auto q = static_cast<std::size_t>(std::lower_bound(tandas.begin(), tandas.end(), orden) - tandas.begin());
  std::vector<Conteo> propias;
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
  std::mt19937_64 rng(11);
  const char* archivos[] = {"a/x/src/1.rs", "a/x/src/2.rs", "a/y/src/3.rs"};
  auto evento = [&](std::uint64_t orden) {
    std::vector<Tocado> ts;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      ts.push_back({archivos[rng() % 3], rng() % 2 ? "f" : "", rng() % 4 == 0 ? "nace" : "toca"});
    return ev(orden, 1000 + orden, ts);
  };
  std::vector<std::vector<Evento>> historias(3);
  for (std::uint64_t i = 0; i < 300; ++i) historias[0].push_back(evento(299 - i));  // reversed
  for (std::uint64_t i = 0; i < 300; ++i) historias[1].push_back(evento(rng() % 120));  // random, repeated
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
      GrafoRepo g1;
      g1.ingerir(e);
      for (int nv = 0; nv < nivel::kNiveles; ++nv)
        for (const auto& [k, n] : g1.niveles[static_cast<std::size_t>(nv)]) {
          auto& [t, a] = ref[std::to_string(nv) + k];
          anotar_uno_a_uno(t, a, e.orden, n.total);
        }
    }
    std::size_t vistos = 0;
    for (int nv = 0; nv < nivel::kNiveles; ++nv) {
      for (const auto& [k, n] : junto.niveles[static_cast<std::size_t>(nv)]) {
        SCOPED_TRACE(k);
        const auto& [t, a] = ref.at(std::to_string(nv) + k);
        EXPECT_EQ(n.tandas, t);
        EXPECT_EQ(n.acumulado, a);
        EXPECT_EQ(n.total, a.back());
        const grafo::Nodo* otro = uno_a_uno.nodo(static_cast<Nivel>(nv), k);
        ASSERT_NE(otro, nullptr);
        EXPECT_EQ(otro->tandas, t);
        EXPECT_EQ(otro->acumulado, a);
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
  EXPECT_EQ(a->tandas, (std::vector<std::uint64_t>{3, 5}));
  EXPECT_EQ(b->tandas, a->tandas);
  EXPECT_EQ(b->acumulado, a->acumulado);
  EXPECT_EQ(b->acumulado, (std::vector<Conteo>{{1, 2, 0, 0}, {2, 3, 1, 0}}));
  EXPECT_EQ(b->total, a->total);
  // The newest time wins, not the last ingested.
  EXPECT_EQ(b->ultima, "t5");
  EXPECT_EQ(b->ultima_ts, 50u);
}

TEST(Grafo, OrdinalRepetidoGuardaAmbasEntradas) {
  GrafoRepo g;
  g.ingerir(ev(4, 10, {{"x.rs", "", ""}}, "primera"));
  g.ingerir(ev(4, 10, {{"x.rs", "", "nace"}, {"x.rs", "", ""}}, "segunda"));
  const auto* n = g.nodo(Nivel::Archivo, "x.rs");
  EXPECT_EQ(n->tandas, (std::vector<std::uint64_t>{4, 4}));
  // The second batch is inserted before the first.
  EXPECT_EQ(n->acumulado, (std::vector<Conteo>{{1, 2, 1, 0}, {2, 3, 1, 0}}));
  EXPECT_EQ(n->total, (Conteo{2, 3, 1, 0}));
  const auto s = Seleccion::tramo(4, 4);
  EXPECT_EQ(n->conteo(&s), n->total);
  EXPECT_EQ(n->ultima, "segunda");  // equal time: the later ingested wins
  g.ingerir(ev(9, 9, {{"x.rs", "", ""}}, "vieja"));
  EXPECT_EQ(n->ultima, "segunda");  // older time leaves it
}

TEST(Grafo, ConteoSobreSelecciones) {
  GrafoRepo g;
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
  for (const auto* h : g.hijos_de(*g.nodo(Nivel::Cuadrante, "02_hacel"))) nombres.push_back(h->clave);
  EXPECT_EQ(nombres, (std::vector<std::string>{"02_hacel/Alfa", "02_hacel/libro", "02_hacel/zeta"}));
  EXPECT_TRUE(g.hijos_de(*g.nodo(Nivel::Simbolo, "02_hacel/libro/src/a.rs::f")).empty());

  g.describir(Nivel::Dominio, "02_hacel/libro", "el libro");
  g.describir(Nivel::Dominio, "no/hay", "x");
  EXPECT_EQ(g.nodo(Nivel::Dominio, "02_hacel/libro")->descripcion, "el libro");

  auto ordenes = [](const std::vector<const Evento*>& v) {
    std::vector<std::uint64_t> o;
    for (const auto* e : v) o.push_back(e->orden);
    return o;
  };
  using O = std::vector<std::uint64_t>;
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {})), (O{0, 1, 2}));
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"zeta"})), (O{0, 2}));
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"libro", "zeta"})), (O{0}));
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"Alfa", "zeta"})), (O{2}));
  EXPECT_EQ(ordenes(grafo::tandas_que_cruzan(evs, {"alfa"})), (O{}));
}
}  // namespace

namespace {
TEST(Grafo, CopiaIndependiente) {
  GrafoRepo a;
  a.ingerir(ev(0, 1, {{"web/app/src/a.ts", "", ""}}));
  GrafoRepo b = a;
  b.ingerir(ev(1, 2, {{"web/app/src/a.ts", "", "nace"}}));
  EXPECT_EQ(a.nodo(Nivel::Archivo, "web/app/src/a.ts")->total, (Conteo{1, 1, 0, 0}));
  EXPECT_EQ(b.nodo(Nivel::Archivo, "web/app/src/a.ts")->total, (Conteo{2, 2, 1, 0}));
  EXPECT_EQ(&b.nodo(Nivel::Archivo, "web/app/src/a.ts")->total,
            &b.niveles[3].at("web/app/src/a.ts").total);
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
// A node put into a level's map by hand is the one a batch then counts on, found by key
// before and after, never made a second time.
TEST(Grafo, NodoPuestoEnElMapaEsElQueSeCuenta) {
  GrafoRepo g;
  grafo::Nodo web;
  web.clave = "web";
  web.nombre = "web";
  g.niveles[0].emplace("web", web);
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web"), &g.niveles[0].at("web"));
  g.ingerir(ev(0, 1, {{"web/app/src/a.ts", "", "nace"}}));
  g.ingerir(ev(1, 2, {{"web/app/src/b.ts", "", ""}}));
  ASSERT_EQ(g.niveles[0].size(), 1u);
  EXPECT_EQ(g.niveles[0].at("web").total, (Conteo{2, 2, 1, 0}));
  EXPECT_EQ(g.nodo(Nivel::Cuadrante, "web"), &g.niveles[0].at("web"));
  EXPECT_EQ(g.niveles[0].at("web").archivos, 2u);
}

// The order in which one batch lists a folder's files and a file's symbols (ascending,
// descending, two files interleaved) does not change the graph.
TEST(Grafo, OrdenDeLosToquesNoCambiaElGrafo) {
  std::vector<Tocado> asc;
  for (const char* f : {"web/app/src/a.ts", "web/app/src/b.ts", "web/app/src/c.ts"}) {
    for (const char* s : {"", "s0", "s1", "s2", "s3"}) asc.push_back({f, s, "nace"});
  }
  std::vector<Tocado> desc(asc.rbegin(), asc.rend());
  std::vector<Tocado> mezcla;
  for (std::size_t i = 0; i < 5; ++i) {
    mezcla.push_back(asc[i]);
    mezcla.push_back(asc[10 + (4 - i)]);
  }
  for (std::size_t i = 5; i < 10; ++i) mezcla.push_back(asc[i]);
  const GrafoRepo base = GrafoRepo::desde({ev(0, 1, asc)});
  EXPECT_EQ(base.mapa(Nivel::Simbolo).size(), 12u);
  EXPECT_EQ(base.nodo(Nivel::Crate, "web/app")->simbolos, 12u);
  for (const auto* toques : {&desc, &mezcla}) {
    const GrafoRepo g = GrafoRepo::desde({ev(0, 1, *toques)});
    for (std::size_t lv = 0; lv < g.niveles.size(); ++lv) {
      ASSERT_EQ(g.niveles[lv].size(), base.niveles[lv].size()) << lv;
      for (auto a = g.niveles[lv].begin(), b = base.niveles[lv].begin(); a != g.niveles[lv].end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        EXPECT_EQ(a->second.clave, a->first);
        EXPECT_EQ(a->second.nombre, b->second.nombre) << a->first;
        EXPECT_EQ(a->second.padre, b->second.padre) << a->first;
        EXPECT_EQ(a->second.hijos, b->second.hijos) << a->first;
        EXPECT_EQ(a->second.total, b->second.total) << a->first;
        EXPECT_EQ(a->second.archivos, b->second.archivos) << a->first;
        EXPECT_EQ(a->second.simbolos, b->second.simbolos) << a->first;
        EXPECT_EQ(g.nodo(static_cast<Nivel>(lv), a->first), &a->second) << a->first;
      }
    }
  }
}
}  // namespace
