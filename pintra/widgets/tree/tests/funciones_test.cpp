// Row widths, stack quotas, pinned-row placement, cursor steps, selection toggling, colour
// mixing and the row painter's recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pintra_raster/scene.hpp"
#include "pintra_widget_prueba/escena_grabada.hpp"
#include "pintra_widget_tree/funciones.hpp"

namespace {
using namespace pintra_widget_tree;
namespace pr = pintra_widget_prueba;
using F = Fijada;
}  // namespace

namespace pintra_widget_tree {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of Fijada and not in the anonymous one.
void PrintTo(const Fijada& f, std::ostream* o) {
  // Indexed by the numeric value of donde, so the names must follow the order of the enumerators.
  const char* n[] = {"No", "Arriba", "Abajo"};
  *o << n[int(f.donde)] << "(" << f.slot << ")";
}
}  // namespace pintra_widget_tree

namespace {

TEST(AnchoDeFila, CuentaCaracteresNoBytes) {
  EXPECT_EQ(caracteres("a\xC3\xB1o"), 3u);   // "año": 4 bytes
  EXPECT_EQ(caracteres("\xF0\x9F\x98\x80"), 1u);
  // Four code points give 29.76, two levels of 14 add 28, and a row with icons adds 58. Counting
  // the five bytes would give 123.2.
  EXPECT_FLOAT_EQ(ancho_de_fila("ca\xC3\xB1o", 2, 14, true), 4 * 7.44f + 28 + 58);  // 115.76
  EXPECT_NEAR(ancho_de_fila("ca\xC3\xB1o", 2, 14, true), 115.76f, 1e-4);
  EXPECT_FLOAT_EQ(ancho_de_fila("", 0, 14, false), 38);
}

TEST(CupoDePila, Tabla) {
  // A 50 px viewport holds 2.27 rows, a third of which rounds down to 0 and is raised to 1. Zero
  // or negative row heights and a NaN or negative viewport also end at 1.
  struct Caso { float v, r; std::size_t esperado; } casos[] = {
      {600, 22, 9}, {50, 22, 1}, {600, 0, 1}, {600, -3, 1}, {-600, 22, 1}, {NAN, 22, 1}, {66, 22, 1}, {132, 22, 2}};
  for (const Caso& c : casos) EXPECT_EQ(cupo_de_pila(c.v, c.r), c.esperado) << c.v << " " << c.r;
}

TEST(RepartoFijadas, Tabla) {
  using P = std::vector<std::pair<float, bool>>;
  // The fields o, v, r and c are the scroll offset, viewport height, row height and capacity, in
  // the order the function takes them. The capacity of 0 in "cupo uno" is raised to 1, so the
  // first row is still pinned.
  struct Caso {
    const char* nombre;
    P pares;
    float o, v, r;
    std::size_t c;
    std::vector<F> esperado;
  } casos[] = {
      {"alto de fila 0", {{0, true}, {500, true}}, 30, 200, 0, 3, {F::No(), F::No()}},
      {"arriba al pasar", {{0, false}, {22, false}, {300, false}}, 30, 200, 22, 3, {F::Arriba(0), F::Arriba(1), F::Abajo(0)}},
      {"ni arriba ni abajo", {{0, false}, {22, false}, {100, false}}, 0, 200, 22, 3, {F::No(), F::No(), F::No()}},
      {"cupo uno", {{0, false}, {22, false}}, 30, 200, 22, 0, {F::Arriba(0), F::No()}},
      {"abajo desde el final", {{100, false}, {300, false}, {400, false}}, 0, 250, 22, 3, {F::No(), F::Abajo(1), F::Abajo(0)}},
      {"abajo se para en el primero que cabe", {{100, false}, {200, false}, {400, false}}, 0, 250, 22, 3, {F::No(), F::No(), F::Abajo(0)}},
      {"forzada en la mitad baja", {{180, true}}, 0, 250, 22, 3, {F::Abajo(0)}},
      {"forzada en la mitad alta", {{40, true}}, 0, 250, 22, 3, {F::Arriba(0)}},
      {"forzada sin sitio arriba", {{0, false}, {40, true}}, 10, 250, 22, 1, {F::Arriba(0), F::No()}},
      {"forzada tras las de arriba", {{0, false}, {60, true}, {70, false}}, 10, 250, 22, 3, {F::Arriba(0), F::Arriba(1), F::No()}},
      {"sin pares", {}, 0, 100, 22, 3, {}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(reparto_fijadas(c.pares, c.o, c.v, c.r, c.c), c.esperado) << c.nombre;
  }
}

TEST(StepVisible, Tabla) {
  // A cursor past the end is pulled back: 10 - 1 = 9 in a tree of 5 gives 4. With kSinCursor - 1
  // and a step of 1, the sum equals the sentinel, yet it must count as a position beyond the end
  // and not as a missing cursor.
  struct Caso { std::size_t n, cursor; std::int32_t step; std::size_t esperado; } casos[] = {
      {5, kSinCursor, -1, 4}, {5, kSinCursor, 0, 0}, {5, kSinCursor, 3, 0}, {5, 3, 7, 4}, {5, 1, -4, 0},
      {0, 2, 1, 0}, {0, kSinCursor, -1, 0}, {5, 2, 1, 3}, {5, 10, -1, 4},
      {5, kSinCursor - 1, 1, 4}, {3, 1, std::numeric_limits<std::int32_t>::min(), 0}};
  for (const Caso& c : casos) EXPECT_EQ(step_visible(c.n, c.cursor, c.step), c.esperado) << c.n << " " << c.cursor << " " << c.step;
}

TEST(ToggleSelection, QuitaLaPrimeraOAnade) {
  // The repeated 4 shows that one call removes a single occurrence, and that the ids left keep
  // their order.
  std::vector<std::uint64_t> s = {4, 7, 4, 9};
  toggle_selection(s, 4);
  EXPECT_EQ(s, (std::vector<std::uint64_t>{7, 4, 9}));
  toggle_selection(s, 1);
  EXPECT_EQ(s, (std::vector<std::uint64_t>{7, 4, 9, 1}));
  toggle_selection(s, 9);
  EXPECT_EQ(s, (std::vector<std::uint64_t>{7, 4, 1}));
}

TEST(Mezclar, AcotaT) {
  const Color a{0, 0.2f, 1, 1}, b{1, 0.4f, 0, 0};
  EXPECT_EQ(mezclar(a, b, 0.5f), (Color{0.5f, 0.3f, 0.5f, 0.5f}));
  EXPECT_EQ(mezclar(a, b, -2), a);
  EXPECT_EQ(mezclar(a, b, 7), b);
  // A NaN factor has to count as 0, or it would spread to all four channels.
  EXPECT_EQ(mezclar(a, b, NAN), a);
  EXPECT_EQ(paleta_scroll_line_px(), 48);
}

TEST(PintarFila, GuiasYBarra) {
  const TreePalette p;
  pr::EscenaGrabada e;
  pintar_fila(e.escena(), {10, 20, 300, 22}, 2, 14, true, 0.5f, p);
  auto d = e.dibujos();
  ASSERT_EQ(d.size(), 3u);
  // Each guide sits 7 px inside its indent step, after the 8 px left padding: x is 25 for the
  // first level and 39 for the second.
  const double xs[] = {10 + 8 + 7, 10 + 8 + 14 + 7};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d[i].tipo, pr::Dibujo::Tipo::Trazo);
    EXPECT_DOUBLE_EQ(d[i].ancho, 1.0);
    EXPECT_EQ(d[i].caja(), (std::array<double, 4>{xs[i], 20, xs[i], 42}));
    EXPECT_EQ(pr::bytes(*d[i].color), (std::array<std::uint8_t, 4>{46, 54, 70, 255}));
  }
  // b = 10 + 8 + 28 + 16 = 62; room = 300 - 52 - 8 = 240; length 120
  EXPECT_DOUBLE_EQ(d[2].ancho, 1.5);
  EXPECT_EQ(d[2].caja(), (std::array<double, 4>{62, 40.5, 182, 40.5}));
  const Color m = mezclar(p.guide, p.bar, 0.5f);
  // The expected alpha is the factor 0.61 alone, which matches because the mixed colour is opaque.
  EXPECT_EQ(pr::bytes(*d[2].color), pr::bytes(pintra_raster::Color{m.r, m.g, m.b, 0.5f * 0.78f + 0.22f}));
  EXPECT_EQ(d[2].tapa_inicio, pintra_raster::Cap::Round);
}

TEST(PintarFila, BarraMinimaYSinBarra) {
  const TreePalette p;
  pr::EscenaGrabada e;
  pintar_fila(e.escena(), {0, 0, 132, 22}, 0, 14, false, 0.001f, p);  // room = 132 - 24 - 8 = 100
  auto d = e.dibujos();
  ASSERT_EQ(d.size(), 1u);
  // A share of 0.001 over 100 px would be 0.1 px long, so the 2 px minimum applies.
  EXPECT_NEAR(d[0].caja()[2] - d[0].caja()[0], 2, 1e-5);
  // Infinity is rejected like NaN and is not clamped to a full bar. The predicate and the painter
  // are checked on the same values because they must agree on which shares count.
  for (float s : {0.0f, -1.0f, INFINITY, NAN}) {
    EXPECT_FALSE(fila_con_pintor(true, 0, s)) << s;
    pr::EscenaGrabada v;
    pintar_fila(v.escena(), {0, 0, 132, 22}, 0, 14, false, s, p);
    EXPECT_TRUE(v.dibujos().empty()) << s;
  }
  EXPECT_FALSE(fila_con_pintor(true, 0, std::nullopt));
  EXPECT_TRUE(fila_con_pintor(true, 1, std::nullopt));
  EXPECT_FALSE(fila_con_pintor(false, 3, std::nullopt));
  EXPECT_TRUE(fila_con_pintor(false, 0, 0.2f));
  pr::EscenaGrabada estrecha;  // room 1: no bar
  // Here fila_con_pintor would still ask for a painter, as it knows nothing of the row's width;
  // the painter itself gives up when the room is 1 px or less.
  pintar_fila(estrecha.escena(), {0, 0, 33, 22}, 0, 14, false, 1, p);
  EXPECT_TRUE(estrecha.dibujos().empty());
}

}  // namespace
