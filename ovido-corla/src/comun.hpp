#pragma once
// What both walks share: the reading's preamble (tip, graph, pet names, chain, kept
// slice), the per-version driver, the comparison of two maps, and the event record.

#include <expected>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corla_commit/grafo.hpp"
#include "corla_core/cas.hpp"
#include "ovido_corla/ovido_corla.hpp"

namespace ovido_corla::comun {

using MapaArchivos = std::map<std::string, Hash>;
using MapaDefs = std::map<std::pair<std::string, std::string>, corla_core::cas::ContentHash>;

// Appends the touches of (current, parent) maps, unsorted.
void comparar(const MapaArchivos& fa, const MapaArchivos& fp, const MapaDefs& da, const MapaDefs& dp,
              std::vector<ovido_core::evento::Tocado>& out);

// Sorts touches by (path, symbol, action), stably: the order every event shows.
void ordenar(std::vector<ovido_core::evento::Tocado>& t);

// The touches of one kept version: (its root tree, its first parent's root tree or none).
using Tocados = std::function<std::vector<ovido_core::evento::Tocado>(const Hash& raiz,
                                                                       const std::optional<Hash>& raiz_padre)>;

// Runs a whole reading: preamble, then one event per kept version the graph holds, with
// touches from `tocados` sorted by `ordenar`; `tocados` is called once per event, in
// event order.
std::expected<Lectura, std::string> leer(corla_store::repo::PersistentRepo& repo, const std::filesystem::path& dir_corla,
                                         std::uint64_t limite, const Tocados& tocados);

}  // namespace ovido_corla::comun
