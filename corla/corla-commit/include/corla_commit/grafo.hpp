#pragma once
// The commit graph: an ordered map from commit id to signed commit, closed under parents
// (entries enter only through `agregar`, which requires version 1 and every parent
// present). Queries (heads, roots, ancestry, topological order, merge base), union of two
// graphs, a self-contained byte form, and the loading of a graph from stored commits.
// Threads: a plain value; no state outside it.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "corla_commit/commit.hpp"
#include "corla_commit/error.hpp"

namespace corla_commit::grafo {

using commit::CommitFirmado;
using commit::Id;

class GrafoCommits {
 public:
  // Version other than 1: VersionDesconocida; a parent not in the graph: PadreAusente;
  // either way the commit is dropped. An id already present keeps the stored entry.
  // Returns the commit's id on success.
  std::expected<Id, ErrorCommit> agregar(CommitFirmado c);
  // The stored signed commit, valid until the graph changes; null when absent.
  const CommitFirmado* obtener(const Id& id) const;

  std::vector<Id> cabezas() const;  // ascending: commits no entry names as a parent
  std::vector<Id> raices() const;   // ascending: commits without parents
  bool contiene(const Id& id) const { return commits_.contains(id); }
  // `id` and everything reachable through parents; always holds `id` itself.
  std::set<Id> ancestros(const Id& id) const;
  bool es_ancestro(const Id& a, const Id& b) const;
  // Parents first; among ready commits the oldest, then the smaller id. None only for a
  // graph not built through `agregar` (missing parent or cycle).
  std::optional<std::vector<Id>> orden_topologico() const;
  std::optional<Id> base_de_merge(const Id& a, const Id& b) const;
  // Adds `otro`'s commits (a graph received from another replica) in its topological
  // order; refused ones are skipped: version other than 1, a parent missing here, or a
  // seal that does not verify (`CommitFirmado::verificar_sello`). Returns the ids added,
  // in order.
  std::vector<Id> fusionar(const GrafoCommits& otro);

  // Count, then the signed commits in topological order.
  codec::Bytes serializar() const;
  // Received bytes: reads the count and the commits (Deserializacion on a decoding
  // failure), then adds them in order; the first refusal is returned and no graph is
  // produced. A commit whose seal does not verify is refused with Deserializacion (after
  // the version and parent checks). Reserves for at most the bytes actually present.
  static std::expected<GrafoCommits, ErrorCommit> deserializar(codec::ByteView bytes);

  const std::map<Id, CommitFirmado>& commits() const { return commits_; }
  std::size_t size() const { return commits_.size(); }

 private:
  std::map<Id, CommitFirmado> commits_;
};

// ---- loading from a store ----

// The stored commits as the store's tree gives them: values in ascending key order.
class FuenteCommits {
 public:
  virtual ~FuenteCommits() = default;
  // Calls `visita` with every stored value in ascending key order; false when the
  // underlying storage failed (the implementation keeps the detail for its caller).
  virtual bool recorrer(const std::function<void(codec::ByteView valor)>& visita) = 0;
};

enum class ErrorCarga : std::uint8_t {
  Almacen,         // the source reported a storage failure
  CommitCorrupto,  // a stored value does not decode ("commit corrupto")
};

// Decodes every stored value (the first that does not decode ends the load) and builds
// the graph with `construir_grafo`.
std::expected<GrafoCommits, ErrorCarga> cargar_grafo(FuenteCommits& fuente);

// Repeated passes over `pendientes` into `g`: each pass offers, in list order, every
// commit whose parents are all in `g` at its turn (an accepted commit, or one whose id is
// already there, counts as progress; a refused one, version other than 1, is dropped),
// and passes repeat until one makes no progress. Computed without the passes: each
// commit is released when its last missing parent joins, at the (pass, position) moment
// the passes would reach it, so the cost is O(n log n) instead of a pass per chain link.
// Returns the ids accepted, each once, in order of acceptance, and the commits never
// offered (their ancestry incomplete), in their original order. Seals are not checked.
struct Drenado {
  std::vector<Id> agregados;
  std::vector<CommitFirmado> restantes;
};
Drenado drenar_pasadas(GrafoCommits& g, std::vector<CommitFirmado> pendientes);

// The graph that `drenar_pasadas` builds from an empty graph: commits whose ancestry
// never completes (missing parent, wrong version, cycle) are left out.
GrafoCommits construir_grafo(std::vector<CommitFirmado> pendientes);

}  // namespace corla_commit::grafo
