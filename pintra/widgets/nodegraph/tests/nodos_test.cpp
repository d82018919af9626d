// Node heights, node and pin views, the connection protocol and the canvas assembly.
#include <gtest/gtest.h>

#include <string>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_nodegraph/nodegraph.hpp"
#include "pintra_widget_prueba/inspector.hpp"

namespace {
using namespace pintra_widget_nodegraph;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;
using D = pintra_layout::Dimension;

// The name is built from the id, so nodes given the same id also share a name. Positions are in
// graph units, before zoom and pan.
NodeSpec nodo_ng(std::uint32_t id, float x, float y, std::vector<std::string> in = {}, std::vector<std::string> out = {}) {
  return NodeSpec{"n" + std::to_string(id), std::move(in), std::move(out), id, x, y};
}

// Records every connect call and answers with a text naming it.
struct Conexiones {
  std::vector<std::string> llamadas;
  // The callback captures this, so the recorder must stay alive and in place for as long as a view
  // may run it. Both tests that use it declare it before their views.
  OnConnect<Msg> cb() {
    return std::make_shared<const std::function<std::optional<Msg>(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t)>>(
        [this](std::uint32_t a, std::uint16_t pa, std::uint32_t b, std::uint16_t pb) -> std::optional<Msg> {
          std::string s = std::to_string(a) + ":" + std::to_string(pa) + "->" + std::to_string(b) + ":" + std::to_string(pb);
          llamadas.push_back(s);
          return s;
        });
  }
};

TEST(NodegraphMetrics, AlturaDeNodo) {
  const NodegraphMetrics m;
  // Height is (22 + 18 per row) x zoom + 6, where the row count is the larger of inputs and
  // outputs and at least one. The 6 does not scale: no pins at zoom 0.5 give 40 x 0.5 + 6 = 26,
  // and 1 input with 4 outputs at zoom 2 gives 94 x 2 + 6 = 194.
  struct Caso { std::size_t i, o; float z, alto; } casos[] = {
      {0, 0, 1, 46}, {1, 0, 1, 46}, {0, 0, 0.5f, 26}, {3, 1, 1, 22 + 54 + 6}, {1, 4, 2, (22 + 72) * 2 + 6}};
  for (const Caso& c : casos) EXPECT_FLOAT_EQ(m.escaladas(c.z).node_height(c.i, c.o), c.alto) << c.i << "," << c.o;
}

TEST(NodegraphPalette, ValoresPorDefecto) {
  const NodegraphPalette p;
  EXPECT_EQ(pr::bytes(p.background), (std::array<std::uint8_t, 4>{14, 16, 22, 255}));
  EXPECT_EQ(pr::bytes(p.drop_hover), (std::array<std::uint8_t, 4>{58, 78, 128, 255}));
  EXPECT_EQ(pr::bytes(p.spare), (std::array<std::uint8_t, 4>{46, 54, 70, 255}));
  EXPECT_EQ(p.title.r, 214 * (1.0f / 255.0f));
}

TEST(PinView, SalidaLlevaElPayloadYEntradaConecta) {
  Conexiones con;
  const NodegraphMetrics m;
  const NodegraphPalette p;
  V salida = pin_view<Msg>(7, 2, 1, "out", p, m, con.cb());
  ASSERT_EQ(salida.child_views.size(), 2u);
  const V& punto_out = salida.child_views[1];
  ASSERT_TRUE(punto_out.rare);
  // The payload holds the node id in the bits from 32 up and the pin index below them, so 7 and 2
  // give 30064771074. That is all the drop handler gets to identify the source.
  EXPECT_EQ(*punto_out.rare->drag_payload, 7ull * (1ull << 32) + 2);
  EXPECT_EQ(pin_payload(7, 2), (7ull << 32) + 2);
  // Dragging a pin yields no message of its own, neither in phase 0 nor in phase 1; the connection
  // is reported by the drop on the input.
  EXPECT_FALSE((*punto_out.rare->draggable)(0, 5, 5));
  EXPECT_FALSE((*punto_out.rare->draggable)(1, 0, 0));
  EXPECT_FALSE(punto_out.rare->on_drop);  // outputs accept nothing
  // Half of the 10 px dot hangs over the right edge; left stays auto so that the right inset
  // decides the position.
  EXPECT_EQ(punto_out.style.inset.right, D::length(-5));
  EXPECT_TRUE(punto_out.style.inset.left.is_auto());
  EXPECT_EQ(salida.child_views[0].text_spec->align, 2);

  V entrada = pin_view<Msg>(9, 0, 0, "in", p, m, con.cb());
  const V& punto_in = entrada.child_views[1];
  ASSERT_TRUE(punto_in.rare && punto_in.rare->on_drop);
  EXPECT_FALSE(punto_in.rare->draggable);
  // The payload supplies the source 7:2 and the input view adds its own 9:0, so the callback
  // receives source first and target second.
  EXPECT_EQ(*(*punto_in.rare->on_drop)(*punto_out.rare->drag_payload), "7:2->9:0");
  EXPECT_EQ(con.llamadas, (std::vector<std::string>{"7:2->9:0"}));
  EXPECT_EQ(pr::bytes(*punto_in.rare->drop_hover_fill), pr::bytes(p.drop_hover));
  EXPECT_EQ(punto_in.style.inset.left, D::length(-5));
  EXPECT_EQ(punto_in.style.inset.top, D::length((18 - 10) * 0.5f));
  EXPECT_EQ(entrada.child_views[0].text_spec->align, 0);
  EXPECT_EQ(entrada.child_views[0].style.inset.left, D::length(14));
}

TEST(PinView, FilaColocadaPorIndice) {
  // pin_view takes metrics that are already scaled: at zoom 2 the 18 px row becomes 36, row 3
  // starts at 108 and the dot radius goes from 5 to 10.
  const NodegraphMetrics m = NodegraphMetrics{}.escaladas(2);
  V fila = pin_view<Msg>(1, 3, 0, "x", NodegraphPalette{}, m, nullptr);
  EXPECT_EQ(fila.style.inset.top, D::length(36 * 3));
  EXPECT_EQ(fila.style.size.height, D::length(36));
  EXPECT_EQ(fila.child_views[1].radius, 10);
  EXPECT_FALSE((*fila.child_views[1].rare->on_drop)(5));  // no callback: nothing
}

NodegraphSpec<Msg> grafo_base() {
  NodegraphSpec<Msg> s;
  // The third node repeats id 1 and the second edge points at id 42, which no node has, so one
  // graph covers both duplicate ids and unresolved edges.
  s.nodes = {nodo_ng(1, 0, 0, {"a", "b"}, {"o"}), nodo_ng(2, 300, 50), nodo_ng(1, 600, 0)};
  s.edges = {{1, 2}, {2, 42}};
  s.pan_x = 10, s.pan_y = 20, s.zoom = 0.5f;
  return s;
}

TEST(Nodegraph, LienzoCapaYNodos) {
  NodegraphSpec<Msg> s = grafo_base();
  s.background_msg = "fondo";
  s.is_selected = [](std::uint32_t id) { return id == 2; };
  s.on_node_click = [](std::uint32_t id) -> std::optional<Msg> { return "click " + std::to_string(id); };
  s.on_node_right_click = [](std::uint32_t id) -> std::optional<Msg> {
    if (id == 1) return "menu";
    return std::nullopt;
  };
  s.node_colors = [](std::uint32_t id) -> std::optional<NodeColors> {
    if (id != 1) return std::nullopt;
    // The empty middle entry leaves the header with the palette colour, while the box fill and the
    // title take the colours given here.
    return NodeColors{rgba(1, 2, 3), std::nullopt, rgba(4, 5, 6)};
  };
  V v = nodegraph_view_spec<Msg>(std::move(s));
  EXPECT_TRUE(v.clip);
  EXPECT_EQ(pr::bytes(*v.fill), (std::array<std::uint8_t, 4>{14, 16, 22, 255}));
  // The curve layer comes first and the nodes follow in list order, so node i of the spec is child
  // i + 1.
  ASSERT_EQ(v.child_views.size(), 4u);
  const V& capa = v.child_views[0];
  EXPECT_TRUE(capa.painter);  // one edge resolves; the one to id 42 is left out
  EXPECT_EQ(*capa.click_msg, "fondo");
  EXPECT_FALSE(v.rare);  // no pan, no zoom callbacks

  const V& n1 = v.child_views[1];
  // Screen position is graph position x zoom + pan, here 0 x 0.5 + 10 = 10 and 0 x 0.5 + 20 = 20.
  // The width scales too: 148 x 0.5 = 74.
  EXPECT_EQ(n1.style.inset.left, D::length(10));
  EXPECT_EQ(n1.style.inset.top, D::length(20));
  EXPECT_EQ(n1.style.size.width, D::length(74));
  EXPECT_EQ(n1.style.size.height, D::length((22 + 36) * 0.5f + 6));
  EXPECT_EQ(n1.radius, 2.0);
  EXPECT_EQ(pr::rol(n1), 16);
  EXPECT_EQ(pr::etiqueta(n1), "n1");
  EXPECT_EQ(pr::bytes(*n1.fill), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(*n1.click_msg, "click 1");
  const V& barra1 = n1.child_views[0];
  EXPECT_EQ(pr::bytes(*barra1.fill), pr::bytes(NodegraphPalette{}.header_fill));
  EXPECT_EQ(pr::bytes(barra1.child_views[0].text_spec->color), (std::array<std::uint8_t, 4>{4, 5, 6, 255}));
  EXPECT_FLOAT_EQ(barra1.child_views[0].text_spec->size, 5.5f);
  // The title keeps to one line of its bar, cut with an ellipsis at the bar's width.
  EXPECT_EQ(barra1.child_views[0].text_spec->max_lines, std::optional<std::uint32_t>(1));
  EXPECT_TRUE(barra1.child_views[0].text_spec->ellipsis);
  EXPECT_EQ(barra1.child_views[0].style.size.width, D::percent(1.0f));
  EXPECT_EQ(*barra1.rare->on_right_click, "menu");
  EXPECT_EQ(barra1.style.padding.left.value, 8);
  EXPECT_EQ(n1.child_views[1].child_views.size(), 3u);  // two inputs and one output
  EXPECT_EQ(n1.child_views[1].style.inset.top, D::length(11));

  const V& n2 = v.child_views[2];
  EXPECT_TRUE(n2.rare && n2.rare->border);
  EXPECT_EQ(n2.rare->border->width, 2.0);
  EXPECT_EQ(n2.semantics->checked, 1);
  // The hook returned nullopt for id 2, so its title bar carries no right-click message.
  EXPECT_FALSE(n2.child_views[0].rare->on_right_click);
  // A box whose title is a cut form of its name says the whole of it to assistive technology.
  NodegraphSpec<Msg> cortado = grafo_base();
  cortado.nodes[0].title = "src/anal\u2026  \u00B7  2";
  cortado.nodes[0].label = "src/analizador.rs  \u00B7  2";
  const V vc = nodegraph_view_spec<Msg>(std::move(cortado));
  EXPECT_EQ(vc.child_views[1].child_views[0].child_views[0].text_spec->content, "src/anal\u2026  \u00B7  2");
  EXPECT_EQ(pr::etiqueta(vc.child_views[1]), "src/analizador.rs  \u00B7  2");
  // The duplicate id 1 is drawn with the colours and messages of id 1.
  EXPECT_EQ(pr::bytes(*v.child_views[3].fill), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(*v.child_views[3].click_msg, "click 1");
}

TEST(Nodegraph, SinCurvasNoHayPintor) {
  NodegraphSpec<Msg> s;
  s.nodes = {nodo_ng(1, 0, 0)};
  // No node has id 9, so the only edge drops out. The layer stays as child 0 but gets no painter
  // and, without background_msg, no click message.
  s.edges = {{1, 9}};
  V v = nodegraph_view_spec<Msg>(std::move(s));
  EXPECT_FALSE(v.child_views[0].painter);
  EXPECT_FALSE(v.child_views[0].click_msg);
}

TEST(Nodegraph, MoverEnUnidadesDelGrafoYZoomCero) {
  std::vector<std::tuple<std::uint32_t, bool, float, float>> movidas;
  // Zoom 0 and below are replaced by kZoomMinimo for sizes and for dividing drag distances. The
  // position still uses the zoom as given: the last case expects 100 x -1 + 3 = -97.
  struct Caso { float zoom, z; } casos[] = {{2, 2}, {0, kZoomMinimo}, {-1, kZoomMinimo}};
  for (const Caso& c : casos) {
    movidas.clear();
    NodegraphSpec<Msg> s;
    s.nodes = {nodo_ng(5, 100, 100)};
    s.pan_x = 3, s.pan_y = 4, s.zoom = c.zoom;
    s.on_node_move = std::make_shared<const std::function<std::optional<Msg>(std::uint32_t, bool, float, float)>>(
        [&](std::uint32_t id, bool fin, float dx, float dy) -> std::optional<Msg> {
          movidas.emplace_back(id, fin, dx, dy);
          return std::nullopt;
        });
    V v = nodegraph_view_spec<Msg>(std::move(s));
    const V& n = v.child_views[1];
    EXPECT_EQ(n.style.inset.left, D::length(100 * c.zoom + 3));
    const V& barra = n.child_views[0];
    (*barra.rare->draggable)(0, 4, -8);
    (*barra.rare->draggable)(1, 0, 0);
    ASSERT_EQ(movidas.size(), 2u);
    // Drag distances are divided by the clamped zoom to get graph units: at zoom 2, (4, -8)
    // becomes (2, -4). Phase 1 arrives as a true end flag.
    EXPECT_EQ(movidas[0], std::make_tuple(5u, false, 4 / c.z, -8 / c.z));
    EXPECT_EQ(movidas[1], std::make_tuple(5u, true, 0.0f, 0.0f));
    EXPECT_EQ(n.style.size.width, D::length(148 * c.z));
  }
}

TEST(Nodegraph, PanYZoomDelLienzo) {
  std::vector<std::string> log;
  NodegraphSpec<Msg> s;
  s.on_pan = std::make_shared<const std::function<std::optional<Msg>(bool, float, float)>>(
      [&](bool fin, float dx, float dy) -> std::optional<Msg> {
        log.push_back("pan " + std::to_string(fin) + " " + std::to_string(int(dx)) + " " + std::to_string(int(dy)));
        return "p";
      });
  s.on_zoom = std::make_shared<const std::function<std::optional<Msg>(float)>>([&](float d) -> std::optional<Msg> {
    log.push_back("zoom " + std::to_string(int(d)));
    return "z";
  });
  V v = nodegraph_view_spec<Msg>(std::move(s));
  ASSERT_TRUE(v.rare);
  EXPECT_EQ(*(*v.rare->draggable)(0, 3, 4), "p");
  (*v.rare->draggable)(1, 0, 0);
  // Just the second scroll value reaches on_zoom, so a purely horizontal scroll of (7, 0) still
  // calls it, with 0.
  EXPECT_EQ(*(*v.rare->on_scroll)(7, 0), "z");
  (*v.rare->on_scroll)(0, -2);
  EXPECT_EQ(log, (std::vector<std::string>{"pan 0 3 4", "pan 1 0 0", "zoom 0", "zoom -2"}));
  EXPECT_EQ(v.child_views.size(), 1u);  // the curve layer alone
}

TEST(Nodegraph, ConectarDeNodoANodo) {
  Conexiones con;
  NodegraphSpec<Msg> s;
  s.nodes = {nodo_ng(7, 0, 0, {}, {"a", "b", "c"}), nodo_ng(9, 300, 0, {"x"})};
  s.on_connect = con.cb();
  V v = nodegraph_view_spec<Msg>(std::move(s));
  // The path to a dot is node, pin area, row, then child 1 of the row, since child 0 is the label.
  // Node 7 has no inputs, so row 2 is its third output.
  const V& fuente = v.child_views[1].child_views[1].child_views[2].child_views[1];
  const V& destino = v.child_views[2].child_views[1].child_views[0].child_views[1];
  EXPECT_EQ(*(*destino.rare->on_drop)(*fuente.rare->drag_payload), "7:2->9:0");
  EXPECT_EQ(con.llamadas.size(), 1u);
}

}  // namespace
