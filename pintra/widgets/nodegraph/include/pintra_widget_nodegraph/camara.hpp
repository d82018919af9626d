#pragma once
// Camera and graph functions for driving the canvas: wheel zoom, zoom about the centre,
// framing, upstream and downstream cones, and a layered layout. Pure; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "pintra_widget_nodegraph/registros.hpp"

namespace pintra_widget_nodegraph {

inline constexpr float kZoomMin = 0.25f;
inline constexpr float kZoomMax = 4.0f;

// Graph point p is shown at p x zoom + pan.
struct Camara {
  float pan_x = 0, pan_y = 0;
  float zoom = 1;
  friend bool operator==(const Camara&, const Camara&) = default;
};

struct RangoParams {
  float origen = 0;    // added to both coordinates
  float hueco_x = 0;   // horizontal gap between neighbours
  float hueco_y = 0;   // vertical gap
  bool vertical = false;  // layers are rows stacked downwards (else columns, left to right)
};

// Where one node goes, in graph units.
struct Colocacion {
  std::uint32_t id = 0;
  float x = 0, y = 0;
  friend bool operator==(const Colocacion&, const Colocacion&) = default;
};

// zoom x e^(-0.1 delta), clamped to 0.25 .. 4 after the multiplication.
float zoom_step(float zoom, float delta);
// Zooms to the clamped `pedido` keeping the graph point under the viewport centre in place.
Camara zoom_at_center(const Camara& c, float pedido, float ancho, float alto);
// Pan and zoom that frame every node (unscaled metrics); (0, 0, 1) for nothing to frame.
Camara fit_to_view(std::span<const NodeSpec> nodes, const NodegraphMetrics& m, float ancho, float alto);
// The node and every node with a path to it, ascending.
std::vector<std::uint32_t> cono_ascendente(std::span<const Edge> edges, std::uint32_t id);
// The node and every node reachable from it, ascending.
std::vector<std::uint32_t> cono_descendente(std::span<const Edge> edges, std::uint32_t id);
// Layers by longest path from the sources; one record per input id, in input order.
std::vector<Colocacion> layout_por_rango(std::span<const std::uint32_t> ids, std::span<const Edge> edges,
                                         const NodegraphMetrics& m, const RangoParams& p);

}  // namespace pintra_widget_nodegraph
