/*
 * Checks the fixture reader on texts held in memory: what a good fixture yields, and the exact
 * message for each kind of bad one. Errors come back as a value with the line number in front, so
 * the tests compare whole strings.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {
using ovido_historia::leer_fixture;

TEST(Fixture, LeeTandasYToques) {
  // The orden values run 3, 1, 2 and the result keeps the order of the file. The first line ends
  // in CR LF and the last has no line end; neither shows in the fields. Empty fields still count
  // towards the number a line needs.
  const auto r = leer_fixture(
      "# comentario\n"
      "\n"
      "tanda\t3\t2024-02-01T10:20:30\tid3\tAna\tfeat: x\r\n"
      "toca\ta/b.rs\tf\tnace\n"
      "toca\ta/c.rs\t\t\n"
      "tanda\t1\t0\tid1\t\t\n"
      "tanda\t2\t1706745600\tid2\tLuis\tfix: y");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const auto& e = (*r)[0];
  EXPECT_EQ(e.orden, 3u);
  // 1706745600 is midnight UTC of 2024-02-01, and 10:20:30 adds 37230 seconds.
  EXPECT_EQ(e.ts, 1706745600u + 10 * 3600 + 20 * 60 + 30);
  EXPECT_EQ(e.id, "id3");
  EXPECT_EQ(e.autor, "Ana");
  EXPECT_EQ(e.descripcion, "feat: x");
  ASSERT_EQ(e.tocados.size(), 2u);
  EXPECT_EQ(e.tocados[0].ruta, "a/b.rs");
  EXPECT_EQ(e.tocados[0].simbolo, "f");
  EXPECT_EQ(e.tocados[0].accion, "nace");
  EXPECT_EQ(e.tocados[1].simbolo, "");
  EXPECT_EQ((*r)[1].ts, 0u);
  EXPECT_TRUE((*r)[1].tocados.empty());
  EXPECT_EQ((*r)[2].descripcion, "fix: y");
}

// A leading byte order mark is skipped.
TEST(Fixture, MarcaDeOrdenInicialSeSalta) {
  // The hex escape ends at BF because the "t" after it is not a hex digit.
  const auto r = leer_fixture("\xEF\xBB\xBFtanda\t1\t0\ti\ta\td\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, "i");
}

TEST(Fixture, ErroresConLinea) {
  const std::pair<const char*, const char*> casos[] = {
      {"toca\ta\t\t\n", "línea 1: toque antes de la primera tanda"},
      {"tanda\t1\t0\tid\n", "línea 1: una tanda lleva 6 campos: tanda, orden, ts, id, autor, descripcion"},
      {"#\ntanda\tx\t0\ti\ta\td\n", "línea 2: orden ilegible «x»"},
      {"tanda\t-1\t0\ti\ta\td\n", "línea 1: orden ilegible «-1»"},
      {"tanda\t1\t2024-13-01\ti\ta\td\n", "línea 1: «2024-13-01»: una fecha se escribe AAAA-MM-DD"},
      {"tanda\t1\t2024-01-01T25:00:00\ti\ta\td\n", "línea 1: hora ilegible «25:00:00» (HH:MM:SS)"},
      {"tanda\t1\t0\ti\ta\td\ntoca\ta\n", "línea 2: un toque lleva 4 campos: toca, ruta, simbolo, accion"},
      {"tandas\t1\n", "línea 1: la línea empieza con «tandas»; se espera tanda, toca o #"},
      // The last second of a date whose midnight already fills 64 bits: no wrap to 1970.
      {"tanda\t1\t584554051223-11-09T23:59:59\ti\ta\td\n",
       "línea 1: «584554051223-11-09T23:59:59»: no cabe en 64 bits de segundos"},
      {"\xEF\xBB\xBFtandas\t1\n", "línea 1: la línea empieza con «tandas»; se espera tanda, toca o #"},
  };
  for (const auto& [texto, error] : casos) {
    const auto r = leer_fixture(texto);
    ASSERT_FALSE(r.has_value()) << texto;
    EXPECT_EQ(r.error(), error);
  }
}
}  // namespace
