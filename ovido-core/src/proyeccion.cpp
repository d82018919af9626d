// Projection of a focused node's children into sorted, paged table rows, and the
// tab-separated rendering of a projection.
#include "ovido_core/proyeccion.hpp"

#include <algorithm>
#include <array>

namespace ovido_core::proyeccion {
namespace {
using nivel::Nivel;

constexpr std::string_view kNota =
    "sin dato: la salud la ponen los veredictos de fasco (R10); la lente se enciende con la "
    "campaña F1B·3 cerrada";

std::vector<std::string> columnas(Lente l) {
  switch (l) {
    case Lente::Estructura:
      return {"nombre", "hijos", "crates", "archivos", "simbolos", "tandas", "descripcion"};
    case Lente::Cambio: return {"nombre", "tandas", "toques", "nacieron", "murieron", "ultima"};
    case Lente::Salud: return {"nombre", "salud", "alertas"};
  }
  return {};
}

// A row's weight under lens `l` (what `fila` puts in `Fila::peso`).
std::uint64_t peso(Lente l, const grafo::Nodo& n, const seleccion::Seleccion* sel) {
  switch (l) {
    case Lente::Estructura: return peso_estructura(n);
    case Lente::Cambio: return n.conteo(sel).tandas;
    case Lente::Salud: return 0;
  }
  return 0;
}
}  // namespace

// Weighs a node by its descendants at one chosen level. Symbols all weigh 0, so their rows fall
// back on key order.
std::uint64_t peso_estructura(const grafo::Nodo& n) {
  switch (n.nivel) {
    case Nivel::Cuadrante:
    case Nivel::Dominio: return n.crates;
    case Nivel::Crate: return n.archivos;
    case Nivel::Archivo: return n.simbolos;
    case Nivel::Simbolo: return 0;
  }
  return 0;
}

std::string_view nombre(Lente l) {
  static constexpr std::array<std::string_view, 3> kNombres = {"estructura", "cambio", "salud"};
  return kNombres[static_cast<std::size_t>(l)];
}

// Keeps the time window but goes back to the first page, as the old page number belongs to another
// list.
Foco Foco::adentro_de(const tiempo::Ventana& v, const grafo::Nodo& n) {
  return Foco{v, n.nivel, std::string(n.clave), 0};
}

// The cells must follow the order of `columnas(l)` without its first entry, since the name travels
// in `Fila::nombre`: seven columns for the structure lens, six cells here. That lens shows the
// batches of the whole history, whatever the selection.
Fila fila(Lente l, const grafo::Nodo& n, const seleccion::Seleccion* sel) {
  Fila f;
  f.clave = n.clave;
  f.nombre = n.nombre;
  f.hoja = n.n_hijos == 0;
  switch (l) {
    case Lente::Estructura:
      f.celdas = {std::to_string(n.n_hijos),      std::to_string(n.crates),
                  std::to_string(n.archivos),     std::to_string(n.simbolos),
                  std::to_string(n.total.tandas), std::string(n.descripcion().value_or("sin descripción"))};
      f.peso = peso_estructura(n);
      break;
    case Lente::Cambio: {
      const grafo::Conteo c = n.conteo(sel);
      f.celdas = {std::to_string(c.tandas), std::to_string(c.toques), std::to_string(c.nacieron),
                  std::to_string(c.murieron), limpiar(n.ultima)};
      f.peso = c.tandas;
      break;
    }
    case Lente::Salud:
      f.celdas = {"sin dato", "0"};
      f.peso = 0;
      break;
  }
  return f;
}

// Without a key the rows are all the quadrants; with one they are that node's children. An unknown
// key gives an empty table whose trail is the key itself.
Proyeccion proyectar(const grafo::GrafoRepo& g, Lente l, const Foco& f) {
  Proyeccion p;
  std::vector<const grafo::Nodo*> nodos;
  if (!f.clave) {
    p.nivel = Nivel::Cuadrante;
    nodos = g.en_orden(Nivel::Cuadrante);
  } else {
    // A symbol has no level below, so the projection stays at symbol level with no rows.
    p.nivel = nivel::abajo(f.nivel).value_or(Nivel::Simbolo);
    if (const grafo::Nodo* n = g.nodo(f.nivel, *f.clave)) {
      p.miga = g.miga(f.nivel, *f.clave);
      nodos = g.hijos_de(*n);
    } else {
      p.miga = {*f.clave};
    }
  }

  const std::optional<seleccion::Seleccion> sel = g.tiempo.resolver(f.ventana);
  // When the window resolves to no selection, the null pointer makes `conteo` return totals.
  const seleccion::Seleccion* s = sel ? &*sel : nullptr;
  // Every row is weighed and sorted, but only the page's rows are built in full: the
  // weight alone decides the order, and keys are unique within a level.
  struct Orden {
    std::uint64_t peso;
    const grafo::Nodo* nodo;
  };
  std::vector<Orden> orden;
  orden.reserve(nodos.size());
  for (const grafo::Nodo* n : nodos) orden.push_back({peso(l, *n, s), n});
  // Heaviest first, with ties settled by key, so the order is the same on every call and
  // successive pages neither repeat nor skip rows.
  std::stable_sort(orden.begin(), orden.end(), [](const Orden& a, const Orden& b) {
    if (a.peso != b.peso) return a.peso > b.peso;
    return a.nodo->clave < b.nodo->clave;
  });

  const std::uint64_t n = orden.size();
  p.total = n;
  // Taken over all rows, not just the page, so weights can be compared with the same maximum on
  // every page.
  for (const auto& o : orden) p.peso_max = std::max(p.peso_max, o.peso);
  // The zero test keeps `n - 1` from wrapping. A page past the end falls back to the last one:
  // were pages 10 rows long, 25 rows would end at page 2, and asking for page 7 would show rows 20
  // to 24.
  const std::uint64_t ultima_pagina = n == 0 ? 0 : (n - 1) / kFilasPorPagina;
  const std::uint64_t pagina = std::min(f.pagina, ultima_pagina);
  p.primera = pagina * kFilasPorPagina;
  const std::uint64_t fin = std::min(n, p.primera + kFilasPorPagina);
  // Counts only the rows after this page, not those before it, so it is 0 on the last page.
  p.resto = n - fin;
  for (std::uint64_t i = fin; i < n; ++i) p.peso_resto += orden[i].peso;
  p.filas.reserve(fin - p.primera);
  for (std::uint64_t i = p.primera; i < fin; ++i) p.filas.push_back(fila(l, *orden[i].nodo, s));

  p.columnas = columnas(l);
  if (l == Lente::Salud) p.nota = std::string(kNota);
  p.ventana = f.ventana;
  p.lente = l;
  return p;
}

// Lines starting with "#" carry the context; between them come the column header and one line per
// row.
std::string Proyeccion::a_tsv() const {
  std::string out;
  out += "# lente\t";
  out += nombre(lente);
  out += "\tnivel\t";
  out += nivel::nombre(nivel);
  out += "\tventana\t" + ventana.etiqueta() + "\n";
  out += "# miga\t";
  for (std::size_t i = 0; i < miga.size(); ++i) {
    if (i > 0) out += " > ";
    out += miga[i];
  }
  out += "\n";
  if (nota) out += "# nota\t" + limpiar(*nota) + "\n";
  for (std::size_t i = 0; i < columnas.size(); ++i) {
    if (i > 0) out += '\t';
    out += columnas[i];
  }
  out += "\n";
  for (const Fila& f : filas) {
    out += f.nombre;
    for (const auto& c : f.celdas) out += "\t" + c;
    out += "\n";
  }
  if (total > kFilasPorPagina) {
    // Positions are printed from 1: `primera` 20 with 5 rows gives 21 and 25.
    out += "# pagina\t" + std::to_string(primera + 1) + "\t" +
           std::to_string(primera + filas.size()) + "\tde\t" + std::to_string(total) + "\n";
  }
  if (resto > 0) {
    out += "# …y " + std::to_string(resto) + " más\t" + std::to_string(peso_resto) + "\n";
  }
  return out;
}

}  // namespace ovido_core::proyeccion
