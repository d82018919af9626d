// Repeated drain passes over a list of pending commits, computed by release instead of
// by passes (see `drenar_pasadas` in grafo.hpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <queue>
#include <tuple>
#include <unordered_set>

#include "corla_commit/grafo.hpp"

namespace corla_commit::grafo {
namespace {

struct IdHash {
  std::size_t operator()(const Id& id) const noexcept {
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::size_t>(id[i]) << (8 * i);
    return v;
  }
};

}  // namespace

Drenado drenar_pasadas(GrafoCommits& g, std::vector<CommitFirmado> pendientes) {
  // In the pass model a commit at list index i is offered in the first pass p in which
  // all its parents are in the graph when the pass reaches i: a parent already there is
  // seen from pass 0; one that joined at (pp, pi) is seen in pass pp when pi < i, else
  // from pass pp + 1 on. Those moments (p, i) grow strictly from parent to child, so
  // popping commits in (p, i) order from a heap, and releasing the children that wait on
  // an id when that id first joins, reproduces the passes exactly: the order of the
  // result, which of two copies of one id (differing seals) is kept, and which commits
  // stay behind. A pass whose only offers are refused makes no progress, but then the
  // next pass would offer nothing new either, so the fixpoint is the same.
  const std::size_t n = pendientes.size();
  std::vector<Id> ids(n);
  std::vector<std::size_t> faltan(n, 0);
  std::vector<std::uint64_t> pasada(n, 0);
  std::vector<bool> ofrecido(n, false);
  // Parent id -> children. Ordered, not hashed: missing parent ids are whatever a peer
  // wrote, so a hash table could be flooded with colliding keys.
  std::map<Id, std::vector<std::size_t>> esperan;
  std::unordered_set<Id, IdHash> reportados;  // ids of commits accepted here: content hashes

  using Momento = std::tuple<std::uint64_t, std::size_t>;  // (pass, list index)
  std::priority_queue<Momento, std::vector<Momento>, std::greater<>> listos;

  std::vector<Id> padres;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = pendientes[i].commit;
    ids[i] = pendientes[i].id();
    padres.assign(c.padres.begin(), c.padres.end());
    std::sort(padres.begin(), padres.end());
    padres.erase(std::unique(padres.begin(), padres.end()), padres.end());
    for (const auto& p : padres) {
      if (g.contiene(p)) continue;
      ++faltan[i];
      esperan[p].push_back(i);
    }
    if (faltan[i] == 0) listos.emplace(0, i);
  }

  Drenado out;
  while (!listos.empty()) {
    auto [p, i] = listos.top();
    listos.pop();
    ofrecido[i] = true;
    const bool nuevo = !g.contiene(ids[i]);
    auto res = g.agregar(std::move(pendientes[i]));
    if (!res) {
      if (res.error() == ErrorCommit::VersionDesconocida) continue;  // dropped, not reported
      std::fputs("corla_commit::drenar_pasadas: commit liberado con padres ausentes\n", stderr);
      std::abort();
    }
    if (reportados.insert(ids[i]).second) out.agregados.push_back(ids[i]);
    if (!nuevo) continue;  // its children never waited on it, or were released already
    auto it = esperan.find(ids[i]);
    if (it == esperan.end()) continue;
    for (std::size_t hijo : it->second) {
      std::uint64_t visto = i < hijo ? p : p + 1;
      pasada[hijo] = std::max(pasada[hijo], visto);
      if (--faltan[hijo] == 0) listos.emplace(pasada[hijo], hijo);
    }
    esperan.erase(it);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!ofrecido[i]) out.restantes.push_back(std::move(pendientes[i]));
  return out;
}

}  // namespace corla_commit::grafo
