// Property tests against naive oracles, over seeded random histories.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>

#include "ovido_core/grafo.hpp"
#include "ovido_core/ruta.hpp"

namespace {
using namespace ovido_core;
using evento::Evento;
using grafo::Conteo;
using grafo::GrafoRepo;
using grafo::Nodo;
using nivel::Nivel;
using seleccion::Seleccion;

constexpr const char* kRutas[] = {
    "02_hacel/libro/libro-core/src/pagina.rs", "02_hacel/libro/src/x.rs", "02_hacel/README.md",
    "web/app/src/main.ts",  "web/app/tests/a.ts", "web", "README.md", "docs/guia.md",
    "tools/foo/src/main.rs", "shared/ui/benches/b.rs", "src/lib.rs", "02_hacel/tests/x.rs"};
// The doubled empty entry makes two draws in five carry no symbol.
constexpr const char* kSimbolos[] = {"", "", "leer", "escribir", "a::b"};
// MUERE in upper case makes the random histories go through the case folding too.
constexpr const char* kAcciones[] = {"toca", "nace", "MUERE", "", "edita"};

// A history of `n` batches. With `unicos`, ordinals are a permutation of 0..n-1 and
// every time differs; otherwise ordinals repeat and times tie.
std::vector<Evento> historia(std::mt19937_64& rng, int n, bool unicos) {
  std::vector<Evento> evs;
  std::vector<std::uint64_t> ordenes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ordenes[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i);
  std::shuffle(ordenes.begin(), ordenes.end(), rng);
  for (int i = 0; i < n; ++i) {
    Evento e;
    // The repeating ordinals stay below 40, so a history longer than that must hold at least one
    // duplicate.
    e.orden = unicos ? ordenes[static_cast<std::size_t>(i)] : rng() % 40;
    // Unique times rise with the ordinal (ordinal 3 gives 1021), so the newest batch by time is
    // also the last by ordinal. The tied form draws from 0..4.
    e.ts = unicos ? 1000 + e.orden * 7 : rng() % 5;
    e.descripcion = "tanda " + std::to_string(i);
    // Zero touches is a valid draw: such a batch counts as an event but reaches no node.
    const auto k = rng() % 6;
    for (std::uint64_t j = 0; j < k; ++j) {
      // The braces matter: a braced list is evaluated left to right, so path, symbol and action
      // take their random numbers in a fixed order for a given seed.
      e.tocados.push_back({kRutas[rng() % std::size(kRutas)], kSimbolos[rng() % std::size(kSimbolos)],
                           kAcciones[rng() % std::size(kAcciones)]});
    }
    evs.push_back(std::move(e));
  }
  return evs;
}

// Draws zero to four ranges with ends below tope, which must not be zero because it is the
// divisor. The ends may come reversed and the ranges may overlap, so de_tramos has to put them in
// order and merge them.
Seleccion seleccion_al_azar(std::mt19937_64& rng, std::uint64_t tope) {
  std::vector<seleccion::Tramo> t;
  const auto n = rng() % 5;
  for (std::uint64_t i = 0; i < n; ++i) t.emplace_back(rng() % tope, rng() % tope);
  return Seleccion::de_tramos(std::move(t));
}

template <class T>
std::vector<T> copia(std::span<const T> s) {
  return {s.begin(), s.end()};
}

// The parent's key, none for a node without parent.
std::optional<std::string> clave_del_padre(const GrafoRepo& g, const Nodo& n) {
  const auto* p = g.padre_de(n);
  return p ? std::optional<std::string>(p->clave) : std::nullopt;
}

std::vector<std::string> claves_de_hijos(const GrafoRepo& g, const Nodo& n) {
  std::vector<std::string> out;
  for (const auto* h : g.hijos_de(n)) out.emplace_back(h->clave);
  return out;
}

// Per node (level, key): the batches that touched it with their counters, by brute force.
using Oraculo = std::map<std::pair<int, std::string>, std::vector<std::pair<std::uint64_t, Conteo>>>;
// Recounts everything from the chains of the touches, without using the graph. Entries of one node
// stay in ingestion order, and batches that share an ordinal keep separate entries.
Oraculo oraculo(const std::vector<Evento>& evs) {
  Oraculo o;
  for (const auto& e : evs) {
    std::map<std::pair<int, std::string>, Conteo> b;
    for (const auto& t : e.tocados) {
      for (const auto& l : ruta::cadena(t.ruta, t.simbolo)) {
        Conteo& c = b[{static_cast<int>(l.nivel), l.clave}];
        // Assigned, not added: a batch counts once per node however many touches reach it. Two
        // files of one crate touched in one batch give that crate tandas 1 and toques 2.
        c.tandas = 1;
        c.toques += 1;
        c.nacieron += t.nace() ? 1 : 0;
        c.murieron += t.muere() ? 1 : 0;
      }
    }
    for (const auto& [k, c] : b) o[k].emplace_back(e.orden, c);
  }
  return o;
}

// Walks the nodes of the graph level by level and compares each with the oracle. A node the oracle
// lacks makes at() throw, and a node the graph lacks shows up in the final count, so the two sets
// of nodes must match exactly.
void comprobar_invariantes(const GrafoRepo& g, const Oraculo& o) {
  std::size_t nodos = 0;
  for (int lv = 0; lv < nivel::kNiveles; ++lv) {
    for (const Nodo* pn : g.en_orden(static_cast<Nivel>(lv))) {
      const Nodo& n = *pn;
      const std::string k(n.clave);
      ++nodos;
      const auto tandas = n.tandas();
      const auto acumulado = n.acumulado();
      // The two spans run in parallel: position i of acumulado is the running total up to and
      // including batch i of tandas. The sizes are asserted first because the later checks rely on
      // that pairing.
      ASSERT_EQ(tandas.size(), acumulado.size()) << k;
      ASSERT_TRUE(std::is_sorted(tandas.begin(), tandas.end())) << k;
      Conteo suma;
      // A multiset, because histories with repeated ordinals list the same ordinal once per batch
      // and a plain set would hide a lost duplicate.
      std::multiset<std::uint64_t> esperadas;
      for (const auto& [orden, c] : o.at({lv, k})) {
        suma += c;
        esperadas.insert(orden);
      }
      EXPECT_EQ(std::multiset<std::uint64_t>(tandas.begin(), tandas.end()), esperadas) << k;
      EXPECT_EQ(n.total, suma) << k;
      EXPECT_EQ(n.total, acumulado.empty() ? Conteo{} : acumulado.back()) << k;
      for (std::size_t i = 1; i < acumulado.size(); ++i) {
        const Conteo d = acumulado[i] - acumulado[i - 1];
        EXPECT_EQ(acumulado[i], acumulado[i - 1] + d) << k;  // never decreasing
        // Each entry adds exactly one batch, even when neighbours share an ordinal: ordinals 3, 3,
        // 8 must give running batch counts 1, 2, 3.
        EXPECT_EQ(d.tandas, 1u) << k;
      }
      // Descendant counts equal the nodes really below.
      std::uint32_t real[nivel::kNiveles] = {};
      // Depth-first walk with an explicit stack. Only children are counted, so the starting node
      // is not part of its own totals: a crate has no crates below it. Child counts, parent links
      // and key order are checked for the whole subtree on the way.
      std::vector<const Nodo*> pila = {&n};
      while (!pila.empty()) {
        const Nodo* x = pila.back();
        pila.pop_back();
        const auto hijos = g.hijos_de(*x);
        EXPECT_EQ(hijos.size(), x->n_hijos);
        for (std::size_t i = 0; i < hijos.size(); ++i) {
          const Nodo* h = hijos[i];
          ++real[static_cast<int>(h->nivel)];
          EXPECT_EQ(g.padre_de(*h), x);
          if (i > 0) {
            EXPECT_LT(hijos[i - 1]->clave, h->clave);  // key order
          }
          pila.push_back(h);
        }
      }
      // The indexes are the numeric values of the levels: 2 is crate, 3 is file and 4 is symbol.
      EXPECT_EQ(n.crates, real[2]) << k;
      EXPECT_EQ(n.archivos, real[3]) << k;
      EXPECT_EQ(n.simbolos, real[4]) << k;
    }
  }
  EXPECT_EQ(nodos, o.size());
}

TEST(Propiedades, InvariantesYConteoContraOraculo) {
  for (std::uint64_t semilla = 1; semilla <= 60; ++semilla) {
    std::mt19937_64 rng(semilla);
    // Even seeds give unique ordinals and odd seeds give repeated ones. The length can be zero, so
    // the empty graph is covered as well.
    const auto evs = historia(rng, static_cast<int>(rng() % 60), semilla % 2 == 0);
    GrafoRepo g;
    for (const auto& e : evs) g.ingerir(e);
    EXPECT_EQ(g.eventos, evs.size());
    const Oraculo o = oraculo(evs);
    comprobar_invariantes(g, o);
    for (int i = 0; i < 30; ++i) {
      // Ordinals stay below 60 while the ranges reach up to 69, so part of a selection may match
      // no batch.
      const Seleccion s = seleccion_al_azar(rng, 70);
      for (const auto& [k, lotes] : o) {
        Conteo esperado;
        for (const auto& [orden, c] : lotes) {
          // The expected count adds whole batches whose ordinal is selected. conteo has to reach
          // the same sum, also where several batches share the ordinal at the edge of a range.
          if (s.contiene(orden)) esperado += c;
        }
        const Nodo* n = g.nodo(static_cast<Nivel>(k.first), k.second);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->conteo(&s), esperado) << "semilla " << semilla << " " << k.second << " " << s.etiqueta();
      }
    }
  }
}

// Wide batches as sources write them: runs of touches of one file (its symbols, the file
// itself), files of one folder one after another, and the same nodes again later in the
// batch. Counters, links, names and last descriptions against brute force.
TEST(Propiedades, TandasAnchasAgrupadasContraOraculo) {
  for (std::uint64_t semilla = 1; semilla <= 30; ++semilla) {
    std::mt19937_64 rng(semilla);
    std::vector<Evento> evs;
    const auto n = 1 + rng() % 8;
    for (std::uint64_t i = 0; i < n; ++i) {
      Evento e;
      // With every third seed the ordinals run downwards, for n = 4 as 4, 3, 2, 1, so each batch
      // belongs before those already ingested.
      e.orden = semilla % 3 == 0 ? n - i : i;
      // Only four distinct times, drawn apart from the ordinal, so ties are common and time order
      // differs from both ordinal and ingestion order.
      e.ts = 1000 + rng() % 4;
      e.descripcion = "ancha " + std::to_string(i);
      const auto tramos = rng() % 12;
      for (std::uint64_t t = 0; t < tramos; ++t) {
        const char* r = kRutas[rng() % std::size(kRutas)];
        const auto largo = 1 + rng() % 6;
        for (std::uint64_t j = 0; j < largo; ++j) {
          e.tocados.push_back({r, kSimbolos[rng() % std::size(kSimbolos)], kAcciones[rng() % std::size(kAcciones)]});
        }
      }
      evs.push_back(std::move(e));
    }
    GrafoRepo g;
    // Even seeds ingest batch by batch and odd seeds build the graph in one call; both routes are
    // held to the same oracle.
    if (semilla % 2 == 0) {
      for (const auto& e : evs) g.ingerir(e);
    } else {
      g = GrafoRepo::desde(evs);
    }
    const Oraculo o = oraculo(evs);
    comprobar_invariantes(g, o);
    // Name, parent and last description of every node, by brute force.
    std::map<std::pair<int, std::string>, std::pair<std::uint64_t, std::string>> ultima;
    for (const auto& e : evs) {
      for (const auto& t : e.tocados) {
        const auto c = ruta::cadena(t.ruta, t.simbolo);
        for (std::size_t p = 0; p < c.size(); ++p) {
          const Nodo* x = g.nodo(c[p].nivel, c[p].clave);
          ASSERT_NE(x, nullptr) << c[p].clave;
          EXPECT_EQ(x->nombre, c[p].nombre) << c[p].clave;
          // The parent must be the previous link of the chain, and the first link has none.
          EXPECT_EQ(clave_del_padre(g, *x), p == 0 ? std::nullopt : std::optional<std::string>(c[p - 1].clave)) << c[p].clave;
          // The position in the chain serves as the level here, and the loop below casts it back
          // to Nivel. That holds only while a chain starts at the quadrant and skips no level.
          auto& u = ultima[{static_cast<int>(p), c[p].clave}];
          // The comparison is >= so that on equal times the batch ingested later wins: times 1002,
          // 1001, 1002 leave the third description. Ordinals play no part in it.
          if (e.ts >= u.first) u = {e.ts, e.descripcion};
        }
      }
    }
    for (const auto& [k, u] : ultima) {
      const Nodo* x = g.nodo(static_cast<Nivel>(k.first), k.second);
      EXPECT_EQ(x->ultima_ts, u.first) << k.second;
      EXPECT_EQ(x->ultima, u.second) << "semilla " << semilla << " " << k.second;
    }
  }
}

TEST(Propiedades, IngestaBarajadaIgualQueEnOrden) {
  for (std::uint64_t semilla = 100; semilla < 130; ++semilla) {
    std::mt19937_64 rng(semilla);
    // Unique times are needed here. With ties the last description depends on the order of
    // ingestion, and the two graphs could differ rightly.
    auto evs = historia(rng, 50, true);
    // Has to be built before the sort, which reorders evs in place.
    GrafoRepo barajado = GrafoRepo::desde(evs);
    std::sort(evs.begin(), evs.end(), [](const Evento& a, const Evento& b) { return a.orden < b.orden; });
    GrafoRepo en_orden = GrafoRepo::desde(evs);
    for (int lv = 0; lv < nivel::kNiveles; ++lv) {
      const auto a = barajado.en_orden(static_cast<Nivel>(lv));
      const auto b = en_orden.en_orden(static_cast<Nivel>(lv));
      // Asserted rather than expected, because the loop indexes both lists with the same i.
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        const Nodo& x = *a[i];
        const Nodo& y = *b[i];
        ASSERT_EQ(x.clave, y.clave);
        // std::span has no equality operator, so the contents are copied into vectors to be
        // compared.
        EXPECT_EQ(copia(x.tandas()), copia(y.tandas()));
        EXPECT_EQ(copia(x.acumulado()), copia(y.acumulado())) << x.clave;
        EXPECT_EQ(x.total, y.total);
        EXPECT_EQ(claves_de_hijos(barajado, x), claves_de_hijos(en_orden, y));
        EXPECT_EQ(clave_del_padre(barajado, x), clave_del_padre(en_orden, y));
        EXPECT_EQ(x.ultima, y.ultima);
        EXPECT_EQ(x.ultima_ts, y.ultima_ts);
        EXPECT_EQ(x.crates, y.crates);
        EXPECT_EQ(x.archivos, y.archivos);
        EXPECT_EQ(x.simbolos, y.simbolos);
      }
    }
    EXPECT_EQ(barajado.tiempo.meses(), en_orden.tiempo.meses());
    EXPECT_EQ(barajado.tiempo.ts_min(), en_orden.tiempo.ts_min());
    EXPECT_EQ(barajado.tiempo.ts_max(), en_orden.tiempo.ts_max());
    // The 50 batches use ordinals 0..49, so 50..54 check that both graphs also answer alike for
    // ordinals that do not exist.
    for (std::uint64_t o = 0; o < 55; ++o) EXPECT_EQ(barajado.tiempo.ts_de(o), en_orden.tiempo.ts_de(o));
  }
}

// Runs random operations on a selection and on a plain set of ordinals side by side. State carries
// over from step to step, so later edits act on ranges left by earlier ones, and the full
// comparison is repeated after each step.
TEST(Propiedades, SeleccionComoConjunto) {
  constexpr std::uint64_t kU = 48;
  for (std::uint64_t semilla = 7; semilla < 207; ++semilla) {
    std::mt19937_64 rng(semilla);
    Seleccion s;
    std::set<std::uint64_t> modelo;
    for (int paso = 0; paso < 25; ++paso) {
      const std::uint64_t a = rng() % kU;
      const std::uint64_t b = rng() % kU;
      // agregar and quitar get the raw pair while the model uses the sorted one, so both must
      // accept the ends in either order and include them: 9 and 4 mean 4..9.
      const std::uint64_t lo = std::min(a, b);
      const std::uint64_t hi = std::max(a, b);
      switch (rng() % 4) {
        case 0:
          s.agregar(a, b);
          for (auto o = lo; o <= hi; ++o) modelo.insert(o);
          break;
        case 1:
          s.quitar(a, b);
          for (auto o = lo; o <= hi; ++o) modelo.erase(o);
          break;
        case 2: {
          // Unsorted and possibly repeated ordinals; the set drops the repeats, and de_ordenes
          // must do the same.
          std::vector<std::uint64_t> v;
          for (int i = 0; i < 6; ++i) v.push_back(rng() % kU);
          modelo = std::set<std::uint64_t>(v.begin(), v.end());
          s = Seleccion::de_ordenes(v);
          break;
        }
        default: {
          s = seleccion_al_azar(rng, kU);
          modelo.clear();
          // The model is filled from the ranges themselves, so this branch cannot show a wrong
          // union of the input ranges. What it tests is that the same members always lead to the
          // same ranges.
          for (const auto& [f, l] : s.tramos) {
            for (auto o = f; o <= l; ++o) modelo.insert(o);
          }
          // Rebuilding from the model's members gives the same ranges.
          ASSERT_EQ(Seleccion::de_ordenes({modelo.begin(), modelo.end()}), s);
        }
      }
      for (std::size_t i = 0; i < s.tramos.size(); ++i) {
        ASSERT_LE(s.tramos[i].first, s.tramos[i].second);
        if (i > 0) {
          // Ranges must be ascending, disjoint and not even adjacent: 1..3 and 4..6 have to be
          // stored as 1..6, while 1..3 and 5..6 stay apart.
          ASSERT_GT(s.tramos[i].first, s.tramos[i - 1].second + 1);
        }
      }
      // The bound is included on purpose: kU itself is never drawn, so it must never be contained.
      for (std::uint64_t o = 0; o <= kU; ++o) ASSERT_EQ(s.contiene(o), modelo.count(o) == 1) << o;
      ASSERT_EQ(s.cuantas(), modelo.size());
      // The label counts ordinals, not ranges: 2..4 together with 8 reads "4 tandas en 2 tramos".
      // A single ordinal still takes the plural form.
      std::string etiqueta = "seleccion vacia";
      if (s.tramos.size() == 1) etiqueta = std::to_string(modelo.size()) + " tandas seguidas";
      if (s.tramos.size() > 1) {
        etiqueta = std::to_string(modelo.size()) + " tandas en " + std::to_string(s.tramos.size()) + " tramos";
      }
      ASSERT_EQ(s.etiqueta(), etiqueta);
    }
  }
}
}  // namespace

#include "ovido_core/cocambio.hpp"

namespace {
// Co-change by brute force: the chain of every touch, no caches, pair weights in a map.
cocambio::Cocambio co_cambio_ingenuo(const std::vector<Evento>& evs, Nivel v, const std::vector<std::string>& claves,
                                     const Seleccion* sel) {
  std::map<std::string, std::size_t> indice;
  // For a key listed twice the last index wins. Both indexes name the same key, so the edges do
  // not change and no node is paired with itself.
  for (std::size_t i = 0; i < claves.size(); ++i) indice[claves[i]] = i;
  cocambio::Cocambio r;
  std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> pesos;
  for (const auto& e : evs) {
    if (sel != nullptr && !sel->contiene(e.orden)) continue;
    // Counts each selected batch, even one that touches none of the listed nodes.
    ++r.tandas;
    // A set, so many touches of one node in a batch count as one appearance.
    std::set<std::size_t> E;
    for (const auto& t : e.tocados) {
      for (const auto& l : ruta::cadena(t.ruta, v == Nivel::Simbolo ? t.simbolo : "")) {
        if (l.nivel == v && indice.count(l.clave)) E.insert(indice[l.clave]);
      }
    }
    // More than 12 distinct listed nodes make a batch wide: it is counted but adds no pairs. A
    // batch with exactly 12 still gives 12 * 11 / 2 = 66.
    if (E.size() > 12) ++r.anchas;
    if (E.size() < 2 || E.size() > 12) continue;
    // Takes each unordered pair once: indexes 2, 5, 7 give (2,5), (2,7) and (5,7).
    for (auto i = E.begin(); i != E.end(); ++i) {
      for (auto j = std::next(i); j != E.end(); ++j) ++pesos[{*i, *j}];
    }
  }
  for (const auto& [p, w] : pesos) {
    auto a = claves[p.first], b = claves[p.second];
    // Index order follows the caller's list, which the test shuffles, so the ends are put in key
    // order to make edges comparable.
    if (b < a) std::swap(a, b);
    r.aristas.push_back({a, b, w});
  }
  std::sort(r.aristas.begin(), r.aristas.end(), [](const cocambio::Arista& x, const cocambio::Arista& y) {
    // The weights are swapped between the two sides, which sorts them downwards, while the keys
    // sort upwards and settle ties.
    return std::tie(y.peso, x.a, x.b) < std::tie(x.peso, y.a, y.b);
  });
  if (r.aristas.size() > 45) {
    // Must be taken before the resize. With 50 edges it records 5, and the sort above ensures that
    // the lightest are the ones cut.
    r.descartadas = r.aristas.size() - 45;
    r.aristas.resize(45);
  }
  r.peso_max = r.aristas.empty() ? 0 : r.aristas[0].peso;
  return r;
}

TEST(Propiedades, CoCambioComoFuerzaBruta) {
  for (std::uint64_t semilla = 300; semilla < 312; ++semilla) {
    std::mt19937_64 rng(semilla);
    // Up to 3,000 distinct paths in three quadrants, so the path cache has to grow.
    std::vector<Evento> evs(400);
    for (std::size_t i = 0; i < evs.size(); ++i) {
      evs[i].orden = i;
      // Up to 19 touches, so at the file level a batch can pass the limit of 12, while at the
      // quadrant level it never can.
      const auto n = rng() % 20;
      for (std::uint64_t j = 0; j < n; ++j) {
        const char* q[] = {"web", "02_hacel", "docs"};
        evs[i].tocados.push_back({std::string(q[rng() % 3]) + "/d" + std::to_string(rng() % 8) + "/src/f" +
                                      std::to_string(rng() % 125) + ".rs",
                                  rng() % 2 ? "s" + std::to_string(rng() % 4) : "", ""});
      }
    }
    const GrafoRepo g = GrafoRepo::desde(evs);
    const Seleccion s = seleccion_al_azar(rng, 400);
    for (int lv = 0; lv < nivel::kNiveles; ++lv) {
      std::vector<std::string> claves;
      for (const Nodo* n : g.en_orden(static_cast<Nivel>(lv))) {
        // Leaves out about a quarter of the nodes, so touches of unlisted nodes have to be
        // ignored.
        if (rng() % 4 != 0) claves.emplace_back(n->clave);
      }
      std::shuffle(claves.begin(), claves.end(), rng);
      if (!claves.empty()) claves.push_back(claves.front());  // a key listed twice
      // The cast gives both list elements the same type, without which the loop's list could not
      // be deduced. Null stands for no filter.
      for (const Seleccion* sel : {static_cast<const Seleccion*>(nullptr), &s}) {
        const auto a = cocambio::co_cambio(evs, static_cast<Nivel>(lv), claves, sel);
        const auto b = co_cambio_ingenuo(evs, static_cast<Nivel>(lv), claves, sel);
        ASSERT_EQ(a.aristas, b.aristas) << "semilla " << semilla << " nivel " << lv;
        EXPECT_EQ(a.descartadas, b.descartadas);
        EXPECT_EQ(a.anchas, b.anchas);
        EXPECT_EQ(a.tandas, b.tandas);
        EXPECT_EQ(a.peso_max, b.peso_max);
      }
    }
  }
}
}  // namespace
