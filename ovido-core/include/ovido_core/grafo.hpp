#pragma once
// The repository graph: one ordered map of nodes per level, each node with the batches
// that touched it and cumulative counters, so that a node can be counted over any batch
// selection in logarithmic time. Built by ingestion on one thread, then only read
// (reads from several threads are safe once ingestion is over).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovido_core/evento.hpp"
#include "ovido_core/nivel.hpp"
#include "ovido_core/seleccion.hpp"
#include "ovido_core/tiempo.hpp"

namespace ovido_core::ruta {
struct Claves;
}

namespace ovido_core::grafo {

// Batches, touches, births and deaths of one node. Sums saturate at the largest u32;
// differences never go below 0.
struct Conteo {
  std::uint32_t tandas = 0;
  std::uint32_t toques = 0;
  std::uint32_t nacieron = 0;
  std::uint32_t murieron = 0;

  Conteo& operator+=(const Conteo& o);
  friend Conteo operator+(Conteo a, const Conteo& b) { return a += b; }
  friend Conteo operator-(const Conteo& a, const Conteo& b);
  bool operator==(const Conteo&) const = default;
};

struct Nodo {
  std::string clave;
  std::string nombre;
  nivel::Nivel nivel = nivel::Nivel::Cuadrante;
  std::optional<std::string> padre;
  std::set<std::string, std::less<>> hijos;
  std::vector<std::uint64_t> tandas;  // ordinals, ascending
  std::vector<Conteo> acumulado;      // running sums, one per entry of `tandas`
  Conteo total;
  std::optional<std::string> descripcion;
  std::string ultima;
  std::uint64_t ultima_ts = 0;
  std::uint32_t crates = 0;
  std::uint32_t archivos = 0;
  std::uint32_t simbolos = 0;

  // `total` when `sel` is null, else the sum over the selection's batches; two binary
  // searches per range of the selection.
  Conteo conteo(const seleccion::Seleccion* sel) const;
};

using MapaNivel = std::map<std::string, Nodo, std::less<>>;

// Declared for per-area density figures; nothing creates or reads it yet.
struct Densidad {
  std::uint64_t tandas = 0;
  std::uint64_t dias = 0;
};

// The maps are public for reading; change the graph only through `ingerir` and
// `describir` (a private hash index of the nodes follows those two).
class GrafoRepo {
 public:
  std::array<MapaNivel, nivel::kNiveles> niveles;
  tiempo::LineaTiempo tiempo;
  std::uint64_t eventos = 0;

  GrafoRepo() = default;
  GrafoRepo(const GrafoRepo& o);
  GrafoRepo& operator=(const GrafoRepo& o);
  GrafoRepo(GrafoRepo&&) noexcept = default;
  GrafoRepo& operator=(GrafoRepo&&) noexcept = default;

  static GrafoRepo nuevo() { return GrafoRepo{}; }
  static GrafoRepo desde(const std::vector<evento::Evento>& eventos);

  // Adds one batch: its time, new nodes for unseen links and per-node counters.
  // Out-of-order and repeated ordinals are inserted in ordinal order (a repeated one
  // before the entries already there).
  void ingerir(const evento::Evento& e);
  // Same result as `ingerir` of each event in turn. Entries that arrive out of ordinal
  // order wait in a per-node list, merged once per node at the end, so a history in any
  // order costs n log n, not n squared. The graph is complete when the call returns.
  void ingerir_todos(std::span<const evento::Evento> lote);

  // The node, or null; valid until the graph is changed or destroyed.
  const Nodo* nodo(nivel::Nivel n, std::string_view clave) const;
  // The node's children in key order (none for a symbol).
  std::vector<const Nodo*> hijos_de(const Nodo& n) const;
  // Names from the quadrant down to the node; empty when there is no such node.
  std::vector<std::string> miga(nivel::Nivel n, std::string_view clave) const;
  // Sets the node's free description when the node exists.
  void describir(nivel::Nivel n, std::string_view clave, std::string_view texto);

  const MapaNivel& mapa(nivel::Nivel n) const { return niveles[static_cast<int>(n)]; }

 private:
  // Key -> node for one level, for lookups that do not walk the ordered maps (node
  // addresses in a std::map are stable, and nodes are never removed): open addressing over
  // a power-of-two table of hash and node, the key being the node's own `clave`, so that
  // indexing a node allocates nothing of its own.
  class Indice {
   public:
    Indice() = default;
    Indice(const Indice&) = default;
    Indice& operator=(const Indice&) = default;
    // The moved-from index is empty, as the moved-from maps are.
    Indice(Indice&& o) noexcept : ranuras_(std::exchange(o.ranuras_, {})), usadas_(std::exchange(o.usadas_, 0)) {}
    Indice& operator=(Indice&& o) noexcept {
      ranuras_ = std::exchange(o.ranuras_, {});
      usadas_ = std::exchange(o.usadas_, 0);
      return *this;
    }
    Nodo* buscar(std::string_view clave, std::uint64_t h) const;
    // `n` must not be indexed yet under its key.
    void poner(Nodo* n, std::uint64_t h);
    void vaciar(std::size_t capacidad);

   private:
    struct Ranura {
      std::uint64_t hash = 0;
      Nodo* nodo = nullptr;  // null: empty
    };
    void crecer();
    std::vector<Ranura> ranuras_;
    std::size_t usadas_ = 0;
  };
  std::array<Indice, nivel::kNiveles> indice_;
  // The node of link `p` of `claves`, made (with its parent link, the parent's child and
  // the ancestors' descendant counts) unless the map already holds it; indexed either
  // way. `ancestros` holds the nodes of links 0 to p - 1; `h` is the hash of the key;
  // `ultimo` (the level's end for none) is the node this call made or found last there,
  // tried first as the place of the new one, and is set to the node returned.
  Nodo* crear(std::size_t p, const ruta::Claves& claves, std::span<Nodo* const> ancestros, std::uint64_t h,
              MapaNivel::iterator& ultimo);
  void reindexar();
  // One batch without merging the entries it left waiting.
  void ingerir_uno(const evento::Evento& e);
  // Adds one batch's counters to a node: appended in order, else left waiting.
  void anotar(Nodo& n, std::uint64_t orden, const Conteo& c);
  // Merges every waiting entry into its node's ordinals and running sums.
  void asentar();
  struct Pendiente {
    std::uint64_t orden;
    std::uint64_t llegada;  // ties go newest first, as one-by-one insertion puts them
    Conteo c;
  };
  // Empty between public calls.
  std::unordered_map<Nodo*, std::vector<Pendiente>> pendientes_;
  std::uint64_t llegadas_ = 0;
};

// The events, in input order, that touch every named domain (all of them when no name
// is given). Pointers into `eventos`.
std::vector<const evento::Evento*> tandas_que_cruzan(const std::vector<evento::Evento>& eventos,
                                                     const std::vector<std::string>& dominios);

}  // namespace ovido_core::grafo
