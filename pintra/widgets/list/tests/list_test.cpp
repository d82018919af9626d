// List rows, fills, title and footer, and the scroll body.
#include <gtest/gtest.h>

#include <string>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_list/list.hpp"
#include "pintra_widget_prueba/inspector.hpp"

namespace {
using namespace pintra_widget_list;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;
using D = pintra_layout::Dimension;

// Every entry has a different red value, so a byte comparison tells exactly which palette field
// was used.
ListPalette paleta_l() {
  return ListPalette{{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}, {0.4f, 0, 0, 1},
                     {0.5f, 0, 0, 1}, {0.6f, 0, 0, 1}, {0.7f, 0, 0, 1}};
}

// Row 1 is the selected one, so a list needs at least two rows to have a selection. Each message
// carries its row's index.
ListSpec<Msg> lista_l(std::size_t n) {
  ListSpec<Msg> s;
  s.palette = paleta_l();
  for (std::size_t i = 0; i < n; ++i) s.rows.push_back({"fila " + std::to_string(i), "click " + std::to_string(i), i == 1});
  return s;
}

// An unselected row must report `checked` as 0, and a selected one must lose its hover fill so
// that pointing at it doesn't hide the selection colour.
TEST(ListRowView, SeleccionadaSinHover) {
  const ListPalette p = paleta_l();
  V normal = row_view<Msg>({"a", "m", false}, 24, p);
  EXPECT_EQ(pr::bytes(*normal.fill), pr::bytes(p.background));
  EXPECT_EQ(pr::bytes(*normal.hover_fill), pr::bytes(p.hover));
  EXPECT_EQ(normal.semantics->checked, 0);
  EXPECT_EQ(pr::rol(normal), 16);
  EXPECT_EQ(*normal.click_msg, "m");
  EXPECT_EQ(normal.style.size.height, D::length(24));
  EXPECT_EQ(normal.text_spec->size, 12);
  EXPECT_EQ(normal.text_spec->align, 0);
  EXPECT_TRUE(normal.text_spec->ellipsis);
  EXPECT_EQ(pr::bytes(normal.text_spec->color), pr::bytes(p.text));
  V sel = row_view<Msg>({"b", "n", true}, 24, p);
  EXPECT_EQ(pr::bytes(*sel.fill), pr::bytes(p.selected));
  EXPECT_FALSE(sel.hover_fill);
  EXPECT_EQ(sel.semantics->checked, 1);
}

// Without a binding the rows are direct children of the list. Title and footer each add one child:
// three rows become five children, with the rows at 1 to 3.
TEST(ListView, HijosSegunTituloYPie) {
  V sin = list_view_ext<Msg>(lista_l(3));
  EXPECT_EQ(sin.child_views.size(), 3u);
  EXPECT_EQ(pr::rol(sin), 15);
  EXPECT_TRUE(sin.clip);
  EXPECT_EQ(sin.style.padding.top.value, 6);
  EXPECT_EQ(sin.style.padding.bottom.value, 6);
  ListSpec<Msg> s = lista_l(3);
  s.title = "Titulo";
  s.footer = "Pie";
  V con = list_view_ext<Msg>(std::move(s));
  ASSERT_EQ(con.child_views.size(), 5u);
  EXPECT_EQ(pr::texto(con.child_views[0]), "Titulo");
  EXPECT_EQ(con.child_views[0].style.size.height, D::length(20));
  EXPECT_EQ(pr::bytes(con.child_views[0].text_spec->color), pr::bytes(paleta_l().muted));
  EXPECT_EQ(pr::texto(con.child_views[4]), "Pie");
  EXPECT_EQ(con.child_views[4].style.size.height, D::length(16));
  // The title shifts the rows by one, so child 2 is row 1.
  EXPECT_EQ(*con.child_views[2].click_msg, "click 1");
}

// With a binding, all ten rows sit inside one scroll body, so the list has just that body and the
// footer as children.
TEST(ListView, ConBindingUnSoloCuerpoQueMide) {
  auto ts = pintra_text::Typesetter::embedded_only();
  std::vector<float> deltas;
  pintra_widget_scroll::ScrollBinding<Msg> b;
  b.on_scroll = std::make_shared<const std::function<Msg(float)>>([&](float d) {
    deltas.push_back(d);
    return std::string("scroll");
  });
  b.viewport = 100;
  b.offset = 10;
  // The list takes this by value, yet the height is read back here after painting, so copies must
  // share the measured value.
  const pintra_widget_scroll::AltoVisible alto;
  ListSpec<Msg> s = lista_l(10);
  s.footer = "pie";
  V v = list_view_ext<Msg>(std::move(s), b, alto);
  ASSERT_EQ(v.child_views.size(), 2u);
  const V& cuerpo = v.child_views[0];
  ASSERT_TRUE(cuerpo.painter);
  // The height is only measured on painting. 180 differs from the binding's viewport of 100, so
  // the check below can't pass on the old value.
  pr::pintar(cuerpo, ts, {0, 0, 200, 180});
  EXPECT_EQ(alto.px(), 180);
  const auto columnas = pr::buscar<Msg>(cuerpo, [](const V& x) { return x.child_views.size() == 10; });
  ASSERT_EQ(columnas.size(), 1u);
  // Ten rows of 24 give the column its full height of 240, more than the 180 visible.
  EXPECT_EQ(columnas[0]->style.size.height, D::length(240));
  EXPECT_EQ(pr::por_rol<Msg>(cuerpo, 16).size(), 10u);
  const auto barras = pr::por_rol<Msg>(cuerpo, 9);  // the scroll bar's track
  ASSERT_EQ(barras.size(), 1u);
  EXPECT_EQ(pr::bytes(*barras[0]->fill), pr::bytes(paleta_l().background));
}

}  // namespace
