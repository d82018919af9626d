// The repository graph: ingestion, lookups, counting over selections, breadcrumbs and
// the domain filter.
#include "ovido_core/grafo.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>

#include "ovido_core/ruta.hpp"
#include "hash_texto.hpp"
#include "ruta_clave.hpp"

namespace ovido_core::grafo {
namespace {
// The test `a > max - b` cannot wrap, so a counter that reaches 4294967295 stays there instead of
// starting again near zero.
std::uint32_t suma32(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max()
                                                           : a + b;
}
// Clamps at zero: 3 minus 5 gives 0, not 4294967294.
std::uint32_t resta32(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::size_t idx(nivel::Nivel n) { return static_cast<std::size_t>(n); }

// Raises the one counter of `ancestro` that belongs to the new node's level. A new domain has no
// counter here; `crear` records it through the parent's `n_hijos`.
void contar_descendiente(Nodo& ancestro, nivel::Nivel nuevo) {
  switch (nuevo) {
    case nivel::Nivel::Crate: ancestro.crates = suma32(ancestro.crates, 1); break;
    case nivel::Nivel::Archivo: ancestro.archivos = suma32(ancestro.archivos, 1); break;
    case nivel::Nivel::Simbolo: ancestro.simbolos = suma32(ancestro.simbolos, 1); break;
    default: break;
  }
}

}  // namespace

Conteo& Conteo::operator+=(const Conteo& o) {
  tandas = suma32(tandas, o.tandas);
  toques = suma32(toques, o.toques);
  nacieron = suma32(nacieron, o.nacieron);
  murieron = suma32(murieron, o.murieron);
  return *this;
}

// Recovers the counts between two running sums, as `acumulado[i] - acumulado[i - 1]` does for a
// single entry.
Conteo operator-(const Conteo& a, const Conteo& b) {
  return {resta32(a.tandas, b.tandas), resta32(a.toques, b.toques),
          resta32(a.nacieron, b.nacieron), resta32(a.murieron, b.murieron)};
}

namespace interno {

// `cap_` tells which storage is live: 0 means at most one entry held inline in `uno_`, anything
// else means the two arrays of `fuera_`. The copy gets arrays of exactly the source's size,
// without its spare capacity.
Serie::Serie(const Serie& o) : Serie() {
  if (o.cap_ == 0) {
    if (o.n_ == 1) agregar(o.uno_.orden, o.uno_.acum);
    return;
  }
  asignar(o.tandas(), o.acumulado());
}

Serie::Serie(Serie&& o) noexcept : n_(o.n_), cap_(o.cap_) {
  if (cap_ != 0) {
    fuera_ = o.fuera_;
  } else if (n_ == 1) {
    std::construct_at(&uno_, o.uno_);
  } else {
    fuera_ = {nullptr, nullptr};
  }
  // The source ends empty, so its destructor does not free the arrays this series now owns.
  o.n_ = 0;
  o.cap_ = 0;
  std::construct_at(&o.fuera_, Fuera{nullptr, nullptr});
}

Serie& Serie::operator=(const Serie& o) {
  if (this != &o) {
    // Any allocation happens in the temporary, so if it throws, the target still has its old
    // contents.
    Serie t(o);
    *this = std::move(t);
  }
  return *this;
}

Serie& Serie::operator=(Serie&& o) noexcept {
  // Without this test a self-move would free the arrays it is about to take over.
  if (this != &o) {
    liberar();
    n_ = o.n_;
    cap_ = o.cap_;
    if (cap_ != 0) {
      fuera_ = o.fuera_;
    } else if (n_ == 1) {
      std::construct_at(&uno_, o.uno_);
    }
    o.n_ = 0;
    o.cap_ = 0;
    std::construct_at(&o.fuera_, Fuera{nullptr, nullptr});
  }
  return *this;
}

Serie::~Serie() { liberar(); }

// Leaves the series empty and inline, not just freed: `asignar` relies on this, since `reservar`
// would otherwise copy from deleted arrays.
void Serie::liberar() noexcept {
  if (cap_ != 0) {
    delete[] fuera_.tandas;
    delete[] fuera_.acum;
  }
  n_ = 0;
  cap_ = 0;
  std::construct_at(&fuera_, Fuera{nullptr, nullptr});
}

// Needs `cap` to be at least `n_`. The unique pointers free the new arrays if the second
// allocation throws, and the entries are copied before `fuera_` is written, because that write
// replaces the inline entry when `cap_` is 0.
void Serie::reservar(std::uint32_t cap) {
  auto t = std::make_unique_for_overwrite<std::uint64_t[]>(cap);
  auto a = std::make_unique_for_overwrite<Conteo[]>(cap);
  const auto vt = tandas();
  const auto va = acumulado();
  std::copy(vt.begin(), vt.end(), t.get());
  std::copy(va.begin(), va.end(), a.get());
  if (cap_ != 0) {
    delete[] fuera_.tandas;
    delete[] fuera_.acum;
  }
  std::construct_at(&fuera_, Fuera{t.release(), a.release()});
  cap_ = cap;
}

// The first entry is stored inline; the second moves both to arrays of 2, which then double to 4,
// 8 and so on. Order is the caller's duty, and `acum` must not refer into this series, since
// growing frees the old arrays.
void Serie::agregar(std::uint64_t orden, const Conteo& acum) {
  if (cap_ == 0 && n_ == 0) {
    std::construct_at(&uno_, Uno{orden, acum});
    n_ = 1;
    return;
  }
  // The test for `cap_ == 0` catches the inline case, where `n_` is 1 and so differs from `cap_`.
  if (n_ == cap_ || cap_ == 0) reservar(cap_ == 0 ? 2 : cap_ * 2);
  fuera_.tandas[n_] = orden;
  fuera_.acum[n_] = acum;
  ++n_;
}

// Replaces the whole contents. The spans must not view this series, whose arrays may be freed
// before the copy.
void Serie::asignar(std::span<const std::uint64_t> tandas, std::span<const Conteo> acumulado) {
  const auto n = static_cast<std::uint32_t>(tandas.size());
  // Only a series without arrays goes back to inline storage; one that has them keeps them even
  // for zero or one entry.
  if (cap_ == 0 && n <= 1) {
    n_ = 0;
    if (n == 1) agregar(tandas[0], acumulado[0]);
    return;
  }
  // The old entries are about to be replaced, so they are dropped first and `reservar` has nothing
  // to carry over.
  if (n > cap_) {
    liberar();
    reservar(n);
  }
  std::copy(tandas.begin(), tandas.end(), fuera_.tandas);
  std::copy(acumulado.begin(), acumulado.end(), fuera_.acum);
  n_ = n;
}

}  // namespace interno

// Without a selection the answer is the node's total. Otherwise each span, inclusive at both ends,
// is answered by subtracting two running sums: with ordinals 2, 5, 9 and touch sums 1, 4, 6, the
// span 3 to 9 gives g = 1, k = 3 and 6 - 1 = 5 touches. Overlapping spans would count their common
// batches twice.
Conteo Nodo::conteo(const seleccion::Seleccion* sel) const {
  if (sel == nullptr) return total;
  Conteo r;
  const auto tandas = this->tandas();
  if (tandas.empty()) return r;
  const auto acumulado = this->acumulado();
  for (const auto& [d, h] : sel->tramos) {
    const auto g = static_cast<std::size_t>(std::lower_bound(tandas.begin(), tandas.end(), d) -
                                            tandas.begin());
    const auto k = static_cast<std::size_t>(std::upper_bound(tandas.begin(), tandas.end(), h) -
                                            tandas.begin());
    // A span that falls between two ordinals gives g equal to k and adds nothing; the test also
    // keeps `k - 1` from wrapping when k is 0.
    if (g < k) r += acumulado[k - 1] - (g == 0 ? Conteo{} : acumulado[g - 1]);
  }
  return r;
}

GrafoRepo GrafoRepo::desde(const std::vector<evento::Evento>& eventos) {
  GrafoRepo g;
  g.ingerir_todos(eventos);
  return g;
}

// The total is up to date at once, but the series may lag until `asentar`: only an ordinal above
// the last one is appended, while an equal or lower one waits. Waiting entries are keyed by node
// address, so nodes must not move while any are left.
void GrafoRepo::anotar(Nodo& n, std::uint64_t orden, const Conteo& c) {
  n.total += c;
  const auto tandas = n.tandas();
  if (tandas.empty() || tandas.back() < orden) {
    // After anything waiting, which is at most the last ordinal at its arrival.
    n.serie_.agregar(orden, (tandas.empty() ? Conteo{} : n.acumulado().back()) + c);
    return;
  }
  // Inserting here would shift and re-add every later running sum: wait for the merge.
  pendientes_[&n].push_back({orden, llegadas_++, c});
}

// Puts the series and the child lists back in order after ingestion. Every ingestion must end with
// it, because `conteo` searches the series by bisection and `hijos_de` returns the lists as they
// stand.
void GrafoRepo::asentar() {
  for (auto& [n, ps] : pendientes_) {
    // Ascending ordinal; among equal ones the newest first, all before the entries that
    // were already there: where one-by-one insertion at the lower bound puts them.
    std::sort(ps.begin(), ps.end(), [](const Pendiente& a, const Pendiente& b) {
      return a.orden != b.orden ? a.orden < b.orden : a.llegada > b.llegada;
    });
    // These are views of the series being rebuilt, so the merged result is gathered in separate
    // vectors and assigned only at the end.
    const auto viejas = n->tandas();
    const auto acum = n->acumulado();
    std::vector<std::uint64_t> tandas;
    std::vector<Conteo> acumulado;
    tandas.reserve(viejas.size() + ps.size());
    acumulado.reserve(tandas.capacity());
    Conteo suma;
    auto poner = [&](std::uint64_t orden, const Conteo& c) {
      suma += c;
      tandas.push_back(orden);
      acumulado.push_back(suma);
    };
    std::size_t i = 0, j = 0;
    while (i < viejas.size() || j < ps.size()) {
      // The `<=` puts a waiting entry before an old one of the same ordinal. With ordinals 3, 7,
      // touch sums 2, 5 and a waiting 7 with one touch, the result is 3, 7, 7 with sums 2, 3, 6.
      if (j < ps.size() && (i == viejas.size() || ps[j].orden <= viejas[i])) {
        poner(ps[j].orden, ps[j].c);
        ++j;
      } else {
        // An old entry is stored as a running sum, so its own counts are taken out by subtraction
        // before being added to the new sum.
        poner(viejas[i], acum[i] - (i == 0 ? Conteo{} : acum[i - 1]));
        ++i;
      }
    }
    n->serie_.asignar(tandas, acumulado);
  }
  // Clearing walks every bucket, however few entries there were: not after each batch
  // of a history that once left many waiting.
  if (!pendientes_.empty()) pendientes_.clear();

  // Children came in key order save the ones listed here: sort what came since the list
  // was last in order, then merge it with the part that was.
  for (const auto& [l, nv] : desordenadas_) {
    Lista& lista = listas_[l];
    const auto& nodos = nodos_[nv];
    const auto menor = [&nodos](std::uint32_t a, std::uint32_t b) { return nodos[a].clave < nodos[b].clave; };
    // Children before `medio` are in key order. If keys a, d, b, c arrive in that order,
    // `ordenados` stays at 2, the tail b, c is sorted, and the merge gives a, b, c, d.
    const auto medio = lista.hijos.begin() + lista.ordenados;
    std::sort(medio, lista.hijos.end(), menor);
    if (medio != lista.hijos.begin() && medio != lista.hijos.end() && menor(*medio, *std::prev(medio))) {
      std::inplace_merge(lista.hijos.begin(), medio, lista.hijos.end(), menor);
    }
    // Marks the whole list as ordered again, so that `crear` can log it anew when a later child
    // breaks the order.
    lista.ordenados = static_cast<std::uint32_t>(lista.hijos.size());
  }
  desordenadas_.clear();
}

void GrafoRepo::ingerir(const evento::Evento& e) {
  ingerir_uno(e);
  asentar();
}

// Settles once for the whole lot, so late ordinals of one node share a single merge instead of one
// per batch.
void GrafoRepo::ingerir_todos(std::span<const evento::Evento> lote) {
  for (const auto& e : lote) ingerir_uno(e);
  asentar();
}

// `pendientes_` is not copied: its keys are addresses of nodes in `o`, and `asentar` leaves it
// empty after each ingestion.
GrafoRepo::GrafoRepo(const GrafoRepo& o)
    : tiempo(o.tiempo), eventos(o.eventos), nodos_(o.nodos_), indice_(o.indice_), listas_(o.listas_),
      desordenadas_(o.desordenadas_), ultimas_(o.ultimas_), ultimas_libres_(o.ultimas_libres_),
      llegadas_(o.llegadas_) {
  // The copied nodes still show the texts of `o`: point them at this graph's own.
  for (std::size_t lv = 0; lv < nodos_.size(); ++lv) {
    for (std::size_t i = 0; i < nodos_[lv].size(); ++i) {
      Nodo& n = nodos_[lv][i];
      const Nodo& m = o.nodos_[lv][i];
      n.clave = textos_.guardar(m.clave);
      // Compares addresses, not text: a name that was a view of the key's tail becomes one again
      // in the copy, and any other gets its own storage.
      const bool comparte = m.nombre.size() <= m.clave.size() &&
                            m.nombre.data() == m.clave.data() + (m.clave.size() - m.nombre.size());
      n.nombre = comparte ? n.clave.substr(n.clave.size() - m.nombre.size()) : textos_.guardar(m.nombre);
      // Slot numbers remain valid because `ultimas_` was copied whole; only the view has to be
      // taken again.
      n.ultima = n.ultima_ == interno::kNinguno ? std::string_view{} : std::string_view(ultimas_[n.ultima_].texto);
      n.descripcion_ = m.descripcion_ ? &descripciones_.emplace_back(*m.descripcion_) : nullptr;
    }
  }
}

GrafoRepo& GrafoRepo::operator=(const GrafoRepo& o) {
  if (this != &o) {
    GrafoRepo copia(o);
    *this = std::move(copia);
  }
  return *this;
}

// Linear probing from the hash's low bits; the mask needs a table size that is a power of two. The
// stored 32 bits rule out most other keys before any text is compared. An empty slot ends the
// search, and the load limit in `poner` guarantees that there is one.
std::uint32_t GrafoRepo::Indice::buscar(const detalle::Tramos<Nodo>& nodos, std::string_view clave,
                                        std::uint64_t h) const {
  if (ranuras_.empty()) return interno::kNinguno;
  const std::size_t mascara = ranuras_.size() - 1;
  const auto bajo = static_cast<std::uint32_t>(h);
  for (std::size_t i = bajo & mascara;; i = (i + 1) & mascara) {
    const Ranura& r = ranuras_[i];
    if (r.nodo == interno::kNinguno) return interno::kNinguno;
    if (r.bajo == bajo && nodos[r.nodo].clave == clave) return r.nodo;
  }
}

// Does not look for an existing entry, so the caller must have searched for the key first, as
// `ingerir_uno` does.
void GrafoRepo::Indice::poner(std::uint32_t nodo, std::uint64_t h) {
  // Keeps the table at most three quarters full: with 16 slots the 12th entry fits (48 > 48 is
  // false) and the 13th makes it grow (52 > 48). An empty table grows here too.
  if ((usadas_ + 1) * 4 > ranuras_.size() * 3) crecer();
  const std::size_t mascara = ranuras_.size() - 1;
  const auto bajo = static_cast<std::uint32_t>(h);
  std::size_t i = bajo & mascara;
  while (ranuras_[i].nodo != interno::kNinguno) i = (i + 1) & mascara;
  ranuras_[i] = {nodo, bajo};
  ++usadas_;
}

// Entries are placed again from their stored `bajo`, without reading any key or hashing it again.
// Their number does not change, so `usadas_` stays.
void GrafoRepo::Indice::crecer() {
  std::vector<Ranura> viejas(ranuras_.empty() ? 16 : ranuras_.size() * 2);
  viejas.swap(ranuras_);
  const std::size_t mascara = ranuras_.size() - 1;
  for (const Ranura& r : viejas) {
    if (r.nodo == interno::kNinguno) continue;
    std::size_t i = r.bajo & mascara;
    while (ranuras_[i].nodo != interno::kNinguno) i = (i + 1) & mascara;
    ranuras_[i] = r;
  }
}

// The node must not exist yet, `h` must be the hash of its key, and `ancestros` must already hold
// the indices of this path's nodes above level `p`; `ingerir_uno` ensures this by going from the
// top level down.
std::uint32_t GrafoRepo::crear(std::size_t p, const ruta::Claves& claves, std::span<const std::uint32_t> ancestros,
                               std::uint64_t h) {
  auto& nodos = nodos_[p];
  const auto id = static_cast<std::uint32_t>(nodos.size());
  Nodo& n = nodos.emplace_back();
  // The key needs storage owned by the graph, since `claves` is overwritten by the next touch.
  n.clave = textos_.guardar(claves.k[p]);
  // A name that ends the key (a file's path below its crate, a symbol's name) is the
  // key's own bytes.
  const std::string_view nombre = claves.nombre[p];
  n.nombre = n.clave.ends_with(nombre) ? n.clave.substr(n.clave.size() - nombre.size()) : textos_.guardar(nombre);
  n.nivel = static_cast<nivel::Nivel>(p);
  if (p > 0) {
    Nodo& padre = nodos_[p - 1][ancestros[p - 1]];
    n.padre_ = ancestros[p - 1];
    if (padre.lista_ == interno::kNinguno) {
      padre.lista_ = static_cast<std::uint32_t>(listas_.size());
      listas_.emplace_back();
    }
    Lista& lista = listas_[padre.lista_];
    // Only the child that first breaks the order logs the list. After that `ordenados` lags behind
    // the size and later children are simply appended, so a list is logged once at most before
    // `asentar`.
    const bool en_orden = lista.ordenados == lista.hijos.size();
    if (en_orden && !lista.hijos.empty() && !(nodos[lista.hijos.back()].clave < n.clave)) {
      desordenadas_.emplace_back(padre.lista_, static_cast<std::uint32_t>(p));
    } else if (en_orden) {
      ++lista.ordenados;
    }
    lista.hijos.push_back(id);
    ++padre.n_hijos;
    // A new symbol is counted in its file, crate, domain and quadrant alike.
    for (std::size_t q = 0; q < p; ++q) contar_descendiente(nodos_[q][ancestros[q]], n.nivel);
  }
  indice_[p].poner(id, h);
  return id;
}

// Nodes share description texts by slot, with a count of users; the last node to leave a slot
// hands it to the free list.
void GrafoRepo::poner_ultima(Nodo& n, std::uint32_t texto) {
  // Needed for correctness too: a node that is the slot's only user would otherwise bring the
  // count to zero and clear the text it is about to show.
  if (n.ultima_ == texto) return;
  if (n.ultima_ != interno::kNinguno) {
    Ultima& vieja = ultimas_[n.ultima_];
    if (--vieja.usos == 0) {
      vieja.texto.clear();
      ultimas_libres_.push_back(n.ultima_);
    }
  }
  n.ultima_ = texto;
  Ultima& u = ultimas_[texto];
  ++u.usos;
  // This is a view into the slot, so `ultimas_` must keep its elements in place while it grows.
  n.ultima = u.texto;
}

// Works in two passes: every touch first adds an entry for each level of its path, then the
// entries are merged so that each node is updated once per batch. The caller must run `asentar`
// afterwards.
void GrafoRepo::ingerir_uno(const evento::Evento& e) {
  tiempo.ingerir(e.orden, e.ts);
  ++eventos;

  // This batch's counters per node. The order in which nodes are updated does not
  // change any node, so entries are merged by node address rather than by key.
  struct Entrada {
    Nodo* nodo;
    Conteo c;
  };
  std::vector<Entrada> lote;
  thread_local ruta::Claves claves;
  // The previous touch's node and entry per level: the touches of a batch mostly come
  // grouped by file and folder, so the upper links repeat and need no lookup and no
  // entry of their own. `camino` holds the index of each level's node of this touch.
  std::array<std::uint32_t, nivel::kNiveles> camino{};
  std::array<Nodo*, nivel::kNiveles> previo{};
  std::array<std::size_t, nivel::kNiveles> entrada{};
  for (const auto& t : e.tocados) {
    ruta::claves_de(t.ruta, t.simbolo, claves);
    const Conteo uno{1, 1, t.nace() ? 1u : 0u, t.muere() ? 1u : 0u};
    for (std::size_t p = 0; p < claves.n; ++p) {
      if (previo[p] != nullptr && previo[p]->clave == claves.k[p]) {
        lote[entrada[p]].c += uno;  // `camino[p]` is already its index
        continue;
      }
      const std::uint64_t h = detalle::hash_texto(claves.k[p]);
      std::uint32_t id = indice_[p].buscar(nodos_[p], claves.k[p], h);
      if (id == interno::kNinguno) id = crear(p, claves, camino, h);
      camino[p] = id;
      previo[p] = &nodos_[p][id];
      entrada[p] = lote.size();
      lote.push_back({previo[p], uno});
    }
  }
  // A batch without usable paths still counts in `tiempo` and `eventos`, but changes no node.
  if (lote.empty()) return;

  // Brings the entries of one node together; `std::less` orders pointers into different blocks,
  // which a plain `<` does not guarantee.
  std::sort(lote.begin(), lote.end(),
            [](const Entrada& a, const Entrada& b) { return std::less<Nodo*>{}(a.nodo, b.nodo); });
  std::uint32_t texto = interno::kNinguno;  // this batch's description, stored once when needed
  for (std::size_t i = 0; i < lote.size();) {
    Nodo* n = lote[i].nodo;
    Conteo c = lote[i].c;
    std::size_t j = i + 1;
    for (; j < lote.size() && lote[j].nodo == n; ++j) c += lote[j].c;
    c.tandas = 1;  // a batch counts once per node however often it touched it
    anotar(*n, e.orden, c);
    // With equal timestamps the batch ingested last wins; an older one arriving late leaves the
    // newest text alone.
    if (e.ts >= n->ultima_ts) {
      n->ultima_ts = e.ts;
      if (texto == interno::kNinguno && n->ultima_ != interno::kNinguno &&
          ultimas_[n->ultima_].texto == e.descripcion) {
        texto = n->ultima_;  // the same words as the node's newest: that copy serves
      } else if (texto == interno::kNinguno) {
        // Either way the slot starts with no users, and `poner_ultima` counts each node that takes
        // it.
        if (ultimas_libres_.empty()) {
          texto = static_cast<std::uint32_t>(ultimas_.size());
          ultimas_.emplace_back(Ultima{e.descripcion, 0});
        } else {
          texto = ultimas_libres_.back();
          ultimas_libres_.pop_back();
          ultimas_[texto].texto.assign(e.descripcion);
        }
      }
      poner_ultima(*n, texto);
    }
    i = j;
  }
}

const Nodo* GrafoRepo::nodo(nivel::Nivel n, std::string_view clave) const {
  const auto& nodos = nodos_[idx(n)];
  const std::uint32_t i = indice_[idx(n)].buscar(nodos, clave, detalle::hash_texto(clave));
  return i == interno::kNinguno ? nullptr : &nodos[i];
}

const Nodo* GrafoRepo::padre_de(const Nodo& n) const {
  // The quadrant test comes first because the level index minus one would wrap for it.
  if (n.nivel == nivel::Nivel::Cuadrante || n.padre_ == interno::kNinguno) return nullptr;
  const auto& arriba = nodos_[idx(n.nivel) - 1];
  return n.padre_ < arriba.size() ? &arriba[n.padre_] : nullptr;
}

std::vector<const Nodo*> GrafoRepo::hijos_de(const Nodo& n) const {
  std::vector<const Nodo*> out;
  const auto abajo = nivel::abajo(n.nivel);
  // A node that never had a child holds `kNinguno` as its list, which the size test turns into an
  // empty result.
  if (!abajo || n.lista_ >= listas_.size()) return out;
  const auto& nodos = nodos_[idx(*abajo)];
  const auto& hijos = listas_[n.lista_].hijos;
  out.reserve(hijos.size());
  for (const std::uint32_t i : hijos) out.push_back(&nodos[i]);
  return out;
}

std::vector<const Nodo*> GrafoRepo::en_orden(nivel::Nivel n) const {
  const auto& nodos = nodos_[idx(n)];
  std::vector<const Nodo*> out;
  out.reserve(nodos.size());
  for (std::size_t i = 0; i < nodos.size(); ++i) out.push_back(&nodos[i]);
  std::sort(out.begin(), out.end(), [](const Nodo* a, const Nodo* b) { return a->clave < b->clave; });
  return out;
}

// Climbs from the node to its quadrant and then reverses the names; an unknown key gives an empty
// trail.
std::vector<std::string> GrafoRepo::miga(nivel::Nivel n, std::string_view clave) const {
  std::vector<std::string> out;
  for (const Nodo* actual = nodo(n, clave); actual != nullptr; actual = padre_de(*actual)) {
    out.emplace_back(actual->nombre);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// An unknown key is ignored, and a second description overwrites the first in place.
void GrafoRepo::describir(nivel::Nivel n, std::string_view clave, std::string_view texto) {
  auto& nodos = nodos_[idx(n)];
  const std::uint32_t i = indice_[idx(n)].buscar(nodos, clave, detalle::hash_texto(clave));
  if (i == interno::kNinguno) return;
  Nodo& x = nodos[i];
  if (x.descripcion_ != nullptr) {
    x.descripcion_->assign(texto);
  } else {
    x.descripcion_ = &descripciones_.emplace_back(texto);
  }
}

// A batch must touch every listed domain, not just one, and an empty list lets all batches
// through. Domains are compared by name, so equal names in different quadrants both match. The
// pointers refer to `eventos` and last only as long as its elements stay put.
std::vector<const evento::Evento*> tandas_que_cruzan(const std::vector<evento::Evento>& eventos,
                                                     const std::vector<std::string>& dominios) {
  std::vector<const evento::Evento*> out;
  for (const auto& e : eventos) {
    bool pasa = true;
    for (const auto& nombre : dominios) {
      bool tocado = false;
      for (const auto& t : e.tocados) {
        const auto c = ruta::cadena(t.ruta, "");
        if (c.size() > 1 && c[1].nombre == nombre) {
          tocado = true;
          break;
        }
      }
      if (!tocado) {
        pasa = false;
        break;
      }
    }
    if (pasa) out.push_back(&e);
  }
  return out;
}

}  // namespace ovido_core::grafo
