// The central canvas: the choice of what it shows, the notice, and the symbol page.

#include <fmt/format.h>

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/grafo.hpp"
#include "ovido_app_pintra/niveles.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/treemap.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "ovido_core/ruta.hpp"

namespace ovido_app_pintra::niveles {

namespace {
using pintra_layout::AlignItems;
using pintra_layout::JustifyContent;
using ovido_core::nivel::Nivel;

// Common frame for whatever the canvas shows. A base width of zero with grow and shrink makes it
// take the room its siblings leave, whatever the natural width of its content.
Vista marco(Vista hijo) {
  std::vector<Vista> h;
  h.push_back(std::move(hijo));
  return Vista()
      .width(Vista::pct(0))
      .height(Vista::pct(100))
      .grow(1)
      .shrink(1)
      .padding(14, 6, 10, 10)
      .children(std::move(h));
}

// Expands each touched entry into its chain of levels and compares the key at the symbol level
// alone, so an equal key at another level does not count. Stops at the first hit, and an event
// that touched nothing gives false.
bool toco_simbolo(const ovido_core::evento::Evento& e, std::string_view clave) {
  for (const auto& t : e.tocados) {
    for (const auto& l : ovido_core::ruta::cadena(t.ruta, t.simbolo)) {
      if (l.nivel == Nivel::Simbolo && l.clave == clave) return true;
    }
  }
  return false;
}
}  // namespace

Vista aviso(std::string texto, const Tema& t) {
  std::vector<Vista> h;
  h.push_back(Vista().width(Vista::pct(80)).height(Vista::px(60)).text_aligned(std::move(texto), 13, t.color(10), 1));
  return Vista().width(Vista::pct(100)).height(Vista::pct(100)).centred().children(std::move(h));
}

Vista titulo(std::string texto, float size, Color c) { return chrome::linea(std::move(texto), c, size); }

// Needs a focus key that the graph knows; with no key, or with a key that has no node, it returns
// a notice. Past that check the key is known to be set, which is why the history loop can
// dereference it freely.
Vista pagina_de_simbolo(const Modelo& m, const Tema& t) {
  const auto& p = m.p();
  const auto* n = p.foco.clave ? p.grafo->nodo(p.foco.nivel, *p.foco.clave) : nullptr;
  if (!n) return aviso("sin símbolo en foco", t);
  std::vector<Vista> l;
  l.push_back(titulo(std::string(n->nombre), 20, t.color(9)));
  l.push_back(titulo(std::string(n->clave), 11, t.color(10)));
  l.push_back(titulo(fmt::format("{} tandas · nació {} · murió {}", n->total.tandas, n->total.nacieron,
                                 n->total.murieron),
                     12, t.color(9)));
  l.push_back(titulo("usos entrantes y salientes: sin dato", 11, t.color(11)));
  l.push_back(titulo("su historia", 11, t.color(11)));
  const auto& ev = *p.eventos;
  std::size_t puestas = 0;
  // Walks the events from the last to the first and stops after 20 lines. Events that did not
  // touch the symbol do not use up the quota, so a rarely touched symbol can cost a walk through
  // the whole list.
  for (auto it = ev.rbegin(); it != ev.rend() && puestas < 20; ++it) {
    if (!toco_simbolo(*it, *p.foco.clave)) continue;
    // The description is isolated as names are: one written right to left would otherwise
    // carry the bullet to the other end of its line.
    l.push_back(titulo(fmt::format("· {}", textos::aislar(textos::acotar(it->descripcion))), 12, t.color(9)));
    ++puestas;
  }
  return Vista().column().width(Vista::pct(100)).height(Vista::pct(100)).gap(0, 6).shrink(1).children(std::move(l));
}

// The checks run from the state of the project to the content: opening, project error, model
// error, symbol page, empty projection. The order matters, because the projection is built after
// the first three have passed and the views below then receive at least one row.
Vista vista(const Modelo& m, const Tema& t) {
  const auto& p = m.p();
  if (p.pendiente) return marco(aviso(m.aviso_de_apertura().value_or(""), t));
  if (p.error) return marco(aviso(*p.error, t));
  if (m.error) return marco(aviso(*m.error, t));
  if (p.foco.clave && p.foco.nivel == Nivel::Simbolo) return marco(pagina_de_simbolo(m, t));
  const auto pr = textos::proyeccion(m);
  if (pr.filas.empty()) return marco(aviso("acá no se movió nada en esta ventana de tiempo", t));
  // A value of 0 picks the treemap and 2 the graph. Any other value falls through to the view that
  // suits the level of the projection.
  switch (m.lienzo) {
    case 0: return marco(treemap::vista(m, pr, t));
    case 2: return marco(grafo::vista(m, pr, m.cocambio, t));
    default: break;
  }
  switch (pr.nivel) {
    case Nivel::Cuadrante: return marco(regiones(m, pr, t));
    case Nivel::Dominio: return marco(burbujas(m, pr, t));
    case Nivel::Crate: return marco(tabla(m, pr, t));
    // Files and symbols, the two levels without a case above, share the plain list.
    default: return marco(lista(m, pr, t));
  }
}

}  // namespace ovido_app_pintra::niveles
