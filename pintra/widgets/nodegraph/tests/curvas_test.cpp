// Edge and wire geometry, stroke styles and the curve painter's recordings.
#include <gtest/gtest.h>

#include <cmath>

#include "pintra_raster/scene.hpp"
#include "pintra_widget_nodegraph/curvas.hpp"
#include "pintra_widget_prueba/escena_grabada.hpp"

namespace {
using namespace pintra_widget_nodegraph;
namespace pr = pintra_widget_prueba;

// Only the number of pins matters to the geometry, so their names are fillers. Without pins the
// node is still one row high.
NodeSpec nodo_cv(std::uint32_t id, float x, float y, std::size_t ins = 0, std::size_t outs = 0) {
  return NodeSpec{"t", std::vector<std::string>(ins, "i"), std::vector<std::string>(outs, "o"), id, x, y};
}

const Color kDef = rgba(110, 140, 220);

// Edges leave from the side that faces the target, at mid-height of each box. The expected values
// depend on node 2 being 22 + 2 x 18 + 6 = 64 high, which puts its middle at 132.
TEST(PrecomputeEdges, LadosSegunPosicion) {
  const NodegraphMetrics m;  // w 148, height of a pinless node 46
  const std::vector<NodeSpec> nodos = {nodo_cv(1, 0, 0), nodo_cv(2, 300, 100, 2), nodo_cv(3, 0, 200)};
  const std::vector<Edge> aristas = {{1, 2}, {2, 1}, {1, 3}, {1, 99}, {3, 1}};
  auto g = precompute_edges(nodos, aristas, m, kDef);
  ASSERT_EQ(g.size(), 4u);  // the edge to 99 is left out, the rest keep their order
  struct Caso { float fx, fy, tx, ty, fd, td; } esperado[] = {
      {148, 23, 300, 100 + 32, 1, -1},  // left to right (two inputs: 64 high)
      {300, 132, 148, 23, -1, 1},       // right to left
      {148, 23, 0, 223, 1, -1},         // same x: leaves the right side and loops back
      {148, 223, 0, 23, 1, -1}};
  for (std::size_t i = 0; i < g.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(g[i].from_x, esperado[i].fx);
    EXPECT_FLOAT_EQ(g[i].from_y, esperado[i].fy);
    EXPECT_FLOAT_EQ(g[i].to_x, esperado[i].tx);
    EXPECT_FLOAT_EQ(g[i].to_y, esperado[i].ty);
    EXPECT_EQ(g[i].from_dir, esperado[i].fd);
    EXPECT_EQ(g[i].to_dir, esperado[i].td);
    EXPECT_FALSE(g[i].vertical);
    EXPECT_FALSE(g[i].dashed);
    EXPECT_EQ(g[i].color, kDef);
  }
}

TEST(PrecomputeEdges, VerticalColorYDiscontinua) {
  NodegraphMetrics m;
  m.vertical = true;
  // The third node repeats id 2 far away; a lookup that took the last match would move both edges.
  const std::vector<NodeSpec> nodos = {nodo_cv(1, 0, 0), nodo_cv(2, 50, 300), nodo_cv(2, 900, 900)};
  const std::vector<Edge> aristas = {{1, 2}, {2, 1}};
  // The callback colours only edges that leave node 2, so the first edge also checks the fallback
  // to the default when it returns nothing.
  auto g = precompute_edges(nodos, aristas, m, kDef, [](const Edge& e) -> std::optional<Color> {
    if (e.first == 2) return rgba(255, 0, 0);
    return std::nullopt;
  }, [](const Edge& e) { return e.first == 1; });
  ASSERT_EQ(g.size(), 2u);
  EXPECT_TRUE(g[0].vertical);
  EXPECT_FLOAT_EQ(g[0].from_x, 74);
  EXPECT_FLOAT_EQ(g[0].from_y, 46);  // bottom of the source
  EXPECT_FLOAT_EQ(g[0].to_x, 124);   // first node with id 2
  EXPECT_FLOAT_EQ(g[0].to_y, 300);
  EXPECT_EQ(g[0].color, kDef);
  EXPECT_TRUE(g[0].dashed);
  // The centre of node 2 is at y 323 and that of node 1 at 23, so the edge runs from the top at
  // 300 to the bottom at 46.
  EXPECT_FLOAT_EQ(g[1].from_y, 300);  // upwards: top of the source to the bottom of the target
  EXPECT_FLOAT_EQ(g[1].to_y, 46);
  EXPECT_EQ(g[1].from_dir, -1);
  EXPECT_EQ(pr::bytes(pintra_raster::Color{g[1].color.r, g[1].color.g, g[1].color.b, g[1].color.a}),
            (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_FALSE(g[1].dashed);
}

// With a NaN x the centre comparison is false, so the edge is laid out as right to left and
// arrives at the target's right side, 100 + 148 = 248.
TEST(PrecomputeEdges, NaNTomaLaOtraRama) {
  const NodegraphMetrics m;
  const std::vector<NodeSpec> nodos = {nodo_cv(1, NAN, 0), nodo_cv(2, 100, 0)};
  const std::vector<Edge> aristas = {{1, 2}};
  auto g = precompute_edges(nodos, aristas, m, kDef);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].from_dir, -1);
  EXPECT_FLOAT_EQ(g[0].to_x, 248);
}

TEST(PrecomputeWires, PinesYRetroceso) {
  NodegraphMetrics m;
  const std::vector<NodeSpec> nodos = {nodo_cv(1, 0, 100, 0, 1), nodo_cv(2, 400, 0, 3), nodo_cv(3, -400, 0, 1)};
  // The second wire names output pin 5 of a node with one output, and the third names a node that
  // does not exist; only the third is dropped.
  const std::vector<WireSpec> cables = {{1, 2, 0, 2}, {1, 3, 5, 0}, {1, 7, 0, 0}};
  auto g = precompute_wires(nodos, cables, m, kDef);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_FLOAT_EQ(g[0].from_y, 134);  // 100 + 22 + 3 + 9
  EXPECT_FLOAT_EQ(g[0].to_y, 0 + 22 + 3 + 2.5f * 18);
  EXPECT_FLOAT_EQ(g[0].from_x, 148);
  EXPECT_FLOAT_EQ(g[0].to_x, 400);
  // 100 + 25 + 99 = 224, well below the node's own box, which ends at 146.
  EXPECT_FLOAT_EQ(g[1].from_y, 100 + 25 + 5.5f * 18);  // pin numbers beyond the pins still count
  EXPECT_FLOAT_EQ(g[1].from_x, 148);                    // backward, not rerouted
  EXPECT_FLOAT_EQ(g[1].to_x, -400);
  EXPECT_EQ(g[1].from_dir, 1);
  // Rerouting changes only the wire whose target centre lies to the left; the forward wire must
  // keep its right-hand start.
  m.reroute_backward = true;
  // The empty colour function selects the default colour for each wire.
  auto r = precompute_wires(nodos, cables, m, kDef, {}, [](const WireSpec& w) { return w.to_node == 3; });
  EXPECT_FLOAT_EQ(r[0].from_x, 148);
  EXPECT_FLOAT_EQ(r[1].from_x, 0);
  EXPECT_FLOAT_EQ(r[1].to_x, -400 + 148);
  EXPECT_EQ(r[1].from_dir, -1);
  EXPECT_EQ(r[1].to_dir, 1);
  EXPECT_TRUE(r[1].dashed);
  EXPECT_FALSE(r[0].dashed);
  EXPECT_FALSE(r[0].vertical);
}

// Width 1.6 falls under the minimum dash lengths and the wider strokes exceed them, so both sides
// of each limit are checked.
TEST(EstilosDeTrazo, Patrones) {
  const auto s = estilo_solido(1.6f);
  EXPECT_TRUE(s.dash_pattern.empty());
  EXPECT_EQ(s.join, pintra_raster::Join::Round);
  EXPECT_EQ(s.miter_limit, 4);
  EXPECT_EQ(s.start_cap, pintra_raster::Cap::Round);
  EXPECT_EQ(s.end_cap, pintra_raster::Cap::Round);
  const auto d = estilo_discontinuo(1.6f);
  EXPECT_EQ(d.dash_pattern, (std::vector<double>{4, 4}));  // 2.2 x 1.6 = 3.52 < 4
  EXPECT_NEAR(estilo_discontinuo(4).dash_pattern[0], 8.8, 1e-6);
  const auto mch = estilo_marcha(1.6f, 0.5f);
  EXPECT_NEAR(mch.width, 0.9 * 1.6, 1e-6);
  ASSERT_EQ(mch.dash_pattern.size(), 2u);
  EXPECT_DOUBLE_EQ(mch.dash_pattern[0], 5);
  EXPECT_DOUBLE_EQ(mch.dash_pattern[1], 12);
  EXPECT_DOUBLE_EQ(mch.dash_offset, -0.5 * 17);
  // At phase 1 the offset is one full period: dash 3 x 2 = 6 plus gap 2.4 x 6 = 14.4.
  EXPECT_NEAR(estilo_marcha(2, 1).dash_offset, -(6 + 14.4), 1e-9);
}

TEST(PaintWires, CurvaCubicaDesdeElOrigen) {
  std::vector<WireGeometry> g(2);
  g[0] = {rgba(255, 0, 0), 10, 20, 20, 30, 1, -1, false, false};   // 10 px apart: controls 20 px out
  g[1] = {rgba(0, 0, 255), 0, 0, 0, 100, 1, -1, true, false};
  pr::EscenaGrabada e;
  // The layer sits at (5, 7), so every recorded point is the curve's own coordinate plus that
  // offset.
  paint_wires(e.escena(), {5, 7, 200, 200}, g, 1.6f, 0);
  auto d = e.dibujos();
  ASSERT_EQ(d.size(), 2u);  // no marching pass at phase 0
  ASSERT_EQ(d[0].camino.size(), 2u);
  EXPECT_EQ(d[0].tipo, pr::Dibujo::Tipo::Trazo);
  EXPECT_NEAR(d[0].ancho, 1.6, 1e-6);
  const auto& c = d[0].camino[1];
  EXPECT_EQ(c.verb, pintra_base::PathVerb::CurveTo);
  EXPECT_NEAR(d[0].camino[0].p[0].x, 15, 1e-4);
  EXPECT_NEAR(d[0].camino[0].p[0].y, 27, 1e-4);
  // The ends are 10 apart, below the minimum of 40, so the controls go 40 / 2 = 20 out and pass
  // each other: 15 + 20 = 35 and 25 - 20 = 5.
  EXPECT_NEAR(c.p[0].x, 35, 1e-4);  // P0 + 20
  EXPECT_NEAR(c.p[1].x, 5, 1e-4);   // P3 - 20
  EXPECT_NEAR(c.p[2].x, 25, 1e-4);
  EXPECT_NEAR(c.p[2].y, 37, 1e-4);
  EXPECT_EQ(pr::bytes(*d[0].color), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  const auto& v = d[1].camino[1];
  // The vertical curve spans 100, so both controls land at y 57 and x stays at the layer's left
  // edge.
  EXPECT_NEAR(v.p[0].y, 7 + 50, 1e-4);
  EXPECT_NEAR(v.p[1].y, 107 - 50, 1e-4);
  EXPECT_NEAR(v.p[0].x, 5, 1e-4);
}

TEST(PaintWires, DiscontinuaYMarcha) {
  std::vector<WireGeometry> g(1);
  // A level curve 200 long; with dashes and gaps of 4 it splits into about 25 pieces.
  g[0] = {rgba(0, 0, 0), 0, 0, 200, 0, 1, -1, false, true};
  pr::EscenaGrabada e;
  paint_wires(e.escena(), {0, 0, 300, 300}, g, 1.6f, 0.25f);
  auto d = e.dibujos();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_GT(d[0].subcaminos(), 10u);  // the dashes come back as segments
  // The marching stroke is recorded after the base one and is 0.9 x 1.6 wide.
  EXPECT_NEAR(d[1].ancho, 1.44, 1e-6);
  // Black moved halfway to white is 0.5 per channel, and the alpha is 0.5 as well, so each byte
  // rounds to 128.
  EXPECT_EQ(pr::bytes(*d[1].color), (std::array<std::uint8_t, 4>{128, 128, 128, 128}));
  // Zero, negative and NaN phases must leave just the base stroke.
  for (float c : {0.0f, -1.0f, NAN}) {
    pr::EscenaGrabada e2;
    paint_wires(e2.escena(), {0, 0, 300, 300}, g, 1.6f, c);
    EXPECT_EQ(e2.dibujos().size(), 1u) << c;
  }
  pr::EscenaGrabada vacia;
  // A layer without width draws nothing, even though there is a curve to paint.
  paint_wires(vacia.escena(), {0, 0, 0, 300}, g, 1.6f, 0);
  EXPECT_TRUE(vacia.dibujos().empty());
}

}  // namespace
