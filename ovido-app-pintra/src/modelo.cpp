// The model: construction, project selection, the batch-card cache and the queries.
#include "ovido_app_pintra/modelo.hpp"

#include <fmt/format.h>

#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/tandas.hpp"
#include "ovido_app_pintra/textos.hpp"

namespace ovido_app_pintra {
using ovido_core::tiempo::Ventana;

bool misma_ventana(const Ventana& a, const Ventana& b) {
  if (a.tipo != b.tipo) return false;
  switch (a.tipo) {
    case Ventana::Tipo::Todo: return true;
    case Ventana::Tipo::Mes: return a.mes == b.mes;
    case Ventana::Tipo::Tandas: return a.tandas.tramos == b.tandas.tramos;
  }
  return false;
}

bool Firma::operator==(const Firma& o) const {
  return activo == o.activo && nodo == o.nodo && misma_ventana(ventana, o.ventana) && pagina == o.pagina &&
         lente == o.lente;
}

// Page and lens are left out on purpose of this key: changing either one keeps the cards, while a
// new search text rebuilds them.
bool FirmaTandas::operator==(const FirmaTandas& o) const {
  return activo == o.activo && nodo == o.nodo && misma_ventana(ventana, o.ventana) && grep == o.grep;
}

namespace {
NodoFoco nodo_de(const ovido_core::proyeccion::Foco& f) {
  // Without a key the level is dropped, so two focuses on the whole project compare equal whatever
  // their nivel.
  if (!f.clave) return std::nullopt;
  return std::make_pair(f.nivel, *f.clave);
}

RagSidebarState panel_izquierdo() {
  RagSidebarState s;
  s.abierto = 0;
  s.ultimo = 0;
  s.ancho = 264;
  s.fijo = true;
  return s;
}

RagSidebarState panel_derecho() {
  RagSidebarState s;
  s.ultimo = 0;
  s.ancho = 320;
  s.fijo = true;
  return s;
}
}  // namespace

// The project goes in before refrescar_tandas, which reads the focus of the active project. Every
// factory below passes through here, so their models start with one project.
Modelo Modelo::con_proyecto(Proyecto p) {
  Modelo m;
  m.proyectos.push_back(std::move(p));
  m.izq = panel_izquierdo();
  m.der = panel_derecho();
  m.refrescar_tandas();
  return m;
}

Modelo Modelo::con_error(std::string texto) {
  return con_proyecto(Proyecto::con_error("el proyecto", std::filesystem::path(), std::move(texto)));
}

Modelo Modelo::desde_eventos(std::vector<ovido_core::evento::Evento> eventos) {
  return con_proyecto(Proyecto::desde_eventos(std::move(eventos)));
}

void Modelo::sumar_proyecto(Proyecto nuevo) {
  // A project without a path is never taken for a duplicate and is always added.
  if (!nuevo.ruta.empty()) {
    for (std::size_t i = 0; i < proyectos.size(); ++i) {
      // path == compares component by component
      if (!proyectos[i].ruta.empty() && proyectos[i].ruta == nuevo.ruta) {
        // Selecting the project clears error, so the notice has to be set after it.
        mirar_proyecto(i);
        error = fmt::format("{} ya estaba abierto", textos::aislar(nuevo.nombre));
        return;
      }
    }
  }
  proyectos.push_back(std::move(nuevo));
  mirar_proyecto(proyectos.size() - 1);
  refrescar_tandas();
}

// An index out of range changes nothing. Dropping firma_tandas makes the next refrescar_tandas
// rebuild the cards even if the focus looks the same.
void Modelo::mirar_proyecto(std::size_t i) {
  if (i >= proyectos.size()) return;
  activo = i;
  error.reset();
  izq.abierto = i;
  izq.ultimo = i;
  firma.reset();
  firma_tandas.reset();
}

Firma Modelo::firma_actual() const {
  const auto& f = foco();
  return Firma{activo, f.ventana, nodo_de(f), f.pagina, lente};
}

FirmaTandas Modelo::firma_tandas_actual() const {
  const auto& f = foco();
  return FirmaTandas{activo, nodo_de(f), f.ventana, der.busqueda};
}

// Rebuilds the cards only when project, node, window or search text differ from those they were
// made for. The key is stored last, once the cards match it.
void Modelo::refrescar_tandas() {
  FirmaTandas ahora = firma_tandas_actual();
  if (firma_tandas && *firma_tandas == ahora) return;
  auto [lista, fuera] = tandas::tarjetas(*this);
  tarjetas = std::move(lista);
  tarjetas_fuera = fuera;
  firma_tandas = std::move(ahora);
}

void Modelo::abrir_hasta_el_foco() {
  auto c = cadena();
  auto& d = pm().desplegados;
  // The chain includes the focused node itself, not just its ancestors. Nodes already unfolded
  // stay so, and nothing is folded.
  for (auto& e : c) d.emplace(e.nivel, std::move(e.clave));
}

std::optional<std::string> Modelo::err() const {
  // The active project's own error hides the model's general one.
  if (p().error) return p().error;
  return error;
}

std::optional<std::string> Modelo::aviso_de_apertura() const {
  if (aperturas.empty()) return std::nullopt;
  // With several opens under way, the one noted last is shown.
  return aperturas.back().texto;
}

std::optional<std::size_t> Modelo::cursor(const ovido_core::proyeccion::Proyeccion& pr) const {
  const auto& c = p().cursor;
  // A cursor past the rows counts as none, but the stored value is kept: 7 with 5 rows gives
  // nullopt here and is valid again once there are 8.
  if (c && *c < pr.filas.size()) return c;
  return std::nullopt;
}

const ovido_core::grafo::Nodo* Modelo::nodo_en_foco() const {
  const auto& f = foco();
  if (!f.clave) return nullptr;
  return grafo().nodo(f.nivel, *f.clave);
}

bool Modelo::desplegado(Nivel n, std::string_view clave) const {
  return p().desplegados.contains(std::make_pair(n, std::string(clave)));
}

// Each row counts 22 high, so 10 rows give 220.
float Modelo::alto_del_arbol() const { return static_cast<float>(sidebar::filas(*this).size()) * 22.0f; }

// Climbs from the focused node through padre_de and stops at a Cuadrante or at a node without a
// parent; the reversal puts the topmost first. Empty when no node is in focus.
std::vector<Eslabon> Modelo::cadena() const {
  std::vector<Eslabon> out;
  const auto* n = nodo_en_foco();
  const auto& g = grafo();
  while (n) {
    out.push_back(Eslabon{n->nivel, std::string(n->clave), std::string(n->nombre)});
    if (n->nivel == Nivel::Cuadrante) break;
    n = g.padre_de(*n);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The whole history first, then at most the last five months in the order meses gives them: with 8
// months, 3 are skipped and 6 windows result.
std::vector<Ventana> Modelo::ventanas() const {
  std::vector<Ventana> out{Ventana::todo()};
  const auto& meses = grafo().tiempo.meses();
  std::size_t saltar = meses.size() > 5 ? meses.size() - 5 : 0;
  for (const auto& [mes, cuenta] : meses) {
    if (saltar > 0) {
      --saltar;
      continue;
    }
    out.push_back(Ventana::de_mes(mes));
  }
  return out;
}

}  // namespace ovido_app_pintra
