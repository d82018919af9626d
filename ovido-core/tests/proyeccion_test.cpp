/*
 * Builds small graphs from hand-made batches and checks what a projection shows for a given lens
 * and focus. A focus joins a window, a level, an optional key and a page; the rows are the nodes
 * one level below it, ordered by weight. The cases go from paging through lenses, windows and ties
 * to the exact TSV text, and end with the cleaning of descriptions that appear in the last cell.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "ovido_core/proyeccion.hpp"

namespace {
using namespace ovido_core;
using evento::Evento;
using grafo::GrafoRepo;
using nivel::Nivel;
using proyeccion::Foco;
using proyeccion::Lente;
using tiempo::Ventana;

Evento ev(std::uint64_t orden, std::uint64_t ts, std::vector<evento::Tocado> t, std::string desc) {
  Evento e;
  e.orden = orden;
  e.ts = ts;
  e.tocados = std::move(t);
  e.descripcion = std::move(desc);
  return e;
}

std::string nombre_archivo(int k) {
  char b[32];
  // Padding to two digits makes name order agree with number order.
  std::snprintf(b, sizeof b, "f%02d.rs", k);
  return b;
}

// One crate with 65 files; batch b touches files b..64, so file k has weight k + 1 in the
// change lens and the rows come f64, f63, ..., f00.
GrafoRepo sesenta_y_cinco() {
  GrafoRepo g;
  for (int b = 0; b < 65; ++b) {
    std::vector<evento::Tocado> t;
    // File k is reached by batches 0..k: f02 by batches 0, 1 and 2, hence weight 3.
    for (int k = b; k < 65; ++k) t.push_back({"01_bolir/caja/src/" + nombre_archivo(k), "", ""});
    g.ingerir(ev(static_cast<std::uint64_t>(b), 1000 + static_cast<std::uint64_t>(b), t, "b"));
  }
  return g;
}

TEST(Proyeccion, PaginasDeSesentaYCincoFilas) {
  const GrafoRepo g = sesenta_y_cinco();
  struct Caso {
    std::uint64_t pagina;
    int primera_fila;  // file number of the first row
    std::uint64_t primera, filas, resto, peso_resto;
  };
  // Pages hold 30 rows. Page 1 starts at offset 30 with f34 and leaves f04..f00, whose weights
  // 5+4+3+2+1 make 15. Page 5 is past the end and falls back to the last page, so it equals page
  // 2.
  const Caso casos[] = {
      {0, 64, 0, 30, 35, 35 * 36 / 2},  // rows f34..f00 remain: weights 35..1
      {1, 34, 30, 30, 5, 15},
      {2, 4, 60, 5, 0, 0},
      {5, 4, 60, 5, 0, 0},
  };
  for (const auto& c : casos) {
    Foco f{Ventana::todo(), Nivel::Crate, std::string("01_bolir/caja"), c.pagina};
    const auto p = proyeccion::proyectar(g, Lente::Cambio, f);
    EXPECT_EQ(p.total, 65u);
    // The maximum is taken over all 65 rows, not over the page, so it stays the same from page to
    // page.
    EXPECT_EQ(p.peso_max, 65u);
    EXPECT_EQ(p.primera, c.primera) << c.pagina;
    ASSERT_EQ(p.filas.size(), c.filas) << c.pagina;
    EXPECT_EQ(p.resto, c.resto) << c.pagina;
    EXPECT_EQ(p.peso_resto, c.peso_resto) << c.pagina;
    for (std::size_t i = 0; i < p.filas.size(); ++i) {
      const int k = c.primera_fila - static_cast<int>(i);
      // Row names are relative to the crate in focus, so src/ stays in them.
      EXPECT_EQ(p.filas[i].nombre, "src/" + nombre_archivo(k));
      EXPECT_EQ(p.filas[i].peso, static_cast<std::uint64_t>(k + 1));
    }
    EXPECT_EQ(p.nivel, Nivel::Archivo);
    // The domain and the crate share the key's last part, so caja appears once for each.
    EXPECT_EQ(p.miga, (std::vector<std::string>{"01_bolir", "caja", "caja"}));
  }
  const auto p = proyeccion::proyectar(g, Lente::Cambio,
                                       Foco{Ventana::todo(), Nivel::Crate, std::string("01_bolir/caja"), 1});
  const std::string tsv = p.a_tsv();
  // The page line counts from one: offset 30 with 30 rows reads 31 to 60. The line after it gives
  // the rows still to come and their summed weight.
  EXPECT_NE(tsv.find("\n# pagina\t31\t60\tde\t65\n# …y 5 más\t15\n"), std::string::npos) << tsv;
}

// 2024-01 and 2024-02; Zeta and alfa tie on weight in the change lens.
GrafoRepo pequenio() {
  GrafoRepo g;
  // The tab and the hex word in this description, and the spaces and newline in the next, are
  // there to be cleaned when shown.
  g.ingerir(ev(0, 1704067200, {{"shared/Zeta/z.rs", "", "nace"}, {"shared/alfa/a.rs", "", ""}}, "feat: inicio\tdeadbeef0"));
  // Exactly 31 days after the first batch, at the first second of February in UTC, so it tests the
  // edge between the two month windows.
  g.ingerir(ev(1, 1706745600, {{"shared/alfa/a.rs", "leer", "nace"}, {"web/app/src/m.ts", "", "muere"}}, "  fix: lectura\n"));
  g.ingerir(ev(2, 1706832000, {{"web/app/src/m.ts", "", ""}}, "chore: poda"));
  return g;
}

TEST(Proyeccion, RaizSimboloYClaveAusente) {
  const GrafoRepo g = pequenio();
  const auto raiz = proyeccion::proyectar(g, Lente::Estructura, Foco{});
  EXPECT_EQ(raiz.nivel, Nivel::Cuadrante);
  EXPECT_TRUE(raiz.miga.empty());
  ASSERT_EQ(raiz.filas.size(), 2u);
  // shared holds two crates, web one.
  EXPECT_EQ(raiz.filas[0].clave, "shared");
  // Matches two domains, two crates, two files, one symbol and two batches. The lens shows no
  // description of its own and says so.
  EXPECT_EQ(raiz.filas[0].celdas,
            (std::vector<std::string>{"2", "2", "2", "1", "2", "sin descripción"}));
  EXPECT_EQ(raiz.filas[1].clave, "web");

  const auto simb = proyeccion::proyectar(
      g, Lente::Cambio, Foco{Ventana::todo(), Nivel::Simbolo, std::string("shared/alfa/a.rs::leer"), 0});
  // Nothing lies below a symbol, so the level stays where it is and there are no rows.
  EXPECT_EQ(simb.nivel, Nivel::Simbolo);
  EXPECT_TRUE(simb.filas.empty());
  // The path has no crate folder, so the trail fills that step with a placeholder and keeps one
  // entry per level.
  EXPECT_EQ(simb.miga, (std::vector<std::string>{"shared", "alfa", "(sin crate)", "a.rs", "leer"}));

  const auto nada = proyeccion::proyectar(
      g, Lente::Salud, Foco{Ventana::todo(), Nivel::Dominio, std::string("no/hay"), 3});
  // An unknown key is no error: the level still moves one down, the raw key becomes the trail,
  // page 3 falls back to the start, and the columns are still filled in.
  EXPECT_EQ(nada.nivel, Nivel::Crate);
  EXPECT_EQ(nada.miga, std::vector<std::string>{"no/hay"});
  EXPECT_EQ(nada.total, 0u);
  EXPECT_EQ(nada.primera, 0u);
  EXPECT_EQ(nada.columnas, (std::vector<std::string>{"nombre", "salud", "alertas"}));
}

TEST(Proyeccion, LentesVentanasYEmpates) {
  const GrafoRepo g = pequenio();
  const Foco shared{Ventana::todo(), Nivel::Cuadrante, std::string("shared"), 0};
  auto cambio = proyeccion::proyectar(g, Lente::Cambio, shared);
  ASSERT_EQ(cambio.filas.size(), 2u);
  EXPECT_EQ(cambio.filas[0].clave, "shared/alfa");  // weight 2
  EXPECT_EQ(cambio.filas[0].celdas, (std::vector<std::string>{"2", "2", "1", "0", "fix: lectura"}));
  EXPECT_EQ(cambio.filas[1].celdas, (std::vector<std::string>{"1", "1", "1", "0", "feat: inicio …"}));

  // In 2024-01 both domains weigh 1: upper case sorts first.
  Foco enero = shared;
  enero.ventana = Ventana::de_mes("2024-01");
  cambio = proyeccion::proyectar(g, Lente::Cambio, enero);
  // Keys compare by byte value, where Z comes before a.
  EXPECT_EQ(cambio.filas[0].clave, "shared/Zeta");
  EXPECT_EQ(cambio.filas[1].clave, "shared/alfa");
  EXPECT_EQ(cambio.filas[1].celdas[0], "1");

  // In 2024-02 Zeta is untouched: zeros and weight 0; the structure lens ignores the window.
  Foco febrero = shared;
  febrero.ventana = Ventana::de_mes("2024-02");
  cambio = proyeccion::proyectar(g, Lente::Cambio, febrero);
  EXPECT_EQ(cambio.filas[1].clave, "shared/Zeta");
  EXPECT_EQ(cambio.filas[1].peso, 0u);
  // The counters follow the window but the description does not: it is still the January one.
  EXPECT_EQ(cambio.filas[1].celdas, (std::vector<std::string>{"0", "0", "0", "0", "feat: inicio …"}));
  const auto est = proyeccion::proyectar(g, Lente::Estructura, febrero);
  for (const auto& f : est.filas) EXPECT_EQ(f.peso, 1u);
  EXPECT_EQ(est.filas[0].clave, "shared/Zeta");
  // alfa was touched by one batch in each month, and the cell still says 2 under the February
  // window.
  EXPECT_EQ(est.filas[1].celdas[4], "2");

  const auto* alfa = g.nodo(Nivel::Dominio, "shared/alfa");
  // Entering a node keeps the window, takes the node's own level and key, and goes back to the
  // first page.
  const Foco dentro = Foco::adentro_de(enero.ventana, *alfa);
  EXPECT_EQ(dentro.nivel, Nivel::Dominio);
  EXPECT_EQ(dentro.clave, "shared/alfa");
  EXPECT_EQ(dentro.ventana, enero.ventana);
  EXPECT_EQ(dentro.pagina, 0u);
}

TEST(Proyeccion, TsvExacto) {
  const GrafoRepo g = pequenio();
  const auto salud = proyeccion::proyectar(g, Lente::Salud, Foco{Ventana::de_mes("2024-02"), Nivel::Cuadrante,
                                                                 std::string("web"), 0});
  EXPECT_EQ(salud.a_tsv(),
            "# lente\tsalud\tnivel\tdominio\tventana\t2024-02\n"
            "# miga\tweb\n"
            "# nota\tsin dato: la salud la ponen los veredictos de fasco (R10); la lente se enciende "
            "con la campaña F1B·3 cerrada\n"
            "nombre\tsalud\talertas\n"
            "app\tsin dato\t0\n");
  ASSERT_TRUE(salud.nota.has_value());
  // The size is in bytes: the 108 characters include ñ and ·, which take two bytes each in UTF-8.
  EXPECT_EQ(salud.nota->size(), 110u);
  // Batches 1 and 2 touch web twice and shared once, so web comes first here although shared leads
  // in the structure lens. With no key in focus the trail line is left empty.
  const auto raiz = proyeccion::proyectar(
      g, Lente::Cambio, Foco{Ventana::de_tandas(seleccion::Seleccion::tramo(1, 2)), Nivel::Cuadrante, {}, 0});
  EXPECT_EQ(raiz.a_tsv(),
            "# lente\tcambio\tnivel\tcuadrante\tventana\t2 tandas seguidas\n"
            "# miga\t\n"
            "nombre\ttandas\ttoques\tnacieron\tmurieron\tultima\n"
            "web\t2\t2\t0\t1\tchore: poda\n"
            "shared\t1\t1\t1\t0\tfix: lectura\n");
}

TEST(Limpiar, Casos) {
  // A run of at least seven hex digits with at least one letter becomes an ellipsis: abcdefa does,
  // while abcdef is too short and 1234567 has no letter. The run must be a whole word: the hyphen
  // splits ab-cdef123, but the z in deadbeefz spoils it. Each control character turns into one
  // space, inner spaces are not collapsed, and Unicode spaces are trimmed at both ends.
  const std::pair<const char*, const char*> casos[] = {
      {"fix: merge 1a2b3c4d5e6f7a8b into main", "fix: merge … into main"},
      {"deadbeef", "…"},
      {"1234567", "1234567"},
      {"cafe", "cafe"},
      {"abcdef", "abcdef"},
      {"abcdefa", "…"},
      {"ab-cdef123", "ab-…"},
      {"uno\ndos", "uno dos"},
      {"uno\r\n\tdos", "uno   dos"},
      {" \t\n\u00a0\u3000 ", ""},
      {"\u2003 fix:  a  b \u2028", "fix:  a  b"},
      {"año deadbeefz é", "año deadbeefz é"},
      {"", ""},
  };
  for (const auto& [in, out] : casos) EXPECT_EQ(proyeccion::limpiar(in), out) << in;
  // G is not a hex digit, while upper case itself is accepted.
  EXPECT_FALSE(proyeccion::parece_hex("ABCDEFG"));
  EXPECT_TRUE(proyeccion::parece_hex("ABCDEF0"));
}
}  // namespace
