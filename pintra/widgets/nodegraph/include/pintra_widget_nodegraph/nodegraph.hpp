#pragma once
// The node-graph canvas: node boxes with a title bar and pin rows over one curve layer.
// Pure builders generic over the application's message; pan and zoom are inputs, every
// interaction comes back through the callbacks. Shared callbacks are cloned into the
// handlers that call them, so they outlive the build. Build on the UI thread.
//
// Sections: callbacks · NodegraphSpec · pin_view · node_view · nodegraph_view_spec

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_nodegraph/curvas.hpp"
#include "pintra_widget_nodegraph/registros.hpp"

namespace pintra_widget_nodegraph {

using pintra_compositor::View;

// ---- callbacks --------------------------------------------------------------------------

template <class Msg>
using OnNodeMove = std::shared_ptr<const std::function<std::optional<Msg>(std::uint32_t, bool, float, float)>>;
template <class Msg>
using OnConnect =
    std::shared_ptr<const std::function<std::optional<Msg>(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t)>>;
template <class Msg>
using OnPan = std::shared_ptr<const std::function<std::optional<Msg>(bool, float, float)>>;
template <class Msg>
using OnZoom = std::shared_ptr<const std::function<std::optional<Msg>(float)>>;

// The 64-bit drag payload of an output pin: node id in the high half, pin in the low.
constexpr std::uint64_t pin_payload(std::uint32_t id, std::uint16_t pin) {
  return (std::uint64_t{id} << 32) + pin;
}

// ---- NodegraphSpec ----------------------------------------------------------------------

// Everything a canvas is built from. Empty function objects and null shared callbacks are
// absent; `node_colors` and `is_selected` may be empty (no overrides, nothing selected).
template <class Msg>
struct NodegraphSpec {
  std::vector<NodeSpec> nodes;  // paint order: later nodes on top
  std::vector<Edge> edges;
  std::vector<WireSpec> wires;
  float pan_x = 0, pan_y = 0;
  float zoom = 1;
  NodegraphMetrics metrics;
  NodegraphPalette palette;
  std::function<std::optional<NodeColors>(std::uint32_t)> node_colors;
  std::function<bool(std::uint32_t)> is_selected;
  std::function<std::optional<Msg>(std::uint32_t)> on_node_click;
  std::function<std::optional<Msg>(std::uint32_t)> on_node_right_click;
  OnNodeMove<Msg> on_node_move;
  OnConnect<Msg> on_connect;
  OnPan<Msg> on_pan;
  OnZoom<Msg> on_zoom;
  EdgeColorFn edge_color;
  EdgeDashedFn edge_dashed;
  WireColorFn wire_color;
  WireDashedFn wire_dashed;
  std::optional<Msg> background_msg;
  float march_phase = 0;  // 0 or below: no marching overlay
};

// ---- pin_view ---------------------------------------------------------------------------

// One pin row; side 0 input (drop target), 1 output (drag source). `m` is already scaled.
template <class Msg>
View<Msg> pin_view(std::uint32_t id, std::uint16_t pin, std::uint8_t side, std::string name,
                   const NodegraphPalette& p, const NodegraphMetrics& m, OnConnect<Msg> on_connect) {
  using V = View<Msg>;
  const float r = m.pin_radius, fila = m.pin_row_height;
  const bool entrada = side == 0;
  V dot = V().absolute().width(V::px(2 * r)).height(V::px(2 * r)).radius_all(r);
  if (entrada) {
    dot = std::move(dot).inset(V::px(-r), std::nullopt, V::px((fila - 2 * r) * 0.5f), std::nullopt).fill_color(p.pin_in);
    dot = std::move(dot)
              .on_drop([on_connect, id, pin](std::uint64_t payload) -> std::optional<Msg> {
                if (!on_connect) return std::nullopt;
                return (*on_connect)(static_cast<std::uint32_t>(payload >> 32),
                                     static_cast<std::uint16_t>(payload & 0xFFFF), id, pin);
              })
              .drop_hover_fill(p.drop_hover);
  } else {
    dot = std::move(dot).inset(std::nullopt, V::px(-r), V::px((fila - 2 * r) * 0.5f), std::nullopt).fill_color(p.pin_out);
    dot = std::move(dot)
              .draggable([](std::uint8_t, float, float) -> std::optional<Msg> { return std::nullopt; })
              .drag_payload(pin_payload(id, pin));
  }
  V nombre = V().text_aligned(std::move(name), m.pin_label_size, p.pin_label, entrada ? 0 : 2)
                 .absolute()
                 .inset(V::px(2 * r + 4), V::px(2 * r + 4), V::px(0), V::px(0))
                 .height(V::px(fila));
  std::vector<V> hijos;
  hijos.reserve(2);
  hijos.push_back(std::move(nombre));
  hijos.push_back(std::move(dot));
  return V().absolute()
      .inset(V::px(0), V::px(0), V::px(fila * pin), V::px(0))
      .width(V::pct(100))
      .height(V::px(fila))
      .children(std::move(hijos));
}

// ---- node_view --------------------------------------------------------------------------

// One node box; `n` is in canvas coordinates, `m` scaled by z.
template <class Msg>
View<Msg> node_view(NodeSpec n, const NodegraphMetrics& m, float z, const NodegraphPalette& p,
                    const std::optional<NodeColors>& colores, bool selected, std::optional<Msg> click,
                    std::optional<Msg> right_click, OnNodeMove<Msg> on_move, OnConnect<Msg> on_connect) {
  using V = View<Msg>;
  const Color relleno = colores && colores->fill ? *colores->fill : p.node_fill;
  const Color cabecera = colores && colores->header ? *colores->header : p.header_fill;
  const Color titulo = colores && colores->title ? *colores->title : p.title;
  const float h = m.node_height(n.inputs.size(), n.outputs.size());
  const std::uint32_t id = n.id;

  std::vector<V> texto;
  // One line, cut with an ellipsis at the bar's width: a long title left to wrap would
  // spill out of its bar over the box and past it over the canvas.
  texto.push_back(
      V().text_aligned(n.title, m.title_size, titulo, 0).ellipsis(1).width(V::pct(100)).min_width(V::px(0)));
  V barra = V().width(V::pct(100))
                .height(V::px(m.header_height))
                .padding(8, 8, 0, 0)
                .shrink(0)
                .fill_color(cabecera)
                .children(std::move(texto))
                .draggable([on_move, id, z](std::uint8_t fase, float dx, float dy) -> std::optional<Msg> {
                  if (!on_move) return std::nullopt;
                  return (*on_move)(id, fase != 0, dx / z, dy / z);
                });
  if (right_click) barra = std::move(barra).on_right_click(std::move(*right_click));

  std::vector<V> pines;
  pines.reserve(n.inputs.size() + n.outputs.size());
  for (std::size_t k = 0; k < n.inputs.size(); ++k)
    pines.push_back(pin_view<Msg>(id, static_cast<std::uint16_t>(k), 0, std::move(n.inputs[k]), p, m, on_connect));
  for (std::size_t k = 0; k < n.outputs.size(); ++k)
    pines.push_back(pin_view<Msg>(id, static_cast<std::uint16_t>(k), 1, std::move(n.outputs[k]), p, m, on_connect));
  V cuerpo = V().absolute()
                 .inset(V::px(0), V::px(0), V::px(m.header_height), V::px(0))
                 .width(V::pct(100))
                 .children(std::move(pines));

  std::vector<V> hijos;
  hijos.reserve(2);
  hijos.push_back(std::move(barra));
  hijos.push_back(std::move(cuerpo));
  V caja = V().absolute()
               .inset(V::px(n.x), V::px(0), V::px(n.y), V::px(0))
               .width(V::px(m.node_width))
               .height(V::px(h))
               .fill_color(relleno)
               .radius_all(m.corner_radius)
               .children(std::move(hijos))
               .role(16)
               .aria_label(n.label.empty() ? std::move(n.title) : std::move(n.label))
               .aria_checked(selected);
  if (selected) caja = std::move(caja).border(2.0, p.wire);
  if (click) caja = std::move(caja).on_click(std::move(*click));
  return caja;
}

// ---- nodegraph_view_spec ----------------------------------------------------------------

template <class Msg>
View<Msg> nodegraph_view_spec(NodegraphSpec<Msg> s) {
  using V = View<Msg>;
  const float z = std::max(s.zoom, kZoomMinimo);
  const NodegraphMetrics m = s.metrics.escaladas(z);
  for (NodeSpec& n : s.nodes) {
    n.x = n.x * s.zoom + s.pan_x;
    n.y = n.y * s.zoom + s.pan_y;
  }
  std::vector<WireGeometry> curvas =
      precompute_wires(s.nodes, s.wires, m, s.palette.wire, s.wire_color, s.wire_dashed);
  {
    std::vector<WireGeometry> aristas =
        precompute_edges(s.nodes, s.edges, m, s.palette.wire, s.edge_color, s.edge_dashed);
    curvas.insert(curvas.end(), aristas.begin(), aristas.end());
  }
  V capa = V().absolute().inset(V::px(0), V::px(0), V::px(0), V::px(0)).width(V::pct(100)).height(V::pct(100));
  if (!curvas.empty()) capa = std::move(capa).paint_with(wires_layer(std::move(curvas), m.wire_width, s.march_phase));
  if (s.background_msg) capa = std::move(capa).on_click(std::move(*s.background_msg));

  std::vector<V> hijos;
  hijos.reserve(s.nodes.size() + 1);
  hijos.push_back(std::move(capa));
  for (NodeSpec& n : s.nodes) {
    const std::uint32_t id = n.id;
    std::optional<NodeColors> colores = s.node_colors ? s.node_colors(id) : std::nullopt;
    const bool sel = s.is_selected ? s.is_selected(id) : false;
    std::optional<Msg> click = s.on_node_click ? s.on_node_click(id) : std::nullopt;
    std::optional<Msg> right = s.on_node_right_click ? s.on_node_right_click(id) : std::nullopt;
    hijos.push_back(node_view<Msg>(std::move(n), m, z, s.palette, colores, sel, std::move(click), std::move(right),
                                   s.on_node_move, s.on_connect));
  }
  V lienzo = V().width(V::pct(100)).height(V::pct(100)).fill_color(s.palette.background).clipped().children(std::move(hijos));
  if (s.on_pan) {
    lienzo = std::move(lienzo).draggable([cb = s.on_pan](std::uint8_t fase, float dx, float dy) -> std::optional<Msg> {
      return (*cb)(fase != 0, dx, dy);
    });
  }
  if (s.on_zoom) {
    lienzo = std::move(lienzo).on_scroll([cb = s.on_zoom](float, float dy) -> std::optional<Msg> { return (*cb)(dy); });
  }
  return lienzo;
}

}  // namespace pintra_widget_nodegraph
