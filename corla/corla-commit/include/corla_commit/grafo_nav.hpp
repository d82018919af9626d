#pragma once
// The commit graph as a generic graph navigator sees it: labelled nodes in a fixed order,
// parent-to-child edges between node positions, and the action codes on offer.
// `grafo_nav` is the navigator's interface; `GrafoCommitsNav` its commit-graph adapter.
// Threads: the adapter reads its graph; use both from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corla_commit/grafo.hpp"

namespace grafo_nav {

struct Nodo {
  std::string etiqueta;
  std::size_t indice = 0;  // position in the node order
  bool marcado = false;
  bool operator==(const Nodo&) const = default;
};

using Arista = std::pair<std::size_t, std::size_t>;  // (parent position, child position)
using Accion = std::uint8_t;

class GrafoNavegable {
 public:
  virtual ~GrafoNavegable() = default;
  virtual std::vector<Nodo> nodos() const = 0;
  virtual std::vector<Arista> aristas() const = 0;
  // `seleccion`: the navigator's selected node position, if any (only presence matters).
  virtual std::vector<Accion> acciones(std::optional<std::size_t> seleccion) const = 0;
};

}  // namespace grafo_nav

namespace corla_commit::grafo_nav {

using commit::Id;
using grafo::GrafoCommits;

// Borrows the graph: it must outlive the adapter. The node order is fixed at construction
// (the graph's topological order, or ascending ids when there is none); commits added
// later are not nodes. Labels and parents are read from the graph at each call.
class GrafoCommitsNav final : public ::grafo_nav::GrafoNavegable {
 public:
  explicit GrafoCommitsNav(const GrafoCommits& grafo);

  // Position of `id` in the node order (a linear scan), or none.
  std::optional<std::size_t> id_de(const Id& id) const;
  // Six lower-case hex digits of the id's first three bytes, then " · " and the first
  // line of the message trimmed of Unicode white space, when that line is not empty.
  std::string etiqueta(const Id& id) const;

  std::vector<::grafo_nav::Nodo> nodos() const override;
  std::vector<::grafo_nav::Arista> aristas() const override;
  // [0], then 1 when a node is selected, then 3 when two or more nodes have no child.
  std::vector<::grafo_nav::Accion> acciones(std::optional<std::size_t> seleccion) const override;

  const std::vector<Id>& orden() const { return orden_; }
  const std::optional<Id>& marcado() const { return marcado_; }
  void marcar(std::optional<Id> id) { marcado_ = std::move(id); }

 private:
  std::vector<Id> orden_;
  const GrafoCommits* grafo_;
  std::optional<Id> marcado_;
};

}  // namespace corla_commit::grafo_nav
