/*
 * Turns edges and wires into cubic curves and strokes them on the canvas. The precompute functions
 * resolve node ids to end points and directions, using node positions and metrics that must share
 * one scale. The resulting records are relative to the layer, so wires_layer can hold them and
 * paint_wires adds the layer's position at paint time. The three stroke styles derive their dashes
 * from the wire width.
 */
#include "pintra_widget_nodegraph/curvas.hpp"

#include <algorithm>
#include <cmath>

#include "pintra_base/geometry.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_widget_nodegraph {
namespace {

// The result points into the caller's nodes and is valid only as long as they are. With a repeated
// id the first node wins.
const NodeSpec* primero_con_id(std::span<const NodeSpec> nodes, std::uint32_t id) {
  for (const NodeSpec& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

float alto_de(const NodegraphMetrics& m, const NodeSpec& n) { return m.node_height(n.inputs.size(), n.outputs.size()); }

}  // namespace

std::vector<WireGeometry> precompute_edges(std::span<const NodeSpec> nodes, std::span<const Edge> edges,
                                           const NodegraphMetrics& m, const Color& defecto, const EdgeColorFn& color,
                                           const EdgeDashedFn& dashed) {
  std::vector<WireGeometry> out;
  out.reserve(edges.size());
  const float w = m.node_width;
  for (const Edge& e : edges) {
    const NodeSpec* s = primero_con_id(nodes, e.first);
    const NodeSpec* t = primero_con_id(nodes, e.second);
    // An edge with a missing end is dropped before the callbacks run, so an index into the result
    // need not match the index into the edges.
    if (s == nullptr || t == nullptr) continue;
    const float hs = alto_de(m, *s), ht = alto_de(m, *t);
    WireGeometry g;
    std::optional<Color> c = color ? color(e) : std::nullopt;
    g.color = c ? *c : defecto;
    g.dashed = dashed ? dashed(e) : false;
    g.vertical = m.vertical;
    if (!m.vertical) {
      g.from_y = s->y + hs / 2;
      g.to_y = t->y + ht / 2;
      // Centres are compared, and equal ones take this branch. A NaN position makes the comparison
      // false and takes the other.
      if (s->x + w / 2 <= t->x + w / 2) {
        g.from_x = s->x + w, g.to_x = t->x, g.from_dir = 1, g.to_dir = -1;
      } else {
        g.from_x = s->x, g.to_x = t->x + w, g.from_dir = -1, g.to_dir = 1;
      }
    } else {
      g.from_x = s->x + w / 2;
      g.to_x = t->x + w / 2;
      if (s->y + hs / 2 <= t->y + ht / 2) {
        g.from_y = s->y + hs, g.to_y = t->y, g.from_dir = 1, g.to_dir = -1;
      } else {
        g.from_y = s->y, g.to_y = t->y + ht, g.from_dir = -1, g.to_dir = 1;
      }
    }
    out.push_back(g);
  }
  return out;
}

std::vector<WireGeometry> precompute_wires(std::span<const NodeSpec> nodes, std::span<const WireSpec> wires,
                                           const NodegraphMetrics& m, const Color& defecto, const WireColorFn& color,
                                           const WireDashedFn& dashed) {
  std::vector<WireGeometry> out;
  out.reserve(wires.size());
  const float w = m.node_width, H = m.header_height, R = m.pin_row_height;
  for (const WireSpec& c : wires) {
    const NodeSpec* s = primero_con_id(nodes, c.from_node);
    const NodeSpec* t = primero_con_id(nodes, c.to_node);
    if (s == nullptr || t == nullptr) continue;
    WireGeometry g;
    std::optional<Color> col = color ? color(c) : std::nullopt;
    g.color = col ? *col : defecto;
    g.dashed = dashed ? dashed(c) : false;
    g.vertical = false;
    // The 3 is added unscaled, like the 6 in node_height. Pin 0 of a node at y 100 with default
    // metrics gives 100 + 22 + 3 + 9 = 134. The pin number is not checked against the node's pins,
    // so a larger one lands further down.
    g.from_y = s->y + H + 3 + (static_cast<float>(c.from_pin) + 0.5f) * R;
    g.to_y = t->y + H + 3 + (static_cast<float>(c.to_pin) + 0.5f) * R;
    // Written as a negated <= so that a NaN position counts as backward.
    const bool atras = !(s->x + w / 2 <= t->x + w / 2);
    if (m.reroute_backward && atras) {
      g.from_x = s->x, g.to_x = t->x + w, g.from_dir = -1, g.to_dir = 1;
    } else {
      g.from_x = s->x + w, g.to_x = t->x, g.from_dir = 1, g.to_dir = -1;
    }
    out.push_back(g);
  }
  return out;
}

pintra_raster::Stroke estilo_solido(float w) {
  pintra_raster::Stroke s;
  s.width = w;
  s.join = pintra_raster::Join::Round;
  s.miter_limit = 4;
  s.start_cap = s.end_cap = pintra_raster::Cap::Round;
  return s;
}

pintra_raster::Stroke estilo_discontinuo(float w) {
  pintra_raster::Stroke s = estilo_solido(w);
  // The floor of 4 keeps dashes visible on thin wires: width 1.6 gives 3.52, raised to 4, while
  // width 4 gives 8.8.
  const double d = std::max(2.2 * static_cast<double>(w), 4.0);
  s.dash_pattern = {d, d};
  return s;
}

pintra_raster::Stroke estilo_marcha(float w, float c) {
  pintra_raster::Stroke s = estilo_solido(0.9f * w);
  s.width = 0.9 * static_cast<double>(w);
  const double e = std::max(3.0 * static_cast<double>(w), 5.0);
  s.dash_pattern = {e, 2.4 * e};
  // One unit of c shifts the pattern by a whole dash and gap, so a phase running from 0 to 1
  // repeats without a jump. Width 1.6 gives dash 5, gap 12 and, at c = 0.5, offset -8.5.
  s.dash_offset = -static_cast<double>(c) * (e + 2.4 * e);
  return s;
}

void paint_wires(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r, std::span<const WireGeometry> curvas,
                 float w, float c) {
  if (curvas.empty() || !(r.width > 0) || !(r.height > 0)) return;
  const pintra_raster::Stroke solido = estilo_solido(w), discontinuo = estilo_discontinuo(w);
  const bool marcha = c > 0;  // false for NaN
  // The style is built even when nothing marches; passing 0 then keeps a NaN phase out of the dash
  // offset.
  const pintra_raster::Stroke paso = estilo_marcha(w, marcha ? c : 0);
  const auto id = pintra_base::Affine::identity();
  for (const WireGeometry& g : curvas) {
    const pintra_base::Point p0{double(r.x) + g.from_x, double(r.y) + g.from_y};
    const pintra_base::Point p3{double(r.x) + g.to_x, double(r.y) + g.to_y};
    pintra_base::Point p1 = p0, p2 = p3;
    if (!g.vertical) {
      // Control points sit half the horizontal distance out, but at least 20, so ends that are
      // close or level in x still get a visible bend.
      const double u = std::max(std::fabs(double(g.to_x) - g.from_x), 40.0) * 0.5;
      p1.x += g.from_dir * u;
      p2.x += g.to_dir * u;
    } else {
      const double v = std::max(std::fabs(p3.y - p0.y), 40.0) * 0.5;
      p1.y += g.from_dir * v;
      p2.y += g.to_dir * v;
    }
    pintra_base::BezPath camino;
    camino.move_to(p0);
    camino.curve_to(p1, p2, p3);
    const pintra_raster::Color col{g.color.r, g.color.g, g.color.b, g.color.a};
    s.stroke(g.dashed ? discontinuo : solido, id, col, std::nullopt, camino);
    if (marcha) {
      // Halfway from the wire's colour to white at half opacity, stroked after the base curve so
      // that it lies on top of it.
      const pintra_raster::Color claro{(col.r + 1) / 2, (col.g + 1) / 2, (col.b + 1) / 2, 0.5f};
      s.stroke(paso, id, claro, std::nullopt, camino);
    }
  }
}

std::function<pintra_compositor::PainterFn> wires_layer(std::vector<WireGeometry> curvas, float w, float c) {
  // The closure owns the curves, so the painter does not depend on the caller's vector staying
  // alive.
  return [curvas = std::move(curvas), w, c](pintra_raster::Scene& s, pintra_text::Typesetter&,
                                            const pintra_compositor::NodeRect& r) { paint_wires(s, r, curvas, w, c); };
}

}  // namespace pintra_widget_nodegraph
