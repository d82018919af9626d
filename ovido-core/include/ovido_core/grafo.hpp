#pragma once
// The repository graph: the nodes of each level, each node with the batches that touched
// it and cumulative counters, so that a node can be counted over any batch selection in
// logarithmic time. Built by ingestion on one thread, then only read (reads from several
// threads are safe once ingestion is over).
//
// Layout: the graph owns everything its nodes show. Nodes live in per-level blocks that
// never move; keys, names and descriptions are views into texts the graph stores once
// (a key and a name that ends it share their bytes; every node a batch leaves as its
// newest shares one copy of that batch's description); a node with one batch keeps it in
// place, one with more in two arrays of its own; parents and children are indices.

#include <array>
#include <cstdint>
#include <optional>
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
#include "ovido_core/tramos.hpp"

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

namespace interno {
inline constexpr std::uint32_t kNinguno = 0xFFFFFFFFu;

// A node's ordinals and running sums: a single entry in place (every node of a wide batch
// has one), more in two arrays of its own. Copies are deep.
class Serie {
 public:
  Serie() noexcept : fuera_{nullptr, nullptr} {}
  Serie(const Serie& o);
  Serie(Serie&& o) noexcept;
  Serie& operator=(const Serie& o);
  Serie& operator=(Serie&& o) noexcept;
  ~Serie();

  std::span<const std::uint64_t> tandas() const noexcept {
    return {cap_ == 0 ? &uno_.orden : fuera_.tandas, n_};
  }
  std::span<const Conteo> acumulado() const noexcept { return {cap_ == 0 ? &uno_.acum : fuera_.acum, n_}; }
  std::size_t size() const noexcept { return n_; }
  void agregar(std::uint64_t orden, const Conteo& acum);
  // Every entry replaced by the given ones (same length).
  void asignar(std::span<const std::uint64_t> tandas, std::span<const Conteo> acumulado);

 private:
  struct Uno {
    std::uint64_t orden;
    Conteo acum;
  };
  struct Fuera {
    std::uint64_t* tandas;
    Conteo* acum;
  };
  void liberar() noexcept;
  void reservar(std::uint32_t cap);
  std::uint32_t n_ = 0;
  std::uint32_t cap_ = 0;  // 0: at most one entry, in `uno_`
  union {
    Uno uno_;
    Fuera fuera_;
  };
};
}  // namespace interno

// One node. Made only by the graph; the views and counts below belong to it and are valid
// until the graph is changed or destroyed (moving the graph keeps them valid: its nodes do
// not move).
struct Nodo {
  std::string_view clave;   // unique within the level
  std::string_view nombre;
  nivel::Nivel nivel = nivel::Nivel::Cuadrante;
  std::uint32_t n_hijos = 0;  // children at the level below (GrafoRepo::hijos_de lists them)
  Conteo total;
  std::string_view ultima;  // description of the newest batch that touched the node
  std::uint64_t ultima_ts = 0;
  std::uint32_t crates = 0;
  std::uint32_t archivos = 0;
  std::uint32_t simbolos = 0;

  // Ordinals of the batches that touched the node, ascending, and one running sum per
  // ordinal.
  std::span<const std::uint64_t> tandas() const noexcept { return serie_.tandas(); }
  std::span<const Conteo> acumulado() const noexcept { return serie_.acumulado(); }
  // The free description set by `GrafoRepo::describir`; none until then.
  std::optional<std::string_view> descripcion() const {
    return descripcion_ ? std::optional<std::string_view>(*descripcion_) : std::nullopt;
  }

  // `total` when `sel` is null, else the sum over the selection's batches; two binary
  // searches per range of the selection.
  Conteo conteo(const seleccion::Seleccion* sel) const;

 private:
  friend class GrafoRepo;
  std::uint32_t padre_ = interno::kNinguno;   // index at the level above
  std::uint32_t lista_ = interno::kNinguno;   // children list, when there are children
  std::uint32_t ultima_ = interno::kNinguno;  // shared text behind `ultima`
  interno::Serie serie_;
  std::string* descripcion_ = nullptr;  // in the graph's store of descriptions
};

// Declared for per-area density figures; nothing creates or reads it yet.
struct Densidad {
  std::uint64_t tandas = 0;
  std::uint64_t dias = 0;
};

// Change the graph only through `ingerir` and `describir`. Node pointers and the views
// they hold are valid until the graph is changed or destroyed; a copy owns its own.
class GrafoRepo {
 public:
  tiempo::LineaTiempo tiempo;
  std::uint64_t eventos = 0;

  GrafoRepo() = default;
  GrafoRepo(const GrafoRepo& o);
  GrafoRepo& operator=(const GrafoRepo& o);
  // The moved-from graph is empty of nodes; the nodes keep their addresses in the new one.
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

  // The node, or null.
  const Nodo* nodo(nivel::Nivel n, std::string_view clave) const;
  // The node's parent at the level above; null for a quadrant.
  const Nodo* padre_de(const Nodo& n) const;
  // The node's children in key order (none for a symbol).
  std::vector<const Nodo*> hijos_de(const Nodo& n) const;
  // Every node of a level in key order: a list made on each call (n log n).
  std::vector<const Nodo*> en_orden(nivel::Nivel n) const;
  // Number of nodes of a level.
  std::size_t cuantos(nivel::Nivel n) const { return nodos_[static_cast<std::size_t>(n)].size(); }
  // Names from the quadrant down to the node; empty when there is no such node.
  std::vector<std::string> miga(nivel::Nivel n, std::string_view clave) const;
  // Sets the node's free description when the node exists.
  void describir(nivel::Nivel n, std::string_view clave, std::string_view texto);

 private:
  // Key -> node index for one level: open addressing over a power-of-two table of node
  // index and the hash's low half, the key being the node's own `clave`.
  class Indice {
   public:
    Indice() = default;
    Indice(const Indice&) = default;
    Indice& operator=(const Indice&) = default;
    // The moved-from index is empty, as the moved-from levels are.
    Indice(Indice&& o) noexcept : ranuras_(std::exchange(o.ranuras_, {})), usadas_(std::exchange(o.usadas_, 0)) {}
    Indice& operator=(Indice&& o) noexcept {
      ranuras_ = std::exchange(o.ranuras_, {});
      usadas_ = std::exchange(o.usadas_, 0);
      return *this;
    }
    // Index of the node with that key, or interno::kNinguno.
    std::uint32_t buscar(const detalle::Tramos<Nodo>& nodos, std::string_view clave, std::uint64_t h) const;
    // Node `i` must not be indexed yet under its key.
    void poner(std::uint32_t i, std::uint64_t h);

   private:
    struct Ranura {
      std::uint32_t nodo = interno::kNinguno;  // kNinguno: empty
      std::uint32_t bajo = 0;               // the hash's low half (the slot comes from it)
    };
    void crecer();
    std::vector<Ranura> ranuras_;
    std::size_t usadas_ = 0;
  };
  // A node's children (indices at the level below): in key order up to `ordenados`, the
  // rest as they came; every list is in order again when a public call returns.
  struct Lista {
    std::vector<std::uint32_t> hijos;
    std::uint32_t ordenados = 0;
  };
  // One batch's description, shared by the nodes that have it as their newest.
  struct Ultima {
    std::string texto;
    std::uint32_t usos = 0;
  };

  std::array<detalle::Tramos<Nodo>, nivel::kNiveles> nodos_;
  std::array<Indice, nivel::kNiveles> indice_;
  detalle::Textos textos_;  // keys and names
  std::vector<Lista> listas_;
  // Lists with entries past `ordenados`, with the level of their children.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> desordenadas_;
  detalle::Tramos<Ultima> ultimas_;
  std::vector<std::uint32_t> ultimas_libres_;
  detalle::Tramos<std::string> descripciones_;

  // The node of link `p` of `claves`, made with its parent link, the parent's child and
  // the ancestors' descendant counts. `ancestros` holds the indices of links 0 to p - 1;
  // `h` is the hash of the key. Returns its index.
  std::uint32_t crear(std::size_t p, const ruta::Claves& claves, std::span<const std::uint32_t> ancestros,
                      std::uint64_t h);
  // One batch without merging the entries it left waiting.
  void ingerir_uno(const evento::Evento& e);
  // Adds one batch's counters to a node: appended in order, else left waiting.
  void anotar(Nodo& n, std::uint64_t orden, const Conteo& c);
  // Makes `texto` (a shared description, or none) the node's newest.
  void poner_ultima(Nodo& n, std::uint32_t texto);
  // Merges every waiting entry into its node's ordinals and running sums, and puts every
  // children list back in key order.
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
