// The repository graph: ingestion, lookups, counting over selections, breadcrumbs and
// the domain filter.
#include "ovido_core/grafo.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "ovido_core/ruta.hpp"
#include "hash_texto.hpp"
#include "ruta_clave.hpp"

namespace ovido_core::grafo {
namespace {
std::uint32_t suma32(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max()
                                                           : a + b;
}
std::uint32_t resta32(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::size_t idx(nivel::Nivel n) { return static_cast<std::size_t>(n); }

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

Conteo operator-(const Conteo& a, const Conteo& b) {
  return {resta32(a.tandas, b.tandas), resta32(a.toques, b.toques),
          resta32(a.nacieron, b.nacieron), resta32(a.murieron, b.murieron)};
}

Conteo Nodo::conteo(const seleccion::Seleccion* sel) const {
  if (sel == nullptr) return total;
  Conteo r;
  if (tandas.empty()) return r;
  for (const auto& [d, h] : sel->tramos) {
    const auto g = static_cast<std::size_t>(std::lower_bound(tandas.begin(), tandas.end(), d) -
                                            tandas.begin());
    const auto k = static_cast<std::size_t>(std::upper_bound(tandas.begin(), tandas.end(), h) -
                                            tandas.begin());
    if (g < k) r += acumulado[k - 1] - (g == 0 ? Conteo{} : acumulado[g - 1]);
  }
  return r;
}

GrafoRepo GrafoRepo::desde(const std::vector<evento::Evento>& eventos) {
  GrafoRepo g;
  g.ingerir_todos(eventos);
  return g;
}

void GrafoRepo::anotar(Nodo& n, std::uint64_t orden, const Conteo& c) {
  n.total += c;
  if (n.tandas.empty() || n.tandas.back() < orden) {
    // After anything waiting, which is at most the last ordinal at its arrival.
    n.tandas.push_back(orden);
    n.acumulado.push_back((n.acumulado.empty() ? Conteo{} : n.acumulado.back()) + c);
    return;
  }
  // Inserting here would shift and re-add every later running sum: wait for the merge.
  pendientes_[&n].push_back({orden, llegadas_++, c});
}

void GrafoRepo::asentar() {
  for (auto& [n, ps] : pendientes_) {
    // Ascending ordinal; among equal ones the newest first, all before the entries that
    // were already there: where one-by-one insertion at the lower bound puts them.
    std::sort(ps.begin(), ps.end(), [](const Pendiente& a, const Pendiente& b) {
      return a.orden != b.orden ? a.orden < b.orden : a.llegada > b.llegada;
    });
    std::vector<std::uint64_t> tandas;
    std::vector<Conteo> acumulado;
    tandas.reserve(n->tandas.size() + ps.size());
    acumulado.reserve(tandas.capacity());
    Conteo suma;
    auto poner = [&](std::uint64_t orden, const Conteo& c) {
      suma += c;
      tandas.push_back(orden);
      acumulado.push_back(suma);
    };
    std::size_t i = 0, j = 0;
    while (i < n->tandas.size() || j < ps.size()) {
      if (j < ps.size() && (i == n->tandas.size() || ps[j].orden <= n->tandas[i])) {
        poner(ps[j].orden, ps[j].c);
        ++j;
      } else {
        poner(n->tandas[i], n->acumulado[i] - (i == 0 ? Conteo{} : n->acumulado[i - 1]));
        ++i;
      }
    }
    n->tandas = std::move(tandas);
    n->acumulado = std::move(acumulado);
  }
  pendientes_.clear();
}

void GrafoRepo::ingerir(const evento::Evento& e) {
  ingerir_uno(e);
  asentar();
}

void GrafoRepo::ingerir_todos(std::span<const evento::Evento> lote) {
  for (const auto& e : lote) ingerir_uno(e);
  asentar();
}

GrafoRepo::GrafoRepo(const GrafoRepo& o) : niveles(o.niveles), tiempo(o.tiempo), eventos(o.eventos) {
  reindexar();
}

GrafoRepo& GrafoRepo::operator=(const GrafoRepo& o) {
  if (this != &o) {
    niveles = o.niveles;
    tiempo = o.tiempo;
    eventos = o.eventos;
    reindexar();
  }
  return *this;
}

void GrafoRepo::reindexar() {
  for (std::size_t i = 0; i < niveles.size(); ++i) {
    indice_[i].vaciar(niveles[i].size());
    for (auto& [k, n] : niveles[i]) {
      if (indice_[i].buscar(n.clave, detalle::hash_texto(n.clave)) == nullptr) {
        indice_[i].poner(&n, detalle::hash_texto(n.clave));
      }
    }
  }
}

Nodo* GrafoRepo::Indice::buscar(std::string_view clave, std::uint64_t h) const {
  if (ranuras_.empty()) return nullptr;
  const std::size_t mascara = ranuras_.size() - 1;
  for (std::size_t i = h & mascara;; i = (i + 1) & mascara) {
    const Ranura& r = ranuras_[i];
    if (r.nodo == nullptr) return nullptr;
    if (r.hash == h && r.nodo->clave == clave) return r.nodo;
  }
}

void GrafoRepo::Indice::poner(Nodo* n, std::uint64_t h) {
  if ((usadas_ + 1) * 4 > ranuras_.size() * 3) crecer();
  const std::size_t mascara = ranuras_.size() - 1;
  std::size_t i = h & mascara;
  while (ranuras_[i].nodo != nullptr) i = (i + 1) & mascara;
  ranuras_[i] = {h, n};
  ++usadas_;
}

void GrafoRepo::Indice::vaciar(std::size_t capacidad) {
  std::size_t n = 16;
  while (n * 3 < capacidad * 4) n *= 2;
  ranuras_.assign(n, Ranura{});
  usadas_ = 0;
}

void GrafoRepo::Indice::crecer() {
  std::vector<Ranura> viejas(ranuras_.empty() ? 16 : ranuras_.size() * 2);
  viejas.swap(ranuras_);
  const std::size_t mascara = ranuras_.size() - 1;
  for (const Ranura& r : viejas) {
    if (r.nodo == nullptr) continue;
    std::size_t i = r.hash & mascara;
    while (ranuras_[i].nodo != nullptr) i = (i + 1) & mascara;
    ranuras_[i] = r;
  }
}

Nodo* GrafoRepo::crear(std::size_t p, const ruta::Claves& claves, std::span<Nodo* const> ancestros,
                       std::uint64_t h, MapaNivel::iterator& ultimo) {
  // Sources list a file's symbols and a folder's files mostly in key order: just after the
  // sibling made last is where the new node then goes, with no descent. A hint that is not
  // a sibling would seldom be right, and a wrong one costs two more key comparisons.
  MapaNivel& mapa = niveles[p];
  const std::size_t antes = mapa.size();
  const bool hermano = p > 0 && ultimo != mapa.end() && ultimo->second.padre &&
                       *ultimo->second.padre == ancestros[p - 1]->clave;
  const auto it = hermano ? mapa.try_emplace(std::next(ultimo), claves.k[p]) : mapa.try_emplace(claves.k[p]).first;
  const bool nuevo = mapa.size() != antes;
  ultimo = it;
  Nodo& n = it->second;
  if (nuevo) {
    n.clave = claves.k[p];
    n.nombre = claves.nombre[p];
    n.nivel = static_cast<nivel::Nivel>(p);
    if (p > 0) {
      n.padre = ancestros[p - 1]->clave;
      auto& hermanos = ancestros[p - 1]->hijos;
      hermanos.emplace_hint(hermanos.end(), claves.k[p]);
      for (Nodo* a : ancestros.first(p)) contar_descendiente(*a, n.nivel);
    }
  }
  if (nuevo) {
    indice_[p].poner(&n, h);
  } else if (const auto hc = detalle::hash_texto(n.clave); indice_[p].buscar(n.clave, hc) == nullptr) {
    indice_[p].poner(&n, hc);  // put in the map by hand; the index learns it now
  }
  return &n;
}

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
  // entry of their own.
  std::array<Nodo*, nivel::kNiveles> camino{};
  std::array<Nodo*, nivel::kNiveles> previo{};
  std::array<std::size_t, nivel::kNiveles> entrada{};
  std::array<MapaNivel::iterator, nivel::kNiveles> creado;  // the node made last per level
  for (std::size_t p = 0; p < creado.size(); ++p) creado[p] = niveles[p].end();
  for (const auto& t : e.tocados) {
    ruta::claves_de(t.ruta, t.simbolo, claves);
    const Conteo uno{1, 1, t.nace() ? 1u : 0u, t.muere() ? 1u : 0u};
    for (std::size_t p = 0; p < claves.n; ++p) {
      Nodo* nodo = previo[p];
      if (nodo == nullptr || nodo->clave != claves.k[p]) {
        const std::uint64_t h = detalle::hash_texto(claves.k[p]);
        nodo = indice_[p].buscar(claves.k[p], h);
        if (nodo == nullptr) nodo = crear(p, claves, camino, h, creado[p]);
      }
      camino[p] = nodo;
      if (nodo == previo[p]) {
        lote[entrada[p]].c += uno;
      } else {
        previo[p] = nodo;
        entrada[p] = lote.size();
        lote.push_back({nodo, uno});
      }
    }
  }
  if (lote.empty()) return;

  std::sort(lote.begin(), lote.end(),
            [](const Entrada& a, const Entrada& b) { return std::less<Nodo*>{}(a.nodo, b.nodo); });
  for (std::size_t i = 0; i < lote.size();) {
    Nodo* n = lote[i].nodo;
    Conteo c = lote[i].c;
    std::size_t j = i + 1;
    for (; j < lote.size() && lote[j].nodo == n; ++j) c += lote[j].c;
    c.tandas = 1;  // a batch counts once per node however often it touched it
    anotar(*n, e.orden, c);
    if (e.ts >= n->ultima_ts) {
      n->ultima_ts = e.ts;
      n->ultima = e.descripcion;
    }
    i = j;
  }
}

const Nodo* GrafoRepo::nodo(nivel::Nivel n, std::string_view clave) const {
  if (Nodo* x = indice_[idx(n)].buscar(clave, detalle::hash_texto(clave))) return x;
  const MapaNivel& mapa = niveles[idx(n)];
  auto it = mapa.find(clave);
  return it == mapa.end() ? nullptr : &it->second;
}

std::vector<const Nodo*> GrafoRepo::hijos_de(const Nodo& n) const {
  std::vector<const Nodo*> out;
  const auto abajo = nivel::abajo(n.nivel);
  if (!abajo) return out;
  out.reserve(n.hijos.size());
  for (const auto& k : n.hijos) {
    if (const Nodo* h = nodo(*abajo, k)) out.push_back(h);
  }
  return out;
}

std::vector<std::string> GrafoRepo::miga(nivel::Nivel n, std::string_view clave) const {
  std::vector<std::string> out;
  const Nodo* actual = nodo(n, clave);
  while (actual != nullptr) {
    out.push_back(actual->nombre);
    const auto arriba = nivel::arriba(actual->nivel);
    if (!arriba || !actual->padre) break;
    actual = nodo(*arriba, *actual->padre);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void GrafoRepo::describir(nivel::Nivel n, std::string_view clave, std::string_view texto) {
  MapaNivel& mapa = niveles[idx(n)];
  auto it = mapa.find(clave);
  if (it != mapa.end()) it->second.descripcion = std::string(texto);
}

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
