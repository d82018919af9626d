// Labels cut to their box: the cutting rule with a measure of known widths, and a tree row
// whose long label must leave room for its trailing count.
#include <gtest/gtest.h>

#include <string>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_tree/recorte.hpp"
#include "pintra_widget_tree/tree.hpp"

namespace {
using namespace pintra_widget_tree;
namespace pr = pintra_widget_prueba;

// 10 px per code point, whatever the size.
float diez(std::string_view t, float) { return static_cast<float>(caracteres(t)) * 10; }

TEST(Recorte, CortaEnUnCaracterConElipsis) {
  struct Caso {
    const char* texto;
    float ancho;
    const char* esperado;
  } casos[] = {
      {"abcdef", 60, "abcdef"},            // fits exactly
      {"abcdef", 59, "abcd…"},             // 4 letters + the ellipsis = 50
      {"abcdef", 50, "abcd…"},
      {"ñandú_pingüino", 45, "ñan…"},      // code points, not bytes
      {"ab cdef", 40, "ab…"},              // the blank before the cut goes
      {"abcdef", 10, "…"},                 // no letter fits beside it
      {"abcdef", 9, ""},                   // not even the ellipsis
      {"データベース", 35, "デー…"},
      {"", 0, ""},
  };
  for (const auto& c : casos) EXPECT_EQ(recortar_con(diez, c.texto, 12, c.ancho), c.esperado) << c.texto << " en " << c.ancho;
  EXPECT_EQ(recortar_con(diez, "abcdef", 12, std::nanf("")), "abcdef");
}

TEST(Recorte, ConLaMedidaRealCabe) {
  const std::string largo = "src/jq_fuzz_compile_and_execute_everything.c";
  const std::string r = recortar(largo, 12, 120);
  ASSERT_TRUE(r.ends_with("…")) << r;
  EXPECT_LE(pintra_text::text_width(r, 12), 120.0f);
  EXPECT_TRUE(largo.starts_with(r.substr(0, r.size() - std::string("…").size())));
}

// A long label at depth 4 in a row as wide as a 264 px tree: the label is cut so that it,
// and the 54 px count beside it, stay inside the row; it may shrink below its text.
TEST(Recorte, EtiquetaLargaDejaSitioALaCuenta) {
  using Mensaje = std::string;
  using Vista = pintra_compositor::View<Mensaje>;
  TreeRow<Mensaje> f("src/jq_fuzz_compile_and_execute_everything.c", 4, false, false, false, "t", "s");
  f.icon = Vista().width(Vista::px(16)).height(Vista::px(16));
  f.trailing = Vista().width(Vista::px(40)).margin(0, 14, 0, 0).text_aligned("3", 10.5f, {}, 2);
  const Vista fila = tree_row_view_ancho<Mensaje>(std::move(f), 22, 14, true, TreePalette{}, true, 264);
  const Vista& etiqueta = fila.child_views[2];
  const std::string texto = pr::texto(etiqueta);
  ASSERT_TRUE(texto.ends_with("…")) << texto;
  const float sitio = 264 - (8 + 4 * 14) - 16 - 20 - 14 - (10 + 54);
  EXPECT_LE(pintra_text::text_width(texto, 12), sitio);
  EXPECT_EQ(etiqueta.style.min_size.width, pintra_layout::Dimension::length(0));
  EXPECT_EQ(pr::etiqueta(fila), "src/jq_fuzz_compile_and_execute_everything.c") << "the row still names it whole";
}

}  // namespace
