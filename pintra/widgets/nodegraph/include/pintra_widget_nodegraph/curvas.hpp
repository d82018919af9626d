#pragma once
// Edge and wire geometry and the one painter that strokes every curve. The geometry
// functions are pure (any thread); the painter draws into the scene it is handed.

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_nodegraph/registros.hpp"

namespace pintra_raster {
class Scene;
struct Stroke;
}

namespace pintra_widget_nodegraph {

using EdgeColorFn = std::function<std::optional<Color>(const Edge&)>;
using EdgeDashedFn = std::function<bool(const Edge&)>;
using WireColorFn = std::function<std::optional<Color>(const WireSpec&)>;
using WireDashedFn = std::function<bool(const WireSpec&)>;

// At most one record per edge, in edge order; an edge naming a missing id yields none.
// `nodes` are in canvas coordinates and `m` is already scaled. Empty functions are absent.
std::vector<WireGeometry> precompute_edges(std::span<const NodeSpec> nodes, std::span<const Edge> edges,
                                           const NodegraphMetrics& m, const Color& defecto,
                                           const EdgeColorFn& color = {}, const EdgeDashedFn& dashed = {});

// At most one record per wire, in wire order, from the output side to the input side.
std::vector<WireGeometry> precompute_wires(std::span<const NodeSpec> nodes, std::span<const WireSpec> wires,
                                           const NodegraphMetrics& m, const Color& defecto,
                                           const WireColorFn& color = {}, const WireDashedFn& dashed = {});

// The three stroke styles of stroke width w and march phase c.
pintra_raster::Stroke estilo_solido(float w);
pintra_raster::Stroke estilo_discontinuo(float w);
pintra_raster::Stroke estilo_marcha(float w, float c);

// Strokes every record as one cubic curve relative to r's top-left corner, with a second
// marching pass when c > 0.
void paint_wires(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r,
                 std::span<const WireGeometry> curvas, float w, float c);

// The painter of the curve layer; it owns the records.
std::function<pintra_compositor::PainterFn> wires_layer(std::vector<WireGeometry> curvas, float w, float c);

}  // namespace pintra_widget_nodegraph
