/*
 * Checks the wording shown to the user and the helpers that shape it: counts, page notes, footer,
 * name isolation, text fitting and the dark theme. Some tests feed hand-made projections to the
 * text functions, others build a model from events and read the texts derived from it. Expected
 * strings are compared in full, so changes in punctuation or plural show up here.
 */
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "ovido_app_pintra/niveles.hpp"
#include "ovido_app_pintra/tema.hpp"
#include "ovido_app_pintra/textos.hpp"

namespace {
using namespace ovido_app_pintra;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;
using ovido_core::proyeccion::Fila;
using ovido_core::proyeccion::Proyeccion;

// The rows are identical fillers and the totals are taken as given, with no check that they agree.
// That lets a test describe one page of a longer list, such as 30 rows out of 45.
Proyeccion proyeccion_de(std::size_t filas, std::uint64_t primera, std::uint64_t total, std::uint64_t resto,
                         std::uint64_t peso_resto) {
  Proyeccion p;
  for (std::size_t i = 0; i < filas; ++i) p.filas.push_back(Fila{"k", "n", {}, 1, true});
  p.primera = primera;
  p.total = total;
  p.resto = resto;
  p.peso_resto = peso_resto;
  return p;
}

TEST(Textos, Medida) {
  struct Caso { std::uint8_t lente, nivel; std::uint64_t n; bool sin; const char* esperado; };
  // With lens 0 the noun depends on the level, and level 4 has none, which leaves "3 " with its
  // trailing space. Lens 1 counts batches at the levels tried here. Zero takes the plural, and the
  // last flag replaces the number altogether.
  for (const Caso& c : {Caso{0, 2, 1, false, "1 archivo"}, Caso{0, 2, 0, false, "0 archivos"},
                        Caso{0, 3, 1, false, "1 símbolo"}, Caso{0, 3, 7, false, "7 símbolos"},
                        Caso{0, 4, 3, false, "3 "}, Caso{0, 0, 12, false, "12 crates"}, Caso{0, 1, 1, false, "1 crate"},
                        Caso{1, 0, 1, false, "1 tanda"}, Caso{1, 3, 2, false, "2 tandas"},
                        Caso{2, 0, 0, false, "0 sin dato"}, Caso{1, 0, 5, true, "sin dato"}}) {
    EXPECT_EQ(textos::medida(c.lente, c.nivel, c.n, c.sin), c.esperado);
  }
}

// A name that holds right-to-left letters or bidirectional controls is isolated from the
// words it is joined with; any other name is left byte for byte.
TEST(Textos, AislarNombres) {
  // In Unicode terms these are the first strong isolate, the pop directional isolate that closes
  // it, the right-to-left override and the right-to-left isolate.
  const std::string fsi = "\u2068", pdi = "\u2069", rlo = "\u202e", rli = "\u2067";
  struct Caso { std::string nombre, esperado; };
  // Non-Latin letters alone do not trigger isolation, as the Japanese name shows, and bytes that
  // are not valid UTF-8 pass through unchanged.
  const std::vector<Caso> casos{
      {"main.rs", "main.rs"},
      {"(raíz)", "(raíz)"},
      {"", ""},
      {"日本.ts", "日本.ts"},
      {"\xff\xfe.rs", "\xff\xfe.rs"},
      {"שלום.rs", fsi + "שלום.rs" + pdi},
      {"مرحبا", fsi + "مرحبا" + pdi},
      {rlo + "evil.js", fsi + rlo + "evil.js" + pdi},
      // A closer of the name's own that matches nothing would end the isolate early.
      {"a" + pdi + rlo + "b", fsi + "a" + rlo + "b" + pdi},
      // An isolate the name opens is closed inside ours.
      {rli + "x", fsi + rli + "x" + pdi + pdi},
      {rli + "x" + pdi + "y", fsi + rli + "x" + pdi + "y" + pdi},
  };
  for (const auto& c : casos) EXPECT_EQ(textos::aislar(c.nombre), c.esperado) << c.nombre;
}

TEST(Textos, Confesiones) {
  // The first row is stored from zero and shown from one: first 0 with 30 rows reads "1–30". The
  // arrow to the next page appears because 15 rows remain.
  EXPECT_EQ(textos::confesion(proyeccion_de(30, 0, 45, 15, 40)),
            "1–30 de 45 · …y 15 más (suman 40 en la columna que ordena) · → siguiente");
  // First 30 plus 15 rows reaches the total of 45, so only the way back is offered.
  EXPECT_EQ(textos::confesion(proyeccion_de(15, 30, 45, 0, 0)), "31–45 de 45 · ← anterior");
  // A page that holds the whole list has nothing to confess and returns no text.
  EXPECT_FALSE(textos::confesion(proyeccion_de(12, 0, 12, 0, 0)));
  auto nota = proyeccion_de(30, 0, 45, 15, 40);
  // A note on the projection replaces the computed text entirely.
  nota.nota = "la nota";
  EXPECT_EQ(textos::confesion(nota), "la nota");
  EXPECT_TRUE(textos::sin_dato(proyeccion_de(0, 0, 0, 0, 0)));
  EXPECT_FALSE(textos::sin_dato(proyeccion_de(2, 0, 2, 0, 0)));

  Modelo m = Modelo::desde_eventos({ev(0, {"a/b.rs"})});
  // Set by hand so that the co-change graph has a confession of its own to combine with the
  // page's.
  m.cocambio.descartadas = 3;
  m.cocambio.aristas.resize(2);
  const auto k = m.cocambio.confesion();
  ASSERT_TRUE(k);
  EXPECT_EQ(textos::confesion_del_lienzo(m, proyeccion_de(30, 0, 45, 15, 40)),
            "1–30 de 45 · …y 15 más (suman 40 en la columna que ordena) · → siguiente") << "not in graph mode";
  // Value 2 is the graph mode. There the page's text comes first and the graph's follows after a
  // separator; when the page has none, the graph's stands alone.
  m.lienzo = 2;
  EXPECT_EQ(textos::confesion_del_lienzo(m, proyeccion_de(15, 30, 45, 0, 0)), "31–45 de 45 · ← anterior · " + *k);
  EXPECT_EQ(textos::confesion_del_lienzo(m, proyeccion_de(3, 0, 3, 0, 0)), k);
}

TEST(Textos, Pie) {
  Modelo uno = Modelo::desde_eventos({ev(0, {"a/b.rs"})});
  auto pie = textos::pie(uno, textos::proyeccion(uno));
  ASSERT_EQ(pie.size(), 5u);
  // This part keeps the plural even for one, unlike the batch count next to it.
  EXPECT_EQ(pie[0], "1 entidades en este nivel");
  EXPECT_EQ(pie[1], "1 tanda");
  EXPECT_EQ(pie[2], "lente: cambio");
  EXPECT_EQ(pie[3], "cuando: todo");
  EXPECT_EQ(pie[4], "esc: un nivel afuera · d: detalle técnico");
  Modelo tres = Modelo::desde_eventos({ev(0, {"a/b.rs::f"}), ev(1, {"a/b.rs"}), ev(2, {"a/b.rs"})});
  tres.pm().origen = "por fasco · /x";
  // On a symbol the first part no longer counts entities. The batch count stays at 3, the whole
  // project, although only one event names ::f, and the origin text is appended to it.
  tres = aplicar(std::move(tres), {msg::Enfocar{Nivel::Simbolo, "a/b.rs::f"}});
  pie = textos::pie(tres, textos::proyeccion(tres));
  EXPECT_EQ(pie[0], "mirando un símbolo");
  EXPECT_EQ(pie[1], "3 tandas por fasco · /x");
  std::vector<Evento> muchos;
  for (std::uint64_t i = 0; i < 45; ++i) muchos.push_back(ev(i, {"q" + std::to_string(i) + "/x.rs"}));
  Modelo m = Modelo::desde_eventos(std::move(muchos));
  pie = textos::pie(m, textos::proyeccion(m));
  EXPECT_EQ(pie[0], "1 entidades en este nivel") << "paths outside the quadrant folders go to the root quadrant";
}

TEST(Textos, UltimaTanda) {
  EXPECT_EQ(textos::ultima_tanda_de({}, 3, "a/b.rs"), nullptr);
  // Event 2 is older by time (100 against 500) but later in the list, so it wins. Its symbol path
  // also counts for the file a/b.rs. The result points into this vector, which is why addresses
  // can be compared.
  const std::vector<Evento> e{ev(0, {"a/b.rs"}, "x", 500), ev(1, {"c/d.rs"}), ev(2, {"a/b.rs::f"}, "y", 100)};
  EXPECT_EQ(textos::ultima_tanda_de(e, 3, "a/b.rs"), &e[2]) << "list order, whatever the times";
  EXPECT_EQ(textos::ultima_tanda_de(e, 4, "a/b.rs::f"), &e[2]);
  EXPECT_EQ(textos::ultima_tanda_de(e, 3, "c/d.rs"), &e[1]);
  // The file was touched, but never through that symbol, so there is no batch to return.
  EXPECT_EQ(textos::ultima_tanda_de(e, 4, "c/d.rs::f"), nullptr);
}

TEST(Textos, VisiblesEnOrden) {
  Modelo m = Modelo::desde_eventos({ev(0, {"web/a/src/x.ts"}, "feat: x")});
  const auto t = textos::textos_visibles(m);
  // Guards the indexed reads below. Only the first two texts and the last are tied to a position;
  // the others may be anywhere.
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ(t[0], "el proyecto");
  EXPECT_EQ(t[1], "nombre");
  EXPECT_EQ(t.back(), "esc: un nivel afuera · d: detalle técnico");
  EXPECT_NE(std::find(t.begin(), t.end(), "2024-01-01"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "feat: x"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "1 tanda"), t.end());
}

TEST(Niveles, CabeYRecortar) {
  // At 12 × 0.62 = 7.44 per character, 15 characters need 111.6 of the 126 available and 20 need
  // 148.8.
  EXPECT_TRUE(niveles::cabe_en(std::string(15, 'a'), 126));
  EXPECT_FALSE(niveles::cabe_en(std::string(20, 'a'), 126));
  // The width given is exactly three characters, 22.32, while the six bytes of the text would need
  // 44.64.
  EXPECT_TRUE(niveles::cabe_en("ñññ", 3 * 12 * 0.62f)) << "characters, not bytes";
  const std::string setenta(70, 'x');
  // The ellipsis counts towards the limit: 63 characters plus the mark make 64.
  const auto r = niveles::recortar(setenta, 64);
  EXPECT_EQ(r, std::string(63, 'x') + "…");
  EXPECT_EQ(niveles::caracteres(r), 64u);
  EXPECT_EQ(niveles::recortar(std::string(64, 'x'), 64), std::string(64, 'x'));
  // Even a limit of 0 yields the ellipsis, so the result can be one character longer than asked.
  // An empty text stays empty.
  EXPECT_EQ(niveles::recortar("abc", 0), "…");
  EXPECT_EQ(niveles::recortar("abc", 1), "…");
  EXPECT_EQ(niveles::recortar("año nuevo", 3), "añ…");
  EXPECT_EQ(niveles::recortar("", 0), "");
}

TEST(Tema, Oscuro) {
  const Tema t = tema_oscuro();
  EXPECT_EQ(t.nombre, "Dark");
  const int esperado[16][3] = {{14, 16, 22},   {22, 26, 36},    {18, 22, 30},   {16, 20, 28},  {20, 26, 38},
                               {36, 42, 56},   {54, 64, 86},    {58, 78, 128},  {36, 44, 60},  {214, 222, 232},
                               {140, 152, 170}, {95, 105, 122}, {220, 110, 110}, {46, 54, 70}, {110, 140, 220},
                               {110, 140, 220}};
  for (int i = 0; i < 16; ++i) {
    const Color& c = t.color(i);
    // Rounding recovers the original byte, since the stored float times 255 may fall slightly off
    // a whole number.
    EXPECT_EQ(std::lround(c.r * 255), esperado[i][0]) << i;
    EXPECT_EQ(std::lround(c.g * 255), esperado[i][1]) << i;
    EXPECT_EQ(std::lround(c.b * 255), esperado[i][2]) << i;
    // Compared with the same product rather than with 1.0f, as the rounded 1/255 need not multiply
    // back to exactly one. Dividing the byte by 255 could likewise differ in the last bit from the
    // value checked next.
    EXPECT_EQ(c.a, 255 * (1.0f / 255.0f));
    EXPECT_EQ(c.r, static_cast<float>(esperado[i][0]) * (1.0f / 255.0f)) << "byte x f32(1/255), exactly";
  }
  EXPECT_EQ(t.color(14), t.color(15));
  EXPECT_EQ(Modelo::tema().nombre, "Dark");
}
}  // namespace
