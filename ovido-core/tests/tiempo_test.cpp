/*
 * Checks the conversion between dates and seconds since 1970, and the time line that files
 * ordinals under their times and months. The C library's `timegm` and `gmtime_r` serve as the
 * independent reference for dates. On the time line, `ingerir` loads ordinals in any order,
 * `ventana` turns a text into a window and `resolver` turns that window into ordinals, while date
 * ranges and the last days select by time directly. A time of 0 means unknown: it counts in the
 * month table but is left out of the selections tested here.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "ovido_core/tiempo.hpp"

namespace {
using namespace ovido_core;
using seleccion::Seleccion;
using tiempo::LineaTiempo;
using tiempo::Ventana;

// Used below as the largest time, the largest ordinal and the largest number of days.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// `timegm` reads the fields as UTC, with years counted from 1900 and months from 0. Dates before
// 1970 would come out negative and wrap in the cast, so callers pass 1970 or later.
std::uint64_t timegm_de(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return static_cast<std::uint64_t>(timegm(&tm));
}

TEST(Fechas, CadaDiaDe1970A2400ComoTimegm) {
  char buf[32];
  for (int y = 1970; y <= 2400; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= 28; d += 9) {  // days 1, 10, 19, 28 of every month
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        const std::uint64_t esperado = timegm_de(y, m, d);
        const auto got = tiempo::ts_de_fecha(buf);
        ASSERT_TRUE(got.has_value()) << buf;
        ASSERT_EQ(*got, esperado) << buf;
        // 86399 seconds after midnight is 23:59:59, which must still give the same date.
        ASSERT_EQ(tiempo::fecha_de(esperado + 86399), buf);
        ASSERT_EQ(tiempo::fecha_de(esperado), buf);
        // The first seven characters are the year and month because the years in this loop have
        // four digits.
        ASSERT_EQ(tiempo::mes_de(esperado), std::string(buf, 7));
        ASSERT_EQ(tiempo::anio_mes(esperado), (std::pair<std::int64_t, std::uint32_t>{y, m}));
      }
    }
  }
  // Every day boundary across four centuries of days counts on by exactly 86400.
  for (std::uint64_t dia = 0; dia < 160000; ++dia) {
    // 160000 days is more than the 146097 of a full Gregorian cycle, so every leap-year case is
    // crossed, including 2000, which is one, and 2100, which is not.
    std::tm tm{};
    const auto t = static_cast<std::time_t>(dia * 86400);
    gmtime_r(&t, &tm);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    ASSERT_EQ(tiempo::fecha_de(dia * 86400), buf);
  }
}

TEST(Fechas, TextosYErrores) {
  // Starts with the closing quote, so each expected message is the opening quote, the text as
  // given and this tail.
  const std::string mal = "»: una fecha se escribe AAAA-MM-DD";
  // Month and day are checked against 1..12 and 1..31 without looking at the length of the month,
  // so day 32 is refused here while "2024-02-30" is accepted further down. A well-formed date
  // before 1970 has its own message.
  const std::pair<const char*, std::string> errores[] = {
      {"2024-13-01", "«2024-13-01" + mal},
      {"2024-00-10", "«2024-00-10" + mal},
      {"2024-01-32", "«2024-01-32" + mal},
      {"2024-01-00", "«2024-01-00" + mal},
      {"2024-01", "«2024-01" + mal},
      {"2024/01/01", "«2024/01/01" + mal},
      {" 2024-01-01", "« 2024-01-01" + mal},
      {"2024-01-01-05", "«2024-01-01-05" + mal},
      {"", "«" + mal},
      {"--", "«--" + mal},
      {"2024-+-1", "«2024-+-1" + mal},
      // Seconds that do not fit in 64 bits, and years whose days overflow.
      {"584554051223-11-10", "«584554051223-11-10" + mal},
      {"584554051224-01-01", "«584554051224-01-01" + mal},
      {"9223372036854775807-12-31", "«9223372036854775807-12-31" + mal},
      {"99999999999999999999-01-01", "«99999999999999999999-01-01" + mal},
      {"1969-12-31", "«1969-12-31»: antes de 1970 no hay tandas"},
      {"0-01-01", "«0-01-01»: antes de 1970 no hay tandas"},
      // A text written right to left, or holding a bidi control, is isolated: it cannot
      // reorder the sentence around it.
      {"\u05D0\u05D1", "«\u2068\u05D0\u05D1\u2069" + mal},
      {"2024-01-01\u202E", "«\u20682024-01-01\u202E\u2069" + mal},
  };
  for (const auto& [texto, msg] : errores) {
    const auto got = tiempo::ts_de_fecha(texto);
    // Must stop on failure: reading `error()` from a result that holds a value is undefined.
    ASSERT_FALSE(got.has_value()) << texto;
    EXPECT_EQ(got.error(), msg);
  }
  // A day past the end of its month rolls over: February 2024 has 29 days, so day 30 is 1 March.
  // Plus signs, leading zeros and missing padding are accepted too.
  const std::pair<const char*, std::uint64_t> buenas[] = {
      {"1970-01-01", 0},
      {"2024-02-30", timegm_de(2024, 3, 1)},
      {"+2024-+3-+1", timegm_de(2024, 3, 1)},
      {"2000-2-29", 951782400},
      {"02024-03-01", timegm_de(2024, 3, 1)},
      // The last day whose midnight still fits in 64 bits.
      {"584554051223-11-09", 18446744073709526400ull},
  };
  for (const auto& [texto, ts] : buenas) {
    const auto got = tiempo::ts_de_fecha(texto);
    // The error is streamed only when the assertion fails, which is the one case where it exists.
    ASSERT_TRUE(got.has_value()) << texto << ": " << got.error();
    EXPECT_EQ(*got, ts) << texto;
  }
  EXPECT_EQ(tiempo::fecha_de(951782400), "2000-02-29");
  EXPECT_EQ(tiempo::fecha_de(0), "1970-01-01");
  // The largest time falls 25215 seconds (07:00:15) after that day's midnight, so the next
  // midnight no longer fits in 64 bits.
  EXPECT_EQ(tiempo::fecha_de(kMax), "584554051223-11-09");
}

TEST(Fechas, DiasCivilesConAritmeticaComprobada) {
  using L = std::numeric_limits<std::int64_t>;
  // Day counts are signed with 1970-01-01 as 0, and years run through 0 and below.
  EXPECT_EQ(tiempo::dias_civiles(1970, 1, 1), 0);
  EXPECT_EQ(tiempo::dias_civiles(1969, 12, 31), -1);
  EXPECT_EQ(tiempo::dias_civiles(2000, 3, 1), 11017);
  EXPECT_EQ(tiempo::dias_civiles(-1, 12, 31), -719529);
  // Years at the limits of the type must give no value, since signed overflow is undefined in C++.
  EXPECT_EQ(tiempo::dias_civiles(L::max(), 12, 31), std::nullopt);
  EXPECT_EQ(tiempo::dias_civiles(L::min(), 1, 1), std::nullopt);
  EXPECT_EQ(tiempo::dias_civiles(L::min(), 3, 1), std::nullopt);
}

TEST(LineaTiempo, IngerirMesesExtremosYHuecos) {
  LineaTiempo lt;
  // The highest ordinal comes first, so nothing may depend on ordinals arriving in order.
  lt.ingerir(7, 100);
  lt.ingerir(0, 0);
  lt.ingerir(3, 200);
  EXPECT_EQ(lt.ts_min(), 100u);  // a time of 0 is unknown, never the oldest
  EXPECT_EQ(lt.ts_max(), 200u);
  EXPECT_EQ(lt.cuenta(), 3u);
  EXPECT_EQ(lt.meses().at("1970-01"), 3u);  // 0 still counts in 1970-01
  // The length is the highest ordinal plus one, 7 + 1, gaps included, while the count above covers
  // just the three ingested.
  EXPECT_EQ(lt.largo(), 8u);
  for (std::uint64_t o = 0; o < 8; ++o) {
    // Ordinals inside a gap read as 0, the same as an unknown time.
    EXPECT_EQ(lt.ts_de(o), o == 7 ? 100u : o == 3 ? 200u : 0u) << o;
  }
  lt.ingerir(3, 50);  // same ordinal: the later time wins
  EXPECT_EQ(lt.ts_de(3), 50u);
  EXPECT_EQ(lt.ts_min(), 50u);

  // With nothing but an unknown time both extremes stay 0, yet a last month exists because the
  // month table has an entry.
  LineaTiempo solo_cero;
  solo_cero.ingerir(0, 0);
  EXPECT_EQ(solo_cero.ts_min(), 0u);
  EXPECT_EQ(solo_cero.ts_max(), 0u);
  EXPECT_EQ(solo_cero.ultimo_mes(), "1970-01");
}

// Months past year 9999 have longer keys; the time line still lists them after the
// earlier ones, so the newest month is the newest in time.
TEST(LineaTiempo, MesesDespuesDel9999VanDespues) {
  const std::uint64_t anio_10000 = 253402300800;  // 10000-01-01 00:00:00
  LineaTiempo lt;
  lt.ingerir(0, anio_10000 + 86400 * 40);  // 10000-02
  lt.ingerir(1, timegm_de(2024, 3, 2));
  lt.ingerir(2, kMax);                      // 584554051223-11
  lt.ingerir(3, anio_10000 - 1);            // 9999-12
  lt.ingerir(4, anio_10000);                // 10000-01
  lt.ingerir(5, timegm_de(2023, 12, 1));
  // The order of iteration is what is tested. Sorted as plain text, "10000-01" would come before
  // "2023-12".
  std::vector<std::string> orden;
  for (const auto& [mes, n] : lt.meses()) orden.push_back(mes);
  EXPECT_EQ(orden, (std::vector<std::string>{"2023-12", "2024-03", "9999-12", "10000-01", "10000-02",
                                             "584554051223-11"}));
  EXPECT_EQ(lt.ultimo_mes(), "584554051223-11");
  EXPECT_EQ(lt.meses().at("10000-01"), 1u);
  EXPECT_EQ(*lt.resolver(Ventana::de_mes("10000-01")), Seleccion::de_ordenes({4}));
  // "ultimo" becomes the window of the newest month, which holds ordinal 2 alone.
  EXPECT_EQ(*lt.resolver(lt.ventana("ultimo")), Seleccion::de_ordenes({2}));
  EXPECT_EQ(tiempo::fecha_de(anio_10000), "10000-01-01");
}

TEST(LineaTiempo, OrdinalesEnormesNoReservanMemoria) {
  LineaTiempo lt;
  // Day 0 is 1 January, so days 40, 41 and 42 are 10, 11 and 12 February 1970. Times rise as
  // ordinals fall, so ordering by one cannot pass for ordering by the other.
  lt.ingerir(kMax, 86400 * 40);
  lt.ingerir(1ull << 40, 86400 * 41);
  lt.ingerir(2, 86400 * 42);
  EXPECT_EQ(lt.largo(), kMax);  // highest ordinal + 1, saturated
  EXPECT_EQ(lt.ts_de(kMax), 86400u * 40);
  EXPECT_EQ(lt.ts_de(1ull << 40), 86400u * 41);
  // The neighbour of a huge ordinal was not ingested and must read as 0. Storage with one slot per
  // ordinal could not hold this line.
  EXPECT_EQ(lt.ts_de((1ull << 40) + 1), 0u);
  EXPECT_EQ(lt.ts_de(2), 86400u * 42);
  EXPECT_EQ(lt.ts_de(3), 0u);
  EXPECT_EQ(lt.cuenta(), 3u);
  EXPECT_EQ(*lt.resolver(Ventana::de_mes("1970-02")),
            Seleccion::de_ordenes({2, 1ull << 40, kMax}));
  // The newest time is day 42 and one day back is day 41, included, so ordinal kMax at day 40
  // stays out.
  EXPECT_EQ(lt.ultimos_dias(1), Seleccion::de_ordenes({2, 1ull << 40}));
  EXPECT_EQ(*lt.rango_fechas("1970-02-10", "1970-02-11"), Seleccion::de_ordenes({1ull << 40, kMax}));
  EXPECT_EQ(*lt.rango_fechas("1970-02-12", "1970-02-12"), Seleccion::de_ordenes({2}));
}

// Three months: 2024-01 (ordinals 0, 1), 2024-02 (2, 3 on the same day, 4), 2024-03 (6);
// ordinal 5 has an unknown time.
LineaTiempo linea_de_prueba() {
  LineaTiempo lt;
  lt.ingerir(0, timegm_de(2024, 1, 5));
  // The last second of January, one second before ordinal 2, so a month boundary that is off by
  // one second moves an ordinal.
  lt.ingerir(1, timegm_de(2024, 1, 31) + 86399);
  lt.ingerir(2, timegm_de(2024, 2, 1));
  lt.ingerir(3, timegm_de(2024, 2, 1) + 86399);
  lt.ingerir(4, timegm_de(2024, 2, 20));
  lt.ingerir(5, 0);
  lt.ingerir(6, timegm_de(2024, 3, 2) + 3600);
  return lt;
}

TEST(LineaTiempo, VentanasYResolucion) {
  const LineaTiempo lt = linea_de_prueba();
  EXPECT_EQ(lt.ultimo_mes(), "2024-03");
  EXPECT_EQ(lt.ventana(""), Ventana::todo());
  EXPECT_EQ(lt.ventana("todo"), Ventana::todo());
  EXPECT_EQ(lt.ventana("ultimo"), Ventana::de_mes("2024-03"));
  EXPECT_EQ(lt.ventana("2024-01"), Ventana::de_mes("2024-01"));
  // An empty line has no last month, so "ultimo" falls back to the whole time.
  EXPECT_EQ(LineaTiempo{}.ventana("ultimo"), Ventana::todo());

  // The whole time resolves to no value, meaning no restriction; an empty selection would mean
  // that nothing matches.
  EXPECT_EQ(lt.resolver(Ventana::todo()), std::nullopt);
  // The month is read as numbers, so "2024-2" and "02024-02" name the same month as "2024-02".
  // Text that is not a month gives an empty selection, not an error. "1970-01" is empty as well,
  // although ordinal 5 counts there.
  const std::pair<const char*, Seleccion> meses[] = {
      {"2024-01", Seleccion::tramo(0, 1)},  {"2024-02", Seleccion::tramo(2, 4)},
      {"2024-2", Seleccion::tramo(2, 4)},   {"+2024-+02", Seleccion::tramo(2, 4)},
      {"02024-02", Seleccion::tramo(2, 4)}, {"1970-01", Seleccion{}},
      {"2024", Seleccion{}},                {"marzo", Seleccion{}},
      {"2024-02-01", Seleccion{}},          {"-2024-02", Seleccion{}},
      {"2024-", Seleccion{}},
  };
  for (const auto& [m, sel] : meses) {
    const auto got = lt.resolver(Ventana::de_mes(m));
    ASSERT_TRUE(got.has_value()) << m;
    EXPECT_EQ(*got, sel) << m;
  }
  const Seleccion s = Seleccion::tramo(9, 12);
  // An explicit selection is returned unchanged, even with ordinals past the end of this line.
  EXPECT_EQ(lt.resolver(Ventana::de_tandas(s)), s);
  EXPECT_EQ(Ventana::todo().etiqueta(), "todo");
  EXPECT_EQ(Ventana::de_mes("2024-02").etiqueta(), "2024-02");
  EXPECT_EQ(Ventana::de_tandas(s).etiqueta(), "4 tandas seguidas");
}

TEST(LineaTiempo, RangosYUltimosDias) {
  const LineaTiempo lt = linea_de_prueba();
  struct Caso {
    const char* d;
    const char* h;
    // No value here means the call must fail with `error`.
    std::optional<Seleccion> sel;
    std::string error;
  };
  // The last day is included whole, so 2024-02-01 takes ordinal 3 at 23:59:59. Rollover happens
  // before the comparison: 2024-02-30 is 1 March and fits before 2 March, while 2024-02-31 is 2
  // March and comes after 1 March, so it is refused. In the final case the end of the day does not
  // fit in 64 bits, and the range must stay empty instead of wrapping.
  const Caso casos[] = {
      {"2024-02-01", "2024-02-01", Seleccion::tramo(2, 3), ""},
      {"2024-01-31", "2024-02-01", Seleccion::tramo(1, 3), ""},
      {"1970-01-01", "2400-01-01", Seleccion::de_ordenes({0, 1, 2, 3, 4, 6}), ""},
      {"2024-02-02", "2024-02-01", std::nullopt, "«2024-02-02..2024-02-01»: el desde viene después del hasta"},
      {"2024-02-30", "2024-03-02", Seleccion::tramo(6, 6), ""},
      {"2024-02-31", "2024-03-01", std::nullopt, "«2024-02-31..2024-03-01»: el desde viene después del hasta"},
      {"x", "2024-02-01", std::nullopt, "«x»: una fecha se escribe AAAA-MM-DD"},
      {"2024-02-01", "\u05D0", std::nullopt, "«\u2068\u05D0\u2069»: una fecha se escribe AAAA-MM-DD"},
      {"2024-02-02\u2067", "2024-02-01", std::nullopt,
       "«\u20682024-02-02\u2067\u2069\u2069»: una fecha se escribe AAAA-MM-DD"},
      {"2024-02-01", "1960-01-01", std::nullopt, "«1960-01-01»: antes de 1970 no hay tandas"},
      {"584554051223-11-09", "584554051223-11-09", Seleccion{}, ""},
  };
  for (const auto& c : casos) {
    const auto got = lt.rango_fechas(c.d, c.h);
    if (c.sel) {
      ASSERT_TRUE(got.has_value()) << c.d << ".." << c.h;
      EXPECT_EQ(*got, *c.sel) << c.d << ".." << c.h;
    } else {
      ASSERT_FALSE(got.has_value()) << c.d << ".." << c.h;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // ts_max is 2024-03-02 01:00; one day back reaches 2024-03-01 01:00.
  EXPECT_EQ(lt.ultimos_dias(0), Seleccion::tramo(6, 6));
  EXPECT_EQ(lt.ultimos_dias(1), Seleccion::tramo(6, 6));
  // Eleven days back is 20 February 01:00, one hour after ordinal 4, so it stays out; twelve days
  // back takes it in.
  EXPECT_EQ(lt.ultimos_dias(11), Seleccion::tramo(6, 6));
  EXPECT_EQ(lt.ultimos_dias(12), Seleccion::de_ordenes({4, 6}));
  // This many days exceeds any time in seconds, so the start must stop at the beginning instead of
  // wrapping. Ordinal 5 is still missing because its time is unknown.
  EXPECT_EQ(lt.ultimos_dias(kMax), Seleccion::de_ordenes({0, 1, 2, 3, 4, 6}));
}
}  // namespace
