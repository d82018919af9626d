/*
 * Checks how command-line options turn a freshly built model into a navigated one. Nearly all
 * cases go through a helper that builds the same small history, replays the arguments on it and
 * returns the model with an optional error. Options take effect in a fixed order, not the order
 * typed, and an error stops the replay but keeps what was already applied. Many expected values
 * depend on both rules.
 */
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "ovido_app_pintra/textos.hpp"

namespace {
using namespace ovido_app_pintra;
using prueba_visor::ev;
using prueba_visor::Evento;

// Three quadrants; one library with 45 files (two pages) in January and February 2024.
Modelo base() {
  std::vector<Evento> e;
  // 1704067200 is 2024-01-01 00:00 UTC and each step adds one day, so i = 9 falls on 2024-01-10
  // and i = 44 on 2024-02-14. The range and page cases count on this.
  for (std::uint64_t i = 0; i < 45; ++i) {
    e.push_back(ev(i, {"01_bolir/kardo/src/f" + std::to_string(i) + ".rs"}, "cambio", 1704067200 + i * 86400));
  }
  e.push_back(ev(45, {"web/a/src/x.ts", "02_hacel/b/src/y.rs"}));
  return Modelo::desde_eventos(std::move(e));
}

std::pair<Modelo, std::optional<std::string>> nav(std::vector<std::string> args) {
  return pre_navegar(base(), args, {});
}

TEST(Opciones, SinArgumentos) {
  auto [m, e] = nav({});
  EXPECT_FALSE(e);
  EXPECT_EQ(m.lente, 1);
  EXPECT_EQ(m.lienzo, 0);
  EXPECT_FALSE(m.foco().clave);
}

TEST(Opciones, LenteSoloLaPrimeraYSuErrorCorta) {
  EXPECT_EQ(nav({"--lens", "cambio", "--lens", "salud"}).first.lente, 1);
  EXPECT_EQ(nav({"--lens", "estructura"}).first.lente, 0);
  auto [m, e] = nav({"--in", "web", "--lens", "foo"});
  EXPECT_EQ(e, "--lens foo: no es una lente");
  EXPECT_FALSE(m.foco().clave) << "the replay stopped before --in";
  EXPECT_EQ(nav({"--lens"}).first.lente, 1) << "an option without a value is ignored";
}

TEST(Opciones, ElValorEsElSiguienteArgumentoSeaCualSea) {
  auto [m, e] = nav({"--find", "--lens", "salud"});
  EXPECT_FALSE(e);
  EXPECT_EQ(m.izq.busqueda, "--lens");
  EXPECT_EQ(m.lente, 2) << "each option is looked up on its own";
}

TEST(Opciones, Rango) {
  auto [m, e] = nav({"--range", "2024-01-10..2024-01-12"});
  EXPECT_FALSE(e);
  EXPECT_EQ(m.foco().ventana.tipo, Ventana::Tipo::Tandas);
  // Both ends of the range count: 10, 11 and 12 January are i = 9, 10 and 11.
  EXPECT_EQ(m.foco().ventana.tandas.cuantas(), 3u);
  EXPECT_EQ(m.tarjetas.size(), 3u);
  EXPECT_EQ(nav({"--range", "2024-01-10"}).second, "--range 2024-01-10: se escribe AAAA-MM-DD..AAAA-MM-DD");
  EXPECT_EQ(nav({"--range", "2024-02-01..2024-01-01"}).second,
            "--range: «2024-02-01..2024-01-01»: el desde viene después del hasta");
  auto [m2, e2] = nav({"--range", "ayer..2024-01-02", "--lens", "salud", "--detail"});
  EXPECT_EQ(e2, "--range: «ayer»: una fecha se escribe AAAA-MM-DD");
  EXPECT_EQ(m2.lente, 2) << "--lens comes before --range";
  EXPECT_FALSE(m2.der.abierto) << "--detail comes after: not applied";
}

TEST(Opciones, AdentroNivelYPagina) {
  auto [m, e] = nav({"--in", "01_bolir/kardo", "--page", "2"});
  EXPECT_FALSE(e);
  EXPECT_EQ(m.foco().nivel, Nivel::Dominio) << "the first level holding the key";
  EXPECT_EQ(m.foco().pagina, 0u) << "one page of crates: the last page is kept";
  auto [c, ec] = nav({"--page", "2", "--level", "crate", "--in", "01_bolir/kardo"});
  EXPECT_EQ(c.foco().nivel, Nivel::Crate);
  // 45 files at 30 a page make two pages, so --page 2 becomes index 1, whose first row is 30, and
  // --page 9 below is held to that same last index.
  EXPECT_EQ(c.foco().pagina, 1u);
  EXPECT_EQ(nav({"--level", "crate", "--in", "01_bolir/kardo", "--page", "9"}).first.foco().pagina, 1u);
  EXPECT_EQ(textos::proyeccion(c).primera, 30u);
  EXPECT_EQ(nav({"--page", "3"}).first.foco().pagina, 0u) << "--page without --in does nothing";
  EXPECT_EQ(nav({"--in", "nada"}).second, "--in nada: no hay ningún nodo con esa clave");
  EXPECT_EQ(nav({"--in", "web", "--level", "crate"}).first.foco().nivel, Nivel::Cuadrante)
      << "an unusable --level falls back to the first level with the key";
  EXPECT_EQ(nav({"--level", "cuadrante", "--in", "01_bolir/kardo", "--page", "x"}).first.foco().pagina, 0u);
  // n - 1 computed in 64 bits: the smallest page number saturates instead of overflowing.
  EXPECT_EQ(nav({"--in", "01_bolir/kardo", "--level", "crate", "--page", "-2147483648"}).first.foco().pagina, 0u);
}

// An option's text written right to left, or holding a bidi control, is isolated in the
// error line as every outside name is: it cannot reorder the sentence around it.
TEST(Opciones, ErroresAislanElTextoDeLaOpcion) {
  const std::string heb = "\u05D0\u05D1";
  const std::pair<std::vector<std::string>, std::string> casos[] = {
      {{"--lens", heb}, "--lens \u2068" + heb + "\u2069: no es una lente"},
      {{"--lens", "a\u202Eb"}, "--lens \u2068a\u202Eb\u2069: no es una lente"},
      {{"--in", heb + "/x"}, "--in \u2068" + heb + "/x\u2069: no hay ningún nodo con esa clave"},
      {{"--in", "x\u2069y"}, "--in \u2068xy\u2069: no hay ningún nodo con esa clave"},
      {{"--range", heb}, "--range \u2068" + heb + "\u2069: se escribe AAAA-MM-DD..AAAA-MM-DD"},
      {{"--range", heb + "..2024-01-02"}, "--range: «\u2068" + heb + "\u2069»: una fecha se escribe AAAA-MM-DD"},
      {{"--range", "2024-01-01..2024-01-02\u2067"},
       "--range: «\u20682024-01-02\u2067\u2069\u2069»: una fecha se escribe AAAA-MM-DD"},
  };
  for (const auto& [args, esperado] : casos) EXPECT_EQ(nav(args).second, esperado) << args[1];
}

TEST(Opciones, Cursor) {
  struct Caso { const char* n; std::optional<std::size_t> esperado; };
  // The option counts from 1 and the cursor from 0. With three quadrants, 2 gives 1, 99 is held to
  // 2, and zero or negatives to 0. Text that is not a number, or one as large as 99999999999,
  // leaves no cursor.
  for (const Caso& c : {Caso{"2", 1}, Caso{"99", 2}, Caso{"0", 0}, Caso{"-5", 0}, Caso{"-2147483648", 0},
                        Caso{"2147483647", 2}, Caso{"+2", 1}, Caso{"+", std::nullopt}, Caso{"x", std::nullopt},
                        Caso{"99999999999", std::nullopt}}) {
    EXPECT_EQ(nav({"--cursor", c.n}).first.p().cursor, c.esperado) << c.n;
  }
}

TEST(Opciones, PanelesBusquedasYLienzo) {
  auto [m, e] = nav({"--detail", "--fold-tree", "--grep", "CAMBIO", "--find", "f1"});
  EXPECT_EQ(m.der.abierto, 0u) << "--detail opens tooth 1, --grep's click then switches to 0";
  EXPECT_FALSE(m.izq.abierto);
  EXPECT_EQ(m.izq.busqueda, "f1");
  EXPECT_EQ(m.der.busqueda, "CAMBIO");
  // The 45 daily batches plus the last one in base(): the whole history keeps its cards.
  EXPECT_EQ(m.tarjetas.size(), 46u);
  EXPECT_EQ(nav({"--tandas"}).first.der.abierto, 0u);
  EXPECT_EQ(nav({"--by-level"}).first.lienzo, 1);
  EXPECT_EQ(nav({"--graph", "--by-level"}).first.lienzo, 0);
  auto [g, eg] = nav({"--graph"});
  EXPECT_EQ(g.lienzo, 2);
  EXPECT_EQ(g.visible_lienzo.px(), std::make_pair(916.0f, 670.0f));
  // Width is the tighter side: 916 / 1860 = 0.492 against 670 / 1000 = 0.67, so the fit takes its
  // zoom from the width.
  EXPECT_NEAR(g.zoom, 916.0f / 1860.0f, 1e-6);
  EXPECT_TRUE(g.firma);
  EXPECT_EQ(nav({"--graph", "--tandas"}).first.visible_lienzo.px().first, 596.0f);
  // Folding the tree widens the canvas from 916 to 1180, while the batches panel in the case above
  // narrows it by 320 to 596.
  EXPECT_EQ(nav({"--graph", "--fold-tree"}).first.visible_lienzo.px().first, 1280.0f - 40 - 40 - 20);
}

TEST(Opciones, InitSinCarpetaYConError) {
  // The project fails to open, yet the options are still replayed: their error is stored apart
  // from the project's, so neither overwrites the other.
  Modelo m = Visor::init_en(std::unexpected(std::string("No such file or directory")), {"--lens", "x"}, {});
  EXPECT_EQ(m.p().nombre, "el proyecto");
  EXPECT_EQ(m.p().error, "No such file or directory");
  EXPECT_EQ(m.error, "--lens x: no es una lente");
  EXPECT_EQ(m.err(), "No such file or directory") << "the project's own error wins";
}
}  // namespace
