// Camera functions, cones and the layered layout.
#include <gtest/gtest.h>

#include <cmath>

#include "pintra_widget_nodegraph/camara.hpp"

namespace {
using namespace pintra_widget_nodegraph;

// Covers both clamps and the infinite deltas: 0.3 x e^-1 is about 0.11 and rises to 0.25, 3.9 x
// e^0.5 is about 6.43 and falls to 4.
TEST(ZoomStep, Tabla) {
  struct Caso { float z, d, esperado; } casos[] = {
      {1, 1, std::exp(-0.1f)}, {0.3f, 10, 0.25f}, {3.9f, -5, 4}, {1, 0, 1}, {1, -1, std::exp(0.1f)},
      {1, INFINITY, 0.25f}, {1, -INFINITY, 4}};
  for (const Caso& c : casos) EXPECT_FLOAT_EQ(zoom_step(c.z, c.d), c.esperado) << c.z << " " << c.d;
  EXPECT_NEAR(zoom_step(1, 1), 0.904837, 1e-6);
}

TEST(ZoomAtCenter, PuntoCentralFijo) {
  const Camara c{100, 50, 2};
  const Camara n = zoom_at_center(c, 1, 800, 600);
  EXPECT_FLOAT_EQ(n.zoom, 1);
  // graph point under the centre before and after
  EXPECT_FLOAT_EQ((400 - c.pan_x) / c.zoom, (400 - n.pan_x) / n.zoom);
  EXPECT_FLOAT_EQ((300 - c.pan_y) / c.zoom, (300 - n.pan_y) / n.zoom);
  EXPECT_FLOAT_EQ(zoom_at_center(c, 10, 800, 600).zoom, 4);
  const Camara cero = zoom_at_center(Camara{0, 0, 0}, 1, 2, 2);
  EXPECT_TRUE(std::isfinite(cero.pan_x));
  // Zoom 0 is replaced by kZoomMinimo, so the pan is huge but finite: the centre is 1 and the
  // graph point under it 1 / kZoomMinimo.
  EXPECT_FLOAT_EQ(cero.pan_x, 1 - 1 / kZoomMinimo);
}

TEST(FitToView, UnNodoYCasosVacios) {
  const NodegraphMetrics m;
  const std::vector<NodeSpec> uno = {NodeSpec{"a", {}, {}, 1, 0, 0}};
  const Camara c = fit_to_view(uno, m, 1000, 500);
  // The box is 148 x 46, so the fit is 0.9 x 1000 / 148, about 6.08, clamped to 4. The pan then
  // follows from the box centre (74, 23): 500 - 4 x 74 = 204 and 250 - 4 x 23 = 158.
  EXPECT_FLOAT_EQ(c.zoom, 4);
  EXPECT_FLOAT_EQ(c.pan_x, 204);
  EXPECT_FLOAT_EQ(c.pan_y, 158);
  EXPECT_EQ(fit_to_view({}, m, 1000, 500), (Camara{0, 0, 1}));
  EXPECT_EQ(fit_to_view(uno, m, 0, 500), (Camara{0, 0, 1}));
  EXPECT_EQ(fit_to_view(uno, m, 100, -1), (Camara{0, 0, 1}));
  const std::vector<NodeSpec> dos = {NodeSpec{"a", {}, {}, 1, 0, 0}, NodeSpec{"b", {"x", "y"}, {}, 2, 1852, NAN}};
  const Camara d = fit_to_view(dos, m, 1000, 500);  // box 2000 x 46: NaN y ignored by min/max
  EXPECT_FLOAT_EQ(d.zoom, 0.45f);
  EXPECT_FLOAT_EQ(d.pan_x, 500 - 0.45f * 1000);
}

TEST(Conos, AscendenteYDescendente) {
  // 2, 3 and 5 form a cycle that 1 and 4 feed from outside, so the walk has to end on its own and
  // each cone must leave out the other feeder where it is not reachable.
  const std::vector<Edge> e = {{1, 2}, {2, 3}, {4, 3}, {3, 5}, {5, 2}};
  EXPECT_EQ(cono_ascendente(e, 3), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(cono_descendente(e, 4), (std::vector<std::uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(cono_descendente(e, 1), (std::vector<std::uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(cono_ascendente(e, 4), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(cono_ascendente(e, 77), (std::vector<std::uint32_t>{77}));
}

TEST(LayoutPorRango, DiamanteHorizontal) {
  const NodegraphMetrics m;
  const std::vector<std::uint32_t> ids = {10, 11, 12, 13};
  // The edge to 99 has no end among the ids and must not affect the ranks.
  const std::vector<Edge> e = {{10, 11}, {10, 12}, {11, 13}, {12, 13}, {13, 99}};
  const RangoParams p{0, 40, 20, false};
  const float s_in = 22 + 18 + 6 + 20, s_entre = 148 + 40;
  auto l = layout_por_rango(ids, e, m, p);
  // The layers hold 1, 2 and 1 nodes, so 10 and 13 are shifted by half a step of 66 to sit midway
  // between 11 and 12.
  EXPECT_EQ(l, (std::vector<Colocacion>{{10, 0, s_in * 0.5f}, {11, s_entre, 0}, {12, s_entre, s_in},
                                        {13, 2 * s_entre, s_in * 0.5f}}));
}

TEST(LayoutPorRango, VerticalCiclosYRepetidos) {
  const NodegraphMetrics m;
  const RangoParams p{5, 10, 4, true};
  const float s_in = 148 + 10, s_entre = 46 + 4;
  const std::vector<std::uint32_t> ciclo = {1, 2};
  const std::vector<Edge> e = {{1, 2}, {2, 1}};
  // Neither node ever loses its incoming edge, so both stay at rank 0 and share one layer, side by
  // side.
  EXPECT_EQ(layout_por_rango(ciclo, e, m, p), (std::vector<Colocacion>{{1, 5, 5}, {2, 5 + s_in, 5}}));
  // id 1 twice: edges refer to its later position; the earlier one stays a source in layer 0.
  const std::vector<std::uint32_t> rep = {1, 2, 1};
  const std::vector<Edge> e2 = {{2, 1}};
  // Layer 0 holds the first two positions; the last one is alone in layer 1 and centred at 5 + 158
  // / 2 = 84.
  EXPECT_EQ(layout_por_rango(rep, e2, m, p),
            (std::vector<Colocacion>{{1, 5, 5}, {2, 5 + s_in, 5}, {1, 5 + s_in * 0.5f, 5 + s_entre}}));
  EXPECT_TRUE(layout_por_rango({}, e, m, p).empty());
}

}  // namespace
