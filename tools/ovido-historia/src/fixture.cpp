/*
 * Turns fixture text into events in one pass and stops at the first bad line, reporting its
 * number. A `tanda` line starts an event and each `toca` line adds a touch to the latest one, so
 * line order carries meaning. Fields are split as views into the caller's text and copied into
 * strings only when stored, so the events can outlive that text.
 */
#include "fixture.hpp"

#include <charconv>

#include "ovido_core/tiempo.hpp"

namespace ovido_historia {
namespace {
using ovido_core::evento::Evento;

// Empty fields are kept: "a", tab, tab, "b" gives "a", "", "b". Even an empty line yields one
// field, so `c[0]` below always exists.
std::vector<std::string_view> campos(std::string_view linea) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = linea.find('\t', i);
    if (j == std::string_view::npos) {
      out.push_back(linea.substr(i));
      return out;
    }
    out.push_back(linea.substr(i, j - i));
    i = j + 1;
  }
}

std::optional<std::uint64_t> entero(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // `from_chars` stops at the first non-digit without failing, so the end pointer must be checked
  // too: "12x" would otherwise read as 12.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Plain Unix seconds, or AAAA-MM-DD with an optional THH:MM:SS (UTC).
std::expected<std::uint64_t, std::string> momento(std::string_view s) {
  // Digits alone are tried first, so "20240101" is taken as seconds, not as a date.
  if (auto v = entero(s)) return *v;
  std::string_view fecha = s;
  std::uint64_t extra = 0;
  if (const std::size_t t = s.find('T'); t != std::string_view::npos) {
    fecha = s.substr(0, t);
    const std::string_view hora = s.substr(t + 1);
    if (hora.size() != 8 || hora[2] != ':' || hora[5] != ':') {
      return std::unexpected("hora ilegible «" + std::string(hora) + "» (HH:MM:SS)");
    }
    const auto h = entero(hora.substr(0, 2));
    const auto m = entero(hora.substr(3, 2));
    const auto sg = entero(hora.substr(6, 2));
    if (!h || !m || !sg || *h > 23 || *m > 59 || *sg > 59) {
      return std::unexpected("hora ilegible «" + std::string(hora) + "» (HH:MM:SS)");
    }
    // "01:02:03" adds 3600 + 120 + 3 = 3723 seconds to the start of the day.
    extra = *h * 3600 + *m * 60 + *sg;
  }
  auto base = ovido_core::tiempo::ts_de_fecha(fecha);
  if (!base) return std::unexpected(base.error());
  std::uint64_t ts = 0;
  if (__builtin_add_overflow(*base, extra, &ts))
    return std::unexpected("«" + std::string(s) + "»: no cabe en 64 bits de segundos");
  return ts;
}
}  // namespace

std::expected<std::vector<Evento>, std::string> leer_fixture(std::string_view texto) {
  std::vector<Evento> eventos;
  std::size_t numero = 0;
  std::size_t i = 0;
  // A byte order mark some editors put first: not part of the first line.
  if (texto.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < texto.size()) {
    std::size_t fin = texto.find('\n', i);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view linea = texto.substr(i, fin - i);
    i = fin + 1;
    // Counted before blank and `#` lines are skipped, so the number in an error matches the line
    // in the file.
    ++numero;
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    if (linea.empty() || linea.starts_with('#')) continue;
    auto error = [&](const std::string& que) {
      return std::unexpected("línea " + std::to_string(numero) + ": " + que);
    };
    const auto c = campos(linea);
    if (c[0] == "tanda") {
      if (c.size() != 6) return error("una tanda lleva 6 campos: tanda, orden, ts, id, autor, descripcion");
      const auto orden = entero(c[1]);
      if (!orden) return error("orden ilegible «" + std::string(c[1]) + "»");
      const auto ts = momento(c[2]);
      if (!ts) return error(ts.error());
      Evento e;
      e.orden = *orden;
      e.ts = *ts;
      e.id = std::string(c[3]);
      e.autor = std::string(c[4]);
      e.descripcion = std::string(c[5]);
      eventos.push_back(std::move(e));
    } else if (c[0] == "toca") {
      if (c.size() != 4) return error("un toque lleva 4 campos: toca, ruta, simbolo, accion");
      if (eventos.empty()) return error("toque antes de la primera tanda");
      // Touches belong to the last event pushed; the check above guarantees there is one.
      eventos.back().tocados.push_back({std::string(c[1]), std::string(c[2]), std::string(c[3])});
    } else {
      return error("la línea empieza con «" + std::string(c[0]) + "»; se espera tanda, toca o #");
    }
  }
  return eventos;
}

}  // namespace ovido_historia
