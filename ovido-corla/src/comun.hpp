#pragma once
// What both walks share: the reading's preamble (tip, graph, pet names, chain, kept
// slice, and the cache key they make), the per-version driver, the comparison of two
// maps, and the event record.

#include <expected>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corla_commit/grafo.hpp"
#include "corla_core/cas.hpp"
#include "corla_store/forge_stores.hpp"
#include "ovido_corla/ovido_corla.hpp"

namespace ovido_corla::comun {

using MapaArchivos = std::map<std::string, Hash>;
using MapaDefs = std::map<std::pair<std::string, std::string>, corla_core::cas::ContentHash>;

// Appends the touches of (current, parent) maps, unsorted.
void comparar(const MapaArchivos& fa, const MapaArchivos& fp, const MapaDefs& da, const MapaDefs& dp,
              std::vector<ovido_core::evento::Tocado>& out);

// Sorts touches by (path, symbol, action), stably: the order every event shows.
void ordenar(std::vector<ovido_core::evento::Tocado>& t);

// The touches of one kept version: (its id, its root tree, its first parent's root tree
// or none).
using Tocados = std::function<std::vector<ovido_core::evento::Tocado>(const Hash& id, const Hash& raiz,
                                                                       const std::optional<Hash>& raiz_padre)>;

// What a reading is made of before any tree is read.
struct Preambulo {
  corla_commit::grafo::GrafoCommits grafo;
  corla_store::petname_store::Petnames libro;
  std::vector<Hash> cadena;  // the kept slice, oldest first
  Procedencia proc;
  ClaveCache clave;
  // The graph holds every entry of the chain: otherwise a commit stored later would change
  // the reading under the same tip, so it must not be kept in the reading cache.
  bool completa = true;
};

// Tip, graph, pet names and chain, with the errors of a reading (in its order). A graph
// the caller already loaded from this open repository is taken instead of loading it again.
std::expected<Preambulo, std::string> preambulo(corla_store::repo::PersistentRepo& repo,
                                                const std::filesystem::path& dir_corla, std::uint64_t limite,
                                                std::optional<corla_commit::grafo::GrafoCommits> grafo = std::nullopt);

// A kept reading as decoded from the reading cache, whatever its key.
struct Guardada {
  ClaveCache clave;
  Lectura lectura;
  std::optional<GrandesPorEvento> grandes;  // none: not reusable by another key
  IncompletosPorEvento incompletos;         // one list per event when `grandes` is set
};

// The cache file checked whole (a regular file, not a link, of a sane size; format,
// length, digest) and decoded; none otherwise. Never blocks on what lies at the path.
std::optional<Guardada> leer_guardada(const std::filesystem::path& archivo);

// `eventos_en_cache`, with the graph as `preambulo` takes it, and the cache file as
// `leer_guardada` read it before the database was opened (none: read it now).
std::expected<Lectura, std::string> leer_en_cache(corla_store::repo::PersistentRepo& repo,
                                                  const std::filesystem::path& dir_corla, std::uint64_t limite,
                                                  std::optional<corla_commit::grafo::GrafoCommits> grafo,
                                                  std::optional<std::optional<Guardada>> leida = std::nullopt,
                                                  const Adelanto* adelanto = nullptr,
                                                  const corla_store::arbol_fs::ArbolesHechos* arboles = nullptr);

// One event per kept version the graph holds, with touches from `tocados` sorted by
// `ordenar`; `tocados` is called once per event, in event order.
Lectura recorrer(const Preambulo& pre, const Tocados& tocados);

// What an earlier complete reading knows of one version, valid wherever the version
// stands in a later slice: its sorted touches and the big blobs its comparison met.
struct Previo {
  const std::vector<ovido_core::evento::Tocado>* tocados = nullptr;
  const std::vector<Hash>* grandes = nullptr;
  const std::vector<std::string>* incompletos = nullptr;  // may be null: none
};
using Previos = std::unordered_map<std::string, Previo>;  // by `Evento::id`

// The fast walk over a preamble. Versions found in `previos` take their touches from there
// instead of being compared; trees `arboles` holds are taken from there unread. `completo`
// is cleared when a tree or a file it needed could not be read (absent, or an engine
// failure read as absent). `grandes`, when given, receives per event the distinct big
// blobs it met, in event order; `incompletos` the paths of the files it compared whose
// definitions could not all be read.
Lectura rapido(corla_store::repo::PersistentRepo& repo, const Preambulo& pre, bool& completo,
               const Previos* previos = nullptr, GrandesPorEvento* grandes = nullptr,
               const Adelanto* adelanto = nullptr, IncompletosPorEvento* incompletos = nullptr,
               const corla_store::arbol_fs::ArbolesHechos* arboles = nullptr);

// The error of a reading during which the object store failed to read `fallidas` objects
// (damaged data: read as absent, their files would show as dying); none for 0.
std::optional<std::string> danados(const std::filesystem::path& dir_corla, std::uint64_t fallidas);

// Preamble then `recorrer`.
std::expected<Lectura, std::string> leer(corla_store::repo::PersistentRepo& repo, const std::filesystem::path& dir_corla,
                                         std::uint64_t limite, const Tocados& tocados);

}  // namespace ovido_corla::comun
