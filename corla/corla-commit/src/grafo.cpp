/*
 * Keeps signed commits in a map by id and answers ancestry, ordering and merge questions by
 * walking the parent ids they hold. Entries come in through `agregar`, which wants parents first,
 * so union and the byte form both rely on the topological order. Commits from another graph or
 * from received bytes have their seals checked before they are added, while those loaded from a
 * store go through `drenar_pasadas` without that check.
 */
#include "corla_commit/grafo.hpp"

#include <algorithm>

namespace corla_commit::grafo {

std::expected<Id, ErrorCommit> GrafoCommits::agregar(CommitFirmado c) {
  if (c.commit.version != 1) return std::unexpected(ErrorCommit::VersionDesconocida);
  for (const auto& p : c.commit.padres)
    if (!commits_.contains(p)) return std::unexpected(ErrorCommit::PadreAusente);
  // Computed before the move. `try_emplace` leaves the stored entry alone when the id is known, so
  // the first seal to arrive stays.
  Id id = c.id();
  commits_.try_emplace(id, std::move(c));
  return id;
}

const CommitFirmado* GrafoCommits::obtener(const Id& id) const {
  auto it = commits_.find(id);
  return it == commits_.end() ? nullptr : &it->second;
}

std::vector<Id> GrafoCommits::cabezas() const {
  // Every id named as a parent; the entries outside this set are the heads.
  std::set<Id> padres;
  for (const auto& [_, c] : commits_) padres.insert(c.commit.padres.begin(), c.commit.padres.end());
  std::vector<Id> out;
  for (const auto& [id, _] : commits_)
    if (!padres.contains(id)) out.push_back(id);
  return out;
}

std::vector<Id> GrafoCommits::raices() const {
  std::vector<Id> out;
  for (const auto& [id, c] : commits_)
    if (c.commit.padres.empty()) out.push_back(id);
  return out;
}

std::set<Id> GrafoCommits::ancestros(const Id& id) const {
  std::vector<Id> pila{id};
  std::set<Id> vistos;
  while (!pila.empty()) {
    Id x = pila.back();
    pila.pop_back();
    // Merges reach a shared ancestor by several paths; expanding it once avoids repeated work and
    // also ends the walk on a cycle.
    if (!vistos.insert(x).second) continue;
    // An id without an entry stays in the result but leads nowhere, so the ancestry of an unknown
    // id is just that id.
    if (auto it = commits_.find(x); it != commits_.end())
      pila.insert(pila.end(), it->second.commit.padres.begin(), it->second.commit.padres.end());
  }
  return vistos;
}

// A commit counts as its own ancestor, since the set holds `b` too.
bool GrafoCommits::es_ancestro(const Id& a, const Id& b) const { return ancestros(b).contains(a); }

std::optional<std::vector<Id>> GrafoCommits::orden_topologico() const {
  // Parents still to be emitted, per commit. A parent listed twice counts twice here and also puts
  // the child twice in `hijos`, so the count still reaches zero.
  std::map<Id, std::size_t> grado;
  std::map<Id, std::vector<Id>> hijos;
  for (const auto& [id, c] : commits_) {
    grado[id] = c.commit.padres.size();
    for (const auto& p : c.commit.padres) hijos[p].push_back(id);
  }
  auto marca = [&](const Id& id) -> std::uint64_t {
    auto it = commits_.find(id);
    return it == commits_.end() ? 0 : it->second.commit.marca_tiempo;
  };
  // Ordered by time, then id, so `begin()` is the next to emit. Time only ranks ready commits: a
  // child stamped 5 still follows its parent stamped 10.
  std::set<std::pair<std::uint64_t, Id>> listos;
  for (const auto& [id, g] : grado)
    if (g == 0) listos.emplace(marca(id), id);
  std::vector<Id> out;
  out.reserve(commits_.size());
  while (!listos.empty()) {
    auto [_, id] = *listos.begin();
    listos.erase(listos.begin());
    out.push_back(id);
    auto it = hijos.find(id);
    if (it == hijos.end()) continue;
    for (const auto& h : it->second) {
      if (--grado[h] == 0) listos.emplace(marca(h), h);
    }
  }
  // A commit with a missing parent or on a cycle never reaches zero, which leaves the output
  // short.
  if (out.size() != commits_.size()) return std::nullopt;
  return out;
}

std::optional<Id> GrafoCommits::base_de_merge(const Id& a, const Id& b) const {
  std::set<Id> aa = ancestros(a), ab = ancestros(b);
  std::vector<Id> comunes;
  std::set_intersection(aa.begin(), aa.end(), ab.begin(), ab.end(), std::back_inserter(comunes));
  if (comunes.empty()) return std::nullopt;
  // A candidate falls when another common ancestor descends from it. With A the parent of B and
  // both sides built on B, the common set is {A, B}: A is rejected and B returned. If several
  // survive, the smallest id wins, because `comunes` is ascending.
  for (const auto& p : comunes) {
    bool rechazado = false;
    for (const auto& q : comunes) {
      if (q == p) continue;
      if (ancestros(q).contains(p)) {
        rechazado = true;
        break;
      }
    }
    if (!rechazado) return p;
  }
  // Reached only when every candidate was rejected, which takes a cycle.
  return comunes.front();
}

std::vector<Id> GrafoCommits::fusionar(const GrafoCommits& otro) {
  std::vector<Id> orden;
  if (auto t = otro.orden_topologico()) {
    orden = std::move(*t);
  } else {
    for (const auto& [id, _] : otro.commits_) orden.push_back(id);
  }
  std::vector<Id> agregados;
  for (const auto& id : orden) {
    // Skipped before the signature check, so known commits cost no verification and are not
    // reported as added.
    if (contiene(id)) continue;
    const CommitFirmado* c = otro.obtener(id);
    if (!c) continue;
    if (!c->verificar_sello()) continue;
    if (auto r = agregar(*c)) agregados.push_back(*r);
  }
  return agregados;
}

codec::Bytes GrafoCommits::serializar() const {
  std::vector<Id> orden;
  if (auto t = orden_topologico()) {
    orden = std::move(*t);
  } else {
    for (const auto& [id, _] : commits_) orden.push_back(id);
  }
  codec::Writer w;
  std::vector<const CommitFirmado*> lista;
  for (const auto& id : orden)
    if (const auto* c = obtener(id)) lista.push_back(c);
  // The count comes from the list actually written, since the reader decodes exactly that many
  // commits.
  w.varint(lista.size());
  for (const auto* c : lista) commit::encode(w, *c);
  return w.take();
}

std::expected<GrafoCommits, ErrorCommit> GrafoCommits::deserializar(codec::ByteView bytes) {
  codec::Reader r(bytes);
  auto n = r.u64();
  if (!n) return std::unexpected(ErrorCommit::Deserializacion);
  std::vector<CommitFirmado> lista;
  lista.reserve(r.reserve_hint(*n, sizeof(CommitFirmado)));
  // All commits are decoded before the first is added, so a decoding failure anywhere wins over a
  // version or parent error.
  for (std::uint64_t i = 0; i < *n; ++i) {
    CommitFirmado c;
    if (!commit::decode(r, c)) return std::unexpected(ErrorCommit::Deserializacion);
    lista.push_back(std::move(c));
  }
  GrafoCommits g;
  for (auto& c : lista) {
    // Tested ahead of the seal so that these errors are reported as themselves; `agregar` repeats
    // both tests.
    if (c.commit.version != 1) return std::unexpected(ErrorCommit::VersionDesconocida);
    for (const auto& p : c.commit.padres)
      if (!g.contiene(p)) return std::unexpected(ErrorCommit::PadreAusente);
    if (!c.verificar_sello()) return std::unexpected(ErrorCommit::Deserializacion);
    auto res = g.agregar(std::move(c));
    if (!res) return std::unexpected(res.error());
  }
  return g;
}

// ---- loading ----

std::expected<GrafoCommits, ErrorCarga> cargar_grafo(FuenteCommits& fuente) {
  std::vector<CommitFirmado> lista;
  bool corrupto = false;
  bool ok = fuente.recorrer([&](codec::ByteView valor) {
    // The callback cannot stop the traversal, so values after the first corrupt one are ignored.
    if (corrupto) return;
    auto c = CommitFirmado::deserializar(valor);
    if (!c) {
      corrupto = true;
      return;
    }
    lista.push_back(std::move(*c));
  });
  // A storage failure takes precedence over a corrupt value seen before it.
  if (!ok) return std::unexpected(ErrorCarga::Almacen);
  if (corrupto) return std::unexpected(ErrorCarga::CommitCorrupto);
  return construir_grafo(std::move(lista));
}

GrafoCommits construir_grafo(std::vector<CommitFirmado> pendientes) {
  GrafoCommits g;
  drenar_pasadas(g, std::move(pendientes));
  return g;
}

}  // namespace corla_commit::grafo
