// The node-graph canvas: the page's rows as boxes, co-change edges between them.

#include <cmath>
#include <fmt/format.h>
#include <memory>

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/grafo.hpp"
#include "ovido_app_pintra/paleta.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/widgets.hpp"
#include "caja_medida.hpp"

namespace ovido_app_pintra::grafo {

namespace {
using namespace pintra_widget_nodegraph;

// Scans the rows in order and gives the index of the first whose key equals clave, or nullopt when
// the page has no such row. That index doubles as the node id in vista. The scan is linear and
// runs up to twice for each edge, so its cost grows with edges times rows.
std::optional<std::uint32_t> fila_de(const ovido_core::proyeccion::Proyeccion& p, const std::string& clave) {
  for (std::size_t i = 0; i < p.filas.size(); ++i) {
    if (p.filas[i].clave == clave) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}
}  // namespace

// Builds one node for each row, one edge for each co-change pair with both ends on the page, and
// the callbacks the canvas uses. The callbacks are stored in the spec, so they capture copies or
// shared tables and hold no reference to the model, projection or theme passed in here.
pintra_compositor::View<Msg> vista(const Modelo& m, const ovido_core::proyeccion::Proyeccion& p,
                                   const ovido_core::cocambio::Cocambio& c, const Tema& t) {
  using V = pintra_compositor::View<Msg>;
  const std::size_t n = p.filas.size();
  const auto pos = posiciones(n, 148, 46);
  const auto [pan, zoom] = encuadre_vigente(m, n);
  NodegraphSpec<Msg> s;
  s.nodes.reserve(n);
  // A title too wide for its bar loses part of its name, never its weight: the name is cut
  // to the room the weight leaves (the bar's padding of 8 + 8 is not scaled).
  const NodegraphMetrics metricas = NodegraphMetrics{}.escaladas(std::max(zoom, kZoomMinimo));
  const float cabe = metricas.node_width - 16.0f;
  for (std::size_t i = 0; i < n; ++i) {
    NodeSpec ns;
    ns.title = chrome::rotulo(p.filas[i].nombre, fmt::format("  ·  {}", p.filas[i].peso), metricas.title_size, cabe);
    // The title may lose part of the name to fit the bar, while the label carries the name whole,
    // isolated so that its writing direction cannot reorder the weight beside it.
    ns.label = fmt::format("{}  ·  {}", textos::aislar(p.filas[i].nombre), p.filas[i].peso);
    // The id is the row's index. The colour table, the key table and the selected index below all
    // use the same numbering, so each must follow the order of p.filas.
    ns.id = static_cast<std::uint32_t>(i);
    ns.x = pos[i].x;
    ns.y = pos[i].y;
    s.nodes.push_back(std::move(ns));
  }
  auto fuerzas = std::make_shared<std::vector<std::pair<Edge, float>>>();
  // The floor of 1 keeps the division below defined when the heaviest weight is 0.
  const float maximo = std::max(static_cast<float>(c.peso_max), 1.0f);
  for (const auto& a : c.aristas) {
    const auto ia = fila_de(p, a.a), ib = fila_de(p, a.b);
    // A co-change pair may name something outside this page. Such an edge has no box to end on and
    // is dropped.
    if (!ia || !ib) continue;
    s.edges.emplace_back(*ia, *ib);
    // The square root lifts the weak edges: a weight of 25 against a maximum of 100 gives 0.5, not
    // 0.25, and the edge is then drawn at 0.2 + 0.8 * 0.5 = 0.6 of the line's alpha.
    fuerzas->emplace_back(Edge{*ia, *ib}, std::sqrt(static_cast<float>(a.peso) / maximo));
  }
  const Color linea = t.color(15);
  // Finds the edge's strength by a linear search in which the first equal pair wins. An edge that
  // is not found gets the same 0.2 factor as one of zero strength, so it stays faintly visible.
  s.edge_color = [fuerzas, linea](const Edge& e) -> std::optional<Color> {
    float f = 0;
    bool hallada = false;
    for (const auto& [par, fuerza] : *fuerzas) {
      if (par == e) {
        f = fuerza;
        hallada = true;
        break;
      }
    }
    Color col = linea;
    col.a *= hallada ? 0.2f + 0.8f * f : 0.2f;
    return col;
  };
  s.edge_dashed = [](const Edge&) { return false; };
  const auto g = simbra_iconos::Generativo::from_theme(t.para_iconos());
  auto colores = std::make_shared<std::vector<NodeColors>>();
  colores->reserve(n);
  constexpr float k = 1.0f / 255.0f;
  for (const auto& f : p.filas) {
    const Color e = paleta::color_de(g, p.nivel, f.clave, f.nombre);
    // Back to bytes: the entity colour's channels are byte multiples of 1/255.
    const auto b = [](float x) { return static_cast<float>(std::lround(x * 255.0f)); };
    // Body and header share the entity's colour and differ in alpha: for an opaque entity the body
    // gets 0.2 and the header 0.42. A channel of 0.5 becomes 128 after rounding, then 128/255.
    Color fill{b(e.r) * k, b(e.g) * k, b(e.b) * k, b(e.a) * k * 0.2f};
    Color head = fill;
    head.a = b(e.a) * k * 0.42f;
    colores->push_back(NodeColors{fill, head, t.color(9)});
  }
  s.node_colors = [colores](std::uint32_t id) -> std::optional<NodeColors> {
    // An id past the table yields no colour of its own instead of an out-of-range read.
    if (id >= colores->size()) return std::nullopt;
    return (*colores)[id];
  };
  auto claves = std::make_shared<std::vector<std::string>>();
  for (const auto& f : p.filas) claves->push_back(f.clave);
  const auto& foco = m.foco();
  std::optional<std::uint32_t> elegida;
  // The focus marks a row only when it belongs to the level on display, since a key is looked up
  // here without its level. With no match elegida stays empty and compares unequal to every id.
  if (foco.clave && foco.nivel == p.nivel) elegida = fila_de(p, *foco.clave);
  s.is_selected = [elegida](std::uint32_t id) { return elegida == id; };
  const auto nivel = p.nivel;
  // Turns a node id back into the row's level and key, both copied above, so a click needs no
  // access to the projection. An id out of range sends no message.
  s.on_node_click = [claves, nivel](std::uint32_t id) -> std::optional<Msg> {
    if (id >= claves->size()) return std::nullopt;
    return Msg(msg::Enfocar{nivel, (*claves)[id]});
  };
  s.on_pan = pintra_compositor::share<std::optional<Msg>(bool, float, float)>(
      [](bool, float dx, float dy) -> std::optional<Msg> { return Msg(msg::Mover{dx, dy}); });
  s.on_zoom = pintra_compositor::share<std::optional<Msg>(float)>(
      [](float d) -> std::optional<Msg> { return Msg(msg::Zoom{d}); });
  s.pan_x = pan.x;
  s.pan_y = pan.y;
  s.zoom = zoom;
  s.metrics = NodegraphMetrics{};
  s.palette.background = t.color(0);
  s.palette.node_fill = t.color(1);
  s.palette.header_fill = t.color(2);
  s.palette.title = t.color(9);
  s.palette.pin_label = t.color(10);
  s.palette.pin_in = s.palette.pin_out = s.palette.wire = t.color(15);
  s.palette.drop_hover = t.color(7);
  s.palette.spare = t.color(13);
  s.march_phase = 0;
  std::vector<V> h;
  h.push_back(nodegraph_view_spec<Msg>(std::move(s)));
  // The canvas's laid-out size, as the treemap writes it: a graph framed for another size
  // (before any paint, or before the window was resized) is framed afresh for this one.
  return vistas::lienzo_medido(std::move(h), m.visible_lienzo);
}

}  // namespace ovido_app_pintra::grafo
