// UTC calendar helpers: days <-> civil dates (proleptic Gregorian) and the date texts.
// Years come from user input, so date-to-days uses checked arithmetic throughout.
#include <charconv>
#include <cstdio>
#include <limits>

#include "numeros.hpp"
#include "ovido_core/bidi.hpp"
#include "ovido_core/tiempo.hpp"

namespace ovido_core::tiempo {
namespace {
// A proleptic Gregorian date with mes from 1 to 12 and dia from 1 to 31.
struct Civil {
  std::int64_t anio;
  std::uint32_t mes;
  std::uint32_t dia;
};

// Civil-from-days for a non-negative day count; cannot overflow for any u64 time
// (days < 2^48).
Civil civil(std::uint64_t ts) {
  // Day 0 moves from 1970-01-01 to 0000-03-01. With years starting in March the leap day falls
  // last, so month lengths need no leap-year case.
  const std::uint64_t z = ts / 86400 + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365, which keeps the result in 0..399 even on the
  // last day of a 400-year era. For 2000-02-29, doe is 146096 and yoe is 399.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t y = yoe + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so February is 11. For doy 365, mp is 11 and d is 29.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so their civil year is one more.
  if (m <= 2) ++y;
  return {static_cast<std::int64_t>(y), m, d};
}
}  // namespace

std::string fecha_de(std::uint64_t ts) {
  const Civil c = civil(ts);
  char buf[48];
  // Past year 9999 the text just grows; the longest u64 year has 12 digits, well within the
  // buffer.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.anio), c.mes, c.dia);
  return buf;
}

std::string mes_de(std::uint64_t ts) {
  const Civil c = civil(ts);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u", static_cast<long long>(c.anio), c.mes);
  return buf;
}

std::pair<std::int64_t, std::uint32_t> anio_mes(std::uint64_t ts) {
  const Civil c = civil(ts);
  return {c.anio, c.mes};
}

std::optional<std::int64_t> dias_civiles(std::int64_t anio, std::uint32_t mes, std::uint32_t dia) {
  std::int64_t y = anio;
  // January and February count in the previous March-based year; only the smallest int64 year
  // fails here.
  if (mes <= 2 && __builtin_sub_overflow(y, 1, &y)) return std::nullopt;
  // floor(y / 400) without overflow: for negative y, (y - 399) / 400 == (y + 1) / 400 - 1.
  const std::int64_t era = y >= 0 ? y / 400 : (y + 1) / 400 - 1;
  std::int64_t r = 0;
  // Checked first: when it fits, era * 400 below fits as well.
  if (__builtin_mul_overflow(era, std::int64_t{146097}, &r)) return std::nullopt;
  const std::int64_t yoe = y - era * 400;  // 0..399
  const std::int64_t m = mes > 2 ? std::int64_t{mes} - 3 : std::int64_t{mes} + 9;
  const std::int64_t doy = (153 * m + 2) / 5 + std::int64_t{dia} - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  if (__builtin_add_overflow(r, doe, &r)) return std::nullopt;
  // Undoes the shift made in civil: 1970-01-01 reaches 719468 here and returns 0.
  if (__builtin_sub_overflow(r, std::int64_t{719468}, &r)) return std::nullopt;
  return r;
}

std::expected<std::uint64_t, std::string> ts_de_fecha(std::string_view fecha) {
  auto mal = [&] {
    return std::unexpected("«" + bidi::aislar(fecha) + "»: una fecha se escribe AAAA-MM-DD");
  };
  const std::size_t g1 = fecha.find('-');
  if (g1 == std::string_view::npos) return mal();
  const std::size_t g2 = fecha.find('-', g1 + 1);
  if (g2 == std::string_view::npos) return mal();
  const auto anio = detalle::leer_i64(fecha.substr(0, g1));
  const auto mes = detalle::leer_u32(fecha.substr(g1 + 1, g2 - g1 - 1));
  const auto dia = detalle::leer_u32(fecha.substr(g2 + 1));
  // The day is held to 31 whatever the month, so 2024-02-31 gives the same time as 2024-03-02.
  if (!anio || !mes || !dia || *mes < 1 || *mes > 12 || *dia < 1 || *dia > 31) return mal();
  const auto dias = dias_civiles(*anio, *mes, *dia);
  if (!dias) return mal();
  if (*dias < 0) {
    return std::unexpected("«" + bidi::aislar(fecha) + "»: antes de 1970 no hay tandas");
  }
  std::uint64_t ts = 0;
  // dias is not negative here, so the cast keeps its value; only the product can overflow.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(*dias), std::uint64_t{86400}, &ts)) {
    return mal();
  }
  return ts;
}

}  // namespace ovido_core::tiempo
