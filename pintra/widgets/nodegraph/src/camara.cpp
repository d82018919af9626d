/*
 * Works out where the node-graph canvas looks and where its nodes go, as pure functions of their
 * arguments. The camera functions return a pan and a zoom for the mapping canvas = graph x zoom +
 * pan, and clamp each zoom they compute. Both cone functions share one walk over the edge list.
 * The layout turns edges into layers first and layers into positions second.
 */
#include "pintra_widget_nodegraph/camara.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>

namespace pintra_widget_nodegraph {
namespace {

// A NaN zoom comes out as kZoomMin, because fmax drops the NaN before fmin applies the upper
// limit.
float acotar_zoom(float z) { return std::fmin(std::fmax(z, kZoomMin), kZoomMax); }

std::vector<std::uint32_t> cono(std::span<const Edge> edges, std::uint32_t inicio, bool hacia_arriba) {
  std::set<std::uint32_t> visto{inicio};
  std::vector<std::uint32_t> pendientes{inicio};
  while (!pendientes.empty()) {
    const std::uint32_t n = pendientes.back();
    pendientes.pop_back();
    for (const Edge& e : edges) {
      const std::uint32_t aqui = hacia_arriba ? e.second : e.first;
      const std::uint32_t otro = hacia_arriba ? e.first : e.second;
      // An id is marked when it is pushed, not when it is popped, so it enters the stack once and
      // a cycle of edges still ends.
      if (aqui == n && visto.insert(otro).second) pendientes.push_back(otro);
    }
  }
  // The set iterates in ascending order, so the result is sorted and holds the start id even when
  // no edge touches it.
  return {visto.begin(), visto.end()};
}

}  // namespace

float zoom_step(float zoom, float delta) { return acotar_zoom(zoom * std::exp(-0.1f * delta)); }

Camara zoom_at_center(const Camara& c, float pedido, float ancho, float alto) {
  const float cx = ancho / 2, cy = alto / 2;
  const float z1 = acotar_zoom(pedido);
  const float z0 = std::fmax(c.zoom, kZoomMinimo);
  // The graph point under the centre is found with the old zoom and put back with the new one.
  // With pan_x 100, zoom 2 and width 800 it is (400 - 100) / 2 = 150, so zoom 1 needs pan_x 400 -
  // 150 = 250.
  return {cx - z1 * ((cx - c.pan_x) / z0), cy - z1 * ((cy - c.pan_y) / z0), z1};
}

Camara fit_to_view(std::span<const NodeSpec> nodes, const NodegraphMetrics& m, float ancho, float alto) {
  if (nodes.empty() || !(ancho > 0) || !(alto > 0)) return {0, 0, 1};
  constexpr float inf = std::numeric_limits<float>::infinity();
  float izq = inf, arriba = inf, der = -inf, abajo = -inf;
  for (const NodeSpec& n : nodes) {
    // fmin/fmax drop a NaN operand.
    izq = std::fmin(izq, n.x);
    arriba = std::fmin(arriba, n.y);
    der = std::fmax(der, n.x + m.node_width);
    abajo = std::fmax(abajo, n.y + m.node_height(n.inputs.size(), n.outputs.size()));
  }
  const float bw = der - izq, bh = abajo - arriba;
  // The tighter axis decides and 0.9 leaves a margin; a side under 1 counts as 1, which keeps the
  // divisions finite for a tiny box.
  const float zoom =
      acotar_zoom(0.9f * std::fmin(ancho / std::fmax(bw, 1.0f), alto / std::fmax(bh, 1.0f)));
  const float cx = izq + bw / 2, cy = arriba + bh / 2;
  return {ancho / 2 - zoom * cx, alto / 2 - zoom * cy, zoom};
}

std::vector<std::uint32_t> cono_ascendente(std::span<const Edge> edges, std::uint32_t id) { return cono(edges, id, true); }
std::vector<std::uint32_t> cono_descendente(std::span<const Edge> edges, std::uint32_t id) { return cono(edges, id, false); }

std::vector<Colocacion> layout_por_rango(std::span<const std::uint32_t> ids, std::span<const Edge> edges,
                                         const NodegraphMetrics& m, const RangoParams& p) {
  const std::size_t n = ids.size();
  std::unordered_map<std::uint32_t, std::size_t> indice;
  for (std::size_t i = 0; i < n; ++i) indice[ids[i]] = i;  // a repeated id keeps its later position
  std::vector<std::vector<std::size_t>> sucesores(n);
  std::vector<std::size_t> entrada(n, 0);
  for (const Edge& e : edges) {
    auto a = indice.find(e.first), b = indice.find(e.second);
    if (a == indice.end() || b == indice.end()) continue;
    sucesores[a->second].push_back(b->second);
    ++entrada[b->second];
  }
  std::vector<std::size_t> rango(n, 0);
  std::deque<std::size_t> cola;
  for (std::size_t i = 0; i < n; ++i)
    if (entrada[i] == 0) cola.push_back(i);
  // A position is queued once its last incoming edge is used up, so its rank, the longest path to
  // it, is final by then. Positions on a cycle are never queued and keep whatever rank they had
  // reached.
  while (!cola.empty()) {
    const std::size_t u = cola.front();
    cola.pop_front();
    for (std::size_t v : sucesores[u]) {
      rango[v] = std::max(rango[v], rango[u] + 1);
      if (--entrada[v] == 0) cola.push_back(v);
    }
  }
  std::unordered_map<std::size_t, std::size_t> tam_capa;
  std::size_t mas_ancha = 1;
  for (std::size_t r : rango) mas_ancha = std::max(mas_ancha, ++tam_capa[r]);
  // Only ids are passed in, not pin counts, so every slot is sized for a node with one pin row.
  const float alto_nodo = m.header_height + m.pin_row_height + 6;
  const float s_in = p.vertical ? m.node_width + p.hueco_x : alto_nodo + p.hueco_y;
  const float s_entre = p.vertical ? alto_nodo + p.hueco_y : m.node_width + p.hueco_x;
  std::unordered_map<std::size_t, std::size_t> colocados;
  std::vector<Colocacion> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = rango[i];
    const std::size_t slot = colocados[r]++;
    // Centres each layer against the widest one: with layers of 1, 2 and 1 nodes, a lone node
    // moves (2 - 1) x s_in / 2 along its layer. The unsigned subtraction cannot wrap, since
    // mas_ancha is the maximum of tam_capa.
    const float a_lo_largo = p.origen + static_cast<float>(mas_ancha - tam_capa[r]) * s_in * 0.5f +
                             static_cast<float>(slot) * s_in;
    const float a_traves = p.origen + static_cast<float>(r) * s_entre;
    out.push_back(p.vertical ? Colocacion{ids[i], a_lo_largo, a_traves} : Colocacion{ids[i], a_traves, a_lo_largo});
  }
  return out;
}

}  // namespace pintra_widget_nodegraph
