// Properties over random DAGs: topological order, merge base, byte form and union.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "apoyo.hpp"
#include "corla_commit/grafo.hpp"

namespace {

using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;

// A random DAG whose commits are sealed by the test key (so it survives the byte form and
// union, which check seals). Parents are drawn among earlier commits.
std::vector<CommitFirmado> dag(std::mt19937_64& rng, int n) {
  std::vector<CommitFirmado> v;
  for (int i = 0; i < n; ++i) {
    std::vector<Id> padres;
    int np = v.empty() ? 0 : static_cast<int>(rng() % 3);
    for (int k = 0; k < np; ++k) padres.push_back(v[rng() % v.size()].id());
    v.push_back(apoyo::sellado("n" + std::to_string(rng()), padres, rng() % 4));
  }
  return v;
}

TEST(DagAleatorio, OrdenYBaseDeMerge) {
  std::mt19937_64 rng(5);
  for (int ronda = 0; ronda < 60; ++ronda) {
    auto v = dag(rng, 1 + static_cast<int>(rng() % 20));
    GrafoCommits g;
    for (const auto& c : v) ASSERT_TRUE(g.agregar(c));

    // Topological order: every id once, parents first, and at every step the emitted
    // commit is the smallest (marca_tiempo, id) among those whose parents are all out.
    auto orden = *g.orden_topologico();
    ASSERT_EQ(orden.size(), g.size());
    std::set<Id> fuera;
    for (const auto& id : orden) {
      std::pair<std::uint64_t, Id> menor{UINT64_MAX, {}};
      bool hay = false;
      for (const auto& [k, c] : g.commits()) {
        if (fuera.contains(k)) continue;
        bool listo = std::all_of(c.commit.padres.begin(), c.commit.padres.end(),
                                 [&](const Id& p) { return fuera.contains(p); });
        if (listo && (!hay || std::make_pair(c.commit.marca_tiempo, k) < menor)) {
          menor = {c.commit.marca_tiempo, k};
          hay = true;
        }
      }
      ASSERT_TRUE(hay);
      ASSERT_EQ(id, menor.second);
      fuera.insert(id);
    }

    // Merge base: a common ancestor that no other common ancestor descends from, and the
    // smallest such.
    for (int k = 0; k < 5; ++k) {
      const Id& a = v[rng() % v.size()].id();
      const Id& b = v[rng() % v.size()].id();
      auto base = g.base_de_merge(a, b);
      std::set<Id> aa = g.ancestros(a), ab = g.ancestros(b);
      std::vector<Id> comunes;
      std::set_intersection(aa.begin(), aa.end(), ab.begin(), ab.end(), std::back_inserter(comunes));
      if (comunes.empty()) {
        EXPECT_FALSE(base);
        continue;
      }
      ASSERT_TRUE(base);
      EXPECT_TRUE(g.es_ancestro(*base, a) && g.es_ancestro(*base, b));
      std::vector<Id> mejores;
      for (const auto& p : comunes) {
        bool debajo = std::any_of(comunes.begin(), comunes.end(),
                                  [&](const Id& q) { return q != p && g.es_ancestro(p, q); });
        if (!debajo) mejores.push_back(p);
      }
      ASSERT_FALSE(mejores.empty());
      EXPECT_EQ(*base, mejores.front());
    }

    // Byte form round trip, and union of two halves gives the whole graph.
    auto rt = GrafoCommits::deserializar(g.serializar());
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->commits(), g.commits());
    GrafoCommits mitad;
    for (std::size_t i = 0; i < v.size() / 2; ++i) ASSERT_TRUE(mitad.agregar(v[i]));
    auto agregados = mitad.fusionar(g);
    EXPECT_EQ(agregados.size(), g.size() - v.size() / 2);
    EXPECT_EQ(mitad.commits(), g.commits());
  }
}

}  // namespace
