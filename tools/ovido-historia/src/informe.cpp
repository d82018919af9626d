/*
 * Renders a history as plain text reports, mostly tab-separated, with `#` lines for headings and
 * notes. The history is only read, and the text is built up in one string and returned. Where a
 * report covers a time window, the timeline in `h.grafo.tiempo` first resolves it to a selection,
 * which then limits the count. `resumen` joins several reports into one: the batches by month, the
 * three projections, and the co-change tables.
 */
#include "informe.hpp"

#include <algorithm>
#include <map>

namespace ovido_historia {
namespace {
using namespace ovido_core;

// Shared by `cocambio`, which takes its keys from a projection, and `resumen`, which passes the
// domains. The window may resolve to no selection, and then a null pointer is passed on; `sel` is
// a local that must outlive the call using its address.
std::string cocambio_de(const Historia& h, nivel::Nivel n, const std::vector<std::string>& claves,
                        const tiempo::Ventana& v) {
  const auto sel = h.grafo.tiempo.resolver(v);
  const auto r = cocambio::co_cambio(h.eventos, n, claves, sel ? &*sel : nullptr);
  std::string out = "# cocambio\tnivel\t" + std::string(nivel::nombre(n)) + "\tventana\t" + v.etiqueta() +
                    "\tentidades\t" + std::to_string(claves.size()) + "\n";
  out += "# tandas\t" + std::to_string(r.tandas) + "\tanchas\t" + std::to_string(r.anchas) +
         "\tdescartadas\t" + std::to_string(r.descartadas) + "\tpeso_max\t" + std::to_string(r.peso_max) + "\n";
  out += "a\tb\tpeso\n";
  for (const auto& a : r.aristas) out += a.a + "\t" + a.b + "\t" + std::to_string(a.peso) + "\n";
  // The closing note appears only when the result has one, so readers of this text can't count on
  // a last `#` line.
  if (auto c = r.confesion()) out += "# confesion\t" + *c + "\n";
  return out;
}
}  // namespace

// Spans are inclusive pairs joined by spaces, and a span of one is written as a single number:
// (0,3) and (5,5) give "0..3 5".
std::string tramos_texto(const seleccion::Seleccion& s) {
  std::string out;
  for (const auto& [f, l] : s.tramos) {
    if (!out.empty()) out += ' ';
    out += std::to_string(f);
    if (l != f) out += ".." + std::to_string(l);
  }
  return out;
}

std::string proyeccion(const Historia& h, proyeccion::Lente l, const proyeccion::Foco& f) {
  // Before `::` the compiler looks up only namespaces and types, so this function's own name
  // doesn't hide the `proyeccion` namespace here.
  return proyeccion::proyectar(h.grafo, l, f).a_tsv();
}

std::string conteo(const Historia& h, nivel::Nivel n, std::string_view clave, const tiempo::Ventana& v) {
  std::string out = "# conteo\tnivel\t" + std::string(nivel::nombre(n)) + "\tclave\t" + std::string(clave) +
                    "\tventana\t" + v.etiqueta() + "\n";
  const grafo::Nodo* nodo = h.grafo.nodo(n, clave);
  // An unknown key is not an error: the report keeps its heading and has a note in place of the
  // table.
  if (nodo == nullptr) return out + "# sin nodo\n";
  const auto sel = h.grafo.tiempo.resolver(v);
  const grafo::Conteo c = nodo->conteo(sel ? &*sel : nullptr);
  out += "tandas\ttoques\tnacieron\tmurieron\n";
  out += std::to_string(c.tandas) + "\t" + std::to_string(c.toques) + "\t" + std::to_string(c.nacieron) +
         "\t" + std::to_string(c.murieron) + "\n";
  return out;
}

std::string miga(const Historia& h, nivel::Nivel n, std::string_view clave) {
  std::string out = "# miga\tnivel\t" + std::string(nivel::nombre(n)) + "\tclave\t" + std::string(clave) + "\n";
  const auto m = h.grafo.miga(n, clave);
  // The separator goes before each step but the first; an empty trail leaves a blank line.
  for (std::size_t i = 0; i < m.size(); ++i) out += (i > 0 ? " > " : "") + m[i];
  return out + "\n";
}

std::string cocambio(const Historia& h, const proyeccion::Foco& f) {
  // The projection is run only to learn which keys are in focus and at what level; its own text is
  // not used.
  const auto p = proyeccion::proyectar(h.grafo, proyeccion::Lente::Cambio, f);
  std::vector<std::string> claves;
  for (const auto& fila : p.filas) claves.push_back(fila.clave);
  return cocambio_de(h, p.nivel, claves, f.ventana);
}

std::string ventanas(const Historia& h, const std::vector<std::pair<std::string, std::string>>& rangos) {
  const auto& lt = h.grafo.tiempo;
  // A zero timestamp counts as no date, so the field stays empty but its column remains.
  std::string out = "# linea\tcuenta\t" + std::to_string(lt.cuenta()) + "\tdesde\t" +
                    (lt.ts_min() ? tiempo::fecha_de(lt.ts_min()) : "") + "\thasta\t" +
                    (lt.ts_max() ? tiempo::fecha_de(lt.ts_max()) : "") + "\tultimo\t" +
                    lt.ultimo_mes().value_or("") + "\n";
  out += "mes\tcuenta\tseleccion\ttramos\n";
  for (const auto& [mes, n] : lt.meses()) {
    const auto sel = lt.resolver(tiempo::Ventana::de_mes(mes));
    out += mes + "\t" + std::to_string(n) + "\t" + sel->etiqueta() + "\t" + tramos_texto(*sel) + "\n";
  }
  for (const auto& [d, hst] : rangos) {
    const auto r = lt.rango_fechas(d, hst);
    out += "# rango\t" + d + "\t" + hst + "\t";
    // A range that can't be resolved puts its error text in its own row, and the remaining ranges
    // are still written.
    out += r ? r->etiqueta() + "\t" + tramos_texto(*r) : "error\t" + r.error();
    out += "\n";
  }
  return out;
}

std::string resumen(const Historia& h, std::string_view nombre) {
  const auto& lt = h.grafo.tiempo;
  std::string out = "# historia\t" + std::string(nombre) + "\n";
  out += "# tandas\t" + std::to_string(lt.cuenta()) + "\tdesde\t" +
         (lt.ts_min() ? tiempo::fecha_de(lt.ts_min()) : "") + "\thasta\t" +
         (lt.ts_max() ? tiempo::fecha_de(lt.ts_max()) : "") + "\n";

  out += "\n== tandas por mes\n";
  std::map<std::string, std::vector<const evento::Evento*>> por_mes;
  // Groups hold pointers into `h.eventos`, not copies, so they are valid only while that vector is
  // unchanged. The map puts the months in the order of their text.
  for (const auto& e : h.eventos) por_mes[tiempo::mes_de(e.ts)].push_back(&e);
  for (auto& [mes, evs] : por_mes) {
    // Sorts each month by `orden`; the stable sort leaves events with equal `orden` as they stood
    // in the history, which keeps the output repeatable.
    std::stable_sort(evs.begin(), evs.end(),
                     [](const evento::Evento* a, const evento::Evento* b) { return a->orden < b->orden; });
    const auto sel = lt.resolver(tiempo::Ventana::de_mes(mes));
    out += mes + "\t" + std::to_string(evs.size()) + " tandas\t" + sel->etiqueta() + "\n";
    for (const auto* e : evs) {
      out += "  " + std::to_string(e->orden) + "\t" + (e->ts ? tiempo::fecha_de(e->ts) : "sin fecha") +
             "\t" + e->autor + "\t" + std::string(seleccion::tipo_de(e->descripcion).value_or("-")) + "\t" +
             proyeccion::limpiar(e->descripcion) + "\t" + std::to_string(e->tocados.size()) + " toques\n";
    }
  }

  // One default focus serves all three projections and both co-change tables, so they share the
  // same window.
  const proyeccion::Foco raiz{};
  for (auto l : {proyeccion::Lente::Estructura, proyeccion::Lente::Cambio, proyeccion::Lente::Salud}) {
    out += "\n== proyeccion " + std::string(proyeccion::nombre(l)) + "\n";
    out += proyeccion(h, l, raiz);
  }

  out += "\n== cocambio de la raiz\n";
  out += cocambio(h, raiz);
  std::vector<std::string> dominios;
  // Domain keys come straight from the graph, not from a projection's rows as in `cocambio`.
  for (const auto* n : h.grafo.en_orden(nivel::Nivel::Dominio)) dominios.emplace_back(n->clave);
  out += "\n== cocambio de los dominios\n";
  out += cocambio_de(h, nivel::Nivel::Dominio, dominios, raiz.ventana);
  return out;
}

}  // namespace ovido_historia
