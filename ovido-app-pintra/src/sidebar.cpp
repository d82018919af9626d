// Rows of the project tree: the unfolded view, or the search view with ancestors.
#include "ovido_app_pintra/sidebar.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "util.hpp"

#include "ovido_app_pintra/niveles.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_core/proyeccion.hpp"

namespace ovido_app_pintra::sidebar {
using ovido_core::nivel::Nivel;

namespace {

std::optional<Seleccion> seleccion_de(const Modelo& m) {
  return m.grafo().tiempo.resolver(m.foco().ventana);
}

// The pointer looks into s, so the optional must outlive its use; null means no selection is
// passed on.
const Seleccion* ptr(const std::optional<Seleccion>& s) { return s ? &*s : nullptr; }

// Sibling order: value descending, then key ascending; stable.
void ordenar(const Modelo& m, std::vector<const Nodo*>& grupo, const Seleccion* sel) {
  std::vector<std::pair<std::uint32_t, const Nodo*>> v;
  v.reserve(grupo.size());
  for (const Nodo* n : grupo) v.emplace_back(valor_de(m, *n, sel), n);
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->clave < b.second->clave;
  });
  for (std::size_t i = 0; i < v.size(); ++i) grupo[i] = v[i].second;
}

// Returns 0 for an empty group or one whose values are all 0; fila_de then divides by 1 instead.
std::uint32_t maximo_de(const Modelo& m, const std::vector<const Nodo*>& grupo, const Seleccion* sel) {
  std::uint32_t mx = 0;
  for (const Nodo* n : grupo) mx = std::max(mx, valor_de(m, *n, sel));
  return mx;
}


std::vector<const Nodo*> cuadrantes(const Modelo& m) {
  return m.grafo().en_orden(Nivel::Cuadrante);
}

// The root row has no key, which is why it counts as focused when the focus has none. Its bar is
// fixed at 1000, the full length in the thousandths fila_de uses.
FilaArbol fila_proyecto(const Modelo& m) {
  FilaArbol f;
  f.nombre = m.p().nombre;
  f.valor = m.grafo().eventos;
  f.barra = 1000;
  f.expandible = true;
  f.desplegada = m.p().raiz_abierta;
  f.enfocada = !m.foco().clave;
  f.raiz = true;
  return f;
}

FilaArbol aviso(std::string nombre, std::string clave, std::uint64_t profundidad, Nivel nivel) {
  FilaArbol f;
  f.clave = std::move(clave);
  f.nombre = std::move(nombre);
  f.profundidad = profundidad;
  f.aviso = true;
  f.nivel = nivel;
  return f;
}

}  // namespace

// The lens picks the measure. Any lens other than 0 and 1 gives every node 1, so siblings tie,
// their order falls back to the key and their bars are equally full.
std::uint32_t valor_de(const Modelo& m, const Nodo& n, const Seleccion* sel) {
  switch (m.lente) {
    case 0: return static_cast<std::uint32_t>(ovido_core::proyeccion::peso_estructura(n));  // u32 counts
    case 1: return n.conteo(sel).tandas;
    default: return 1;
  }
}

FilaArbol fila_de(const Modelo& m, const Nodo& n, std::uint64_t profundidad, std::uint32_t maximo,
                  const Seleccion* sel) {
  FilaArbol f;
  f.clave = n.clave;
  f.nombre = n.nombre;
  f.nivel = n.nivel;
  f.profundidad = profundidad;
  const std::uint32_t v = valor_de(m, n, sel);
  f.valor = v;
  // The bar is the value in thousandths of the group's largest: 3 against 8 gives 375. A maximum
  // of 0 is replaced by 1 to avoid dividing by zero, and the clamp keeps the cast to 16 bits in
  // range.
  const double d = maximo == 0 ? 1.0 : static_cast<double>(maximo);
  const double b = std::round(static_cast<double>(v) / d * 1000.0);
  f.barra = static_cast<std::uint16_t>(std::clamp(b, 0.0, 65535.0));
  f.expandible = n.n_hijos != 0 && n.nivel != Nivel::Archivo;
  f.desplegada = m.desplegado(n.nivel, n.clave);
  const auto& foco = m.foco();
  f.enfocada = foco.clave && foco.nivel == n.nivel && *foco.clave == n.clave;
  return f;
}

// Appends one group of siblings depth first, so an open node's descendants follow its row
// directly. The group is taken by value because it is sorted in place, and bars are scaled per
// group, not across the tree.
void tanda(const Modelo& m, std::vector<const Nodo*> grupo, std::uint64_t profundidad, const Seleccion* sel,
           std::vector<FilaArbol>& out) {
  if (grupo.empty()) return;
  ordenar(m, grupo, sel);
  const std::uint32_t mx = maximo_de(m, grupo, sel);
  // The cut comes after the sort, so the rows kept are those with the highest values.
  const std::size_t mostrar = std::min(grupo.size(), kHermanos);
  for (std::size_t i = 0; i < mostrar; ++i) {
    const Nodo& n = *grupo[i];
    FilaArbol f = fila_de(m, n, profundidad, mx, sel);
    const bool bajar = f.expandible && f.desplegada;
    out.push_back(std::move(f));
    if (bajar) tanda(m, m.grafo().hijos_de(n), profundidad + 1, sel, out);
  }
  // The group holds siblings, so its first member is enough to find the parent whose key and level
  // the notice carries.
  const Nodo& primero = *grupo.front();
  const Nodo* padre = primero.nivel != Nivel::Cuadrante ? m.grafo().padre_de(primero) : nullptr;
  if (grupo.size() > kHermanos && padre) {
    out.push_back(aviso(fmt::format("…y {} más", grupo.size() - kHermanos), std::string(padre->clave), profundidad,
                        padre->nivel));
  }
}

namespace {
namespace filtrar {
// An ancestor of a possible match: made into a row only when a match below it shows.
// Most of a large tree matches nothing, so its rows are never built.
struct Pendiente {
  const Nodo* nodo;
  std::uint64_t profundidad;
  std::uint32_t maximo;
};

FilaArbol fila_abierta(const Modelo& m, const Nodo& n, std::uint64_t profundidad, std::uint32_t maximo,
                       const Seleccion* sel) {
  FilaArbol f = fila_de(m, n, profundidad, maximo, sel);
  f.desplegada = true;
  return f;
}

// Walks one sibling group for the search. pendientes holds the ancestors on the current path that
// have no row yet, outermost first; mostradas counts matches given a row, fuera those past
// kCoincidencias. For a match "foo" under "web" and "src", which do not match, the rows come out
// as web, src, foo.
void bajar(const Modelo& m, std::vector<const Nodo*> grupo, const std::string& aguja, const Seleccion* sel,
           std::uint64_t profundidad, std::vector<Pendiente>& pendientes, std::vector<FilaArbol>& out,
           std::size_t& mostradas, std::size_t& fuera) {
  ordenar(m, grupo, sel);
  const std::uint32_t mx = maximo_de(m, grupo, sel);
  for (const Nodo* n : grupo) {
    const bool coincide = util::minusculas(n->nombre).find(aguja) != std::string::npos;
    const bool hoja = n->nivel == Nivel::Archivo || n->n_hijos == 0;
    if (!coincide && hoja) continue;
    std::vector<const Nodo*> hijos;
    if (!hoja) hijos = m.grafo().hijos_de(*n);
    if (coincide && mostradas < kCoincidencias) {
      // The clear that follows matters: a second match under the same ancestors must not add their
      // rows again.
      for (const auto& p : pendientes) out.push_back(fila_abierta(m, *p.nodo, p.profundidad, p.maximo, sel));
      pendientes.clear();
      out.push_back(fila_abierta(m, *n, profundidad, mx, sel));
      // An index, not a reference: the recursive call appends to out and may reallocate it.
      const std::size_t mia = out.size() - 1;
      ++mostradas;
      if (!hijos.empty()) {
        const std::size_t antes = out.size();
        bajar(m, std::move(hijos), aguja, sel, profundidad + 1, pendientes, out, mostradas, fuera);
        if (out.size() == antes) {
          out[mia].expandible = false;
          out[mia].desplegada = false;
        }
      }
      continue;
    }
    // Past the limit the walk still goes down, so that the notice can give the number of matches
    // left out.
    if (coincide) ++fuera;
    if (hijos.empty()) continue;
    const std::size_t largo = pendientes.size();
    pendientes.push_back({n, profundidad, mx});
    bajar(m, std::move(hijos), aguja, sel, profundidad + 1, pendientes, out, mostradas, fuera);
    // If nothing below was shown, this node is still the last entry and is dropped: 3 pending plus
    // this one go back to 3. If a match was shown, the list was cleared and is already no longer
    // than largo.
    if (pendientes.size() > largo) pendientes.resize(largo);
  }
}
}  // namespace filtrar
}  // namespace

namespace {
std::vector<FilaArbol> filas_buscadas(const Modelo& m, std::string_view busqueda, const Seleccion* sel) {
  std::vector<FilaArbol> out;
  out.push_back(fila_proyecto(m));
  out.front().desplegada = true;
  const std::string aguja = util::minusculas(busqueda);
  std::vector<filtrar::Pendiente> pendientes;
  std::size_t mostradas = 0;
  std::size_t fuera = 0;
  filtrar::bajar(m, cuadrantes(m), aguja, sel, 1, pendientes, out, mostradas, fuera);
  if (mostradas == 0) {
    out.push_back(aviso(fmt::format("nada se llama así en {}", textos::aislar(m.p().nombre)), "", 1, Nivel::Cuadrante));
  } else if (fuera > 0) {
    out.push_back(aviso(fmt::format("…y {} más: afiná la búsqueda", fuera), "", 1, Nivel::Cuadrante));
  }
  return out;
}

// The search walks the whole tree, and while the user scrolls every frame asks again with
// the same inputs: the last answer is kept, per thread, with everything it was made from.
// The graph is held weakly, so a closed project is not kept alive and a new graph at the
// same address is still a different one.
struct UltimaBusqueda {
  std::weak_ptr<const ovido_core::grafo::GrafoRepo> grafo;
  std::uint8_t lente = 0;
  Ventana ventana;
  std::optional<Nivel> nivel_foco;
  std::optional<std::string> clave_foco;
  std::string busqueda;
  std::string nombre;
  std::vector<FilaArbol> filas;

  bool para(const Modelo& m, std::string_view b) const {
    const auto& g = m.p().grafo;
    const auto& f = m.foco();
    // Neither owner preceding the other means both share one control block. The expired test also
    // rejects a fresh cache, whose empty pointer would equal a null graph.
    return !grafo.owner_before(g) && !g.owner_before(grafo) && !grafo.expired() && lente == m.lente &&
           misma_ventana(ventana, f.ventana) && nivel_foco == (f.clave ? std::optional(f.nivel) : std::nullopt) &&
           clave_foco == f.clave && busqueda == b && nombre == m.p().nombre;
  }
};
}  // namespace

std::vector<FilaArbol> filas(const Modelo& m) {
  const std::string_view busqueda = util::sin_blancos(m.izq.busqueda);
  if (!busqueda.empty()) {
    thread_local UltimaBusqueda ultima;
    if (!ultima.para(m, busqueda)) {
      const auto sel = seleccion_de(m);
      const auto& f = m.foco();
      // Values are listed in field order. An input that comes to affect the rows must be added to
      // the struct, to para and here, or stale rows will be returned.
      ultima = UltimaBusqueda{m.p().grafo, m.lente, f.ventana, f.clave ? std::optional(f.nivel) : std::nullopt,
                              f.clave, std::string(busqueda), m.p().nombre, filas_buscadas(m, busqueda, ptr(sel))};
    }
    return ultima.filas;
  }
  std::vector<FilaArbol> out;
  out.push_back(fila_proyecto(m));
  if (m.p().raiz_abierta) {
    const auto sel = seleccion_de(m);
    tanda(m, cuadrantes(m), 1, ptr(sel), out);
  }
  return out;
}

// Root and notice rows do not count, since a search with no match still returns both. A blank
// search gives false even though the tree has rows.
bool hay_coincidencias(const Modelo& m) {
  if (util::sin_blancos(m.izq.busqueda).empty()) return false;
  const auto f = filas(m);
  return std::any_of(f.begin(), f.end(), [](const FilaArbol& x) { return !x.raiz && !x.aviso; });
}

}  // namespace ovido_app_pintra::sidebar
