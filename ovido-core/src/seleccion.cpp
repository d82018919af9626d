/*
 * Keeps a set of batch ordinals as sorted, disjoint, inclusive ranges and narrows a list of events
 * down to such a set. Building from ordinals or ranges and adding a range join neighbours that
 * touch. Removing a range relies on that form and keeps it, and the membership test needs the
 * ranges ascending for its binary search. The focus function starts from what the time line
 * resolves for a window, then keeps the events that also pass the filter.
 */
#include "ovido_core/seleccion.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "ovido_core/evento.hpp"
#include "ovido_core/tiempo.hpp"

namespace ovido_core::seleccion {
namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Testing against kMax - b before adding keeps the sum from wrapping round to a small number.
std::uint64_t suma_sat(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Ordinals in [f, l]; the full u64 range has one more than fits, so it saturates.
std::uint64_t largo(const Tramo& t) { return suma_sat(t.second - t.first, 1); }
}  // namespace

Seleccion Seleccion::de_ordenes(std::vector<std::uint64_t> ordenes) {
  std::sort(ordenes.begin(), ordenes.end());
  ordenes.erase(std::unique(ordenes.begin(), ordenes.end()), ordenes.end());
  Seleccion s;
  for (std::uint64_t o : ordenes) {
    // An ordinal right after the last range extends it, which needs the sorted, duplicate-free
    // input made above: 3, 4, 5, 9 become 3-5 and 9-9.
    if (!s.tramos.empty() && s.tramos.back().second != kMax && s.tramos.back().second + 1 == o) {
      s.tramos.back().second = o;
    } else {
      s.tramos.emplace_back(o, o);
    }
  }
  return s;
}

Seleccion Seleccion::de_tramos(std::vector<Tramo> tramos) {
  Seleccion s{std::move(tramos)};
  s.normalizar();
  return s;
}

Seleccion Seleccion::tramo(std::uint64_t a, std::uint64_t b) {
  return Seleccion{{{std::min(a, b), std::max(a, b)}}};
}

void Seleccion::normalizar() {
  for (auto& t : tramos) {
    if (t.first > t.second) std::swap(t.first, t.second);
  }
  std::sort(tramos.begin(), tramos.end());
  std::vector<Tramo> out;
  out.reserve(tramos.size());
  for (const auto& t : tramos) {
    // Ranges that only touch are joined too: after 1-3, 4-6 gives 1-6 while 5-6 stays apart. The
    // saturating sum matters when a range ends at the maximum.
    if (!out.empty() && t.first <= suma_sat(out.back().second, 1)) {
      // The next range may lie wholly inside the last one, so after 1-9 the range 2-4 must not
      // pull the end back to 4.
      out.back().second = std::max(out.back().second, t.second);
    } else {
      out.push_back(t);
    }
  }
  tramos = std::move(out);
}

void Seleccion::agregar(std::uint64_t a, std::uint64_t b) {
  tramos.emplace_back(std::min(a, b), std::max(a, b));
  normalizar();
}

void Seleccion::quitar(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t lo = std::min(a, b);
  const std::uint64_t hi = std::max(a, b);
  std::vector<Tramo> out;
  // Removing the middle of one range splits it in two, hence room for one more.
  out.reserve(tramos.size() + 1);
  for (const auto& [f, l] : tramos) {
    if (l < lo || f > hi) {
      out.emplace_back(f, l);
      continue;
    }
    // Removing 4-6 from 1-9 leaves 1-3 and 7-9. Neither bound can wrap: f < lo means lo is at
    // least 1, and l > hi means hi is below the maximum.
    if (f < lo) out.emplace_back(f, lo - 1);
    if (l > hi) out.emplace_back(hi + 1, l);
  }
  tramos = std::move(out);
}

std::uint64_t Seleccion::cuantas() const {
  std::uint64_t n = 0;
  for (const auto& t : tramos) n = suma_sat(n, largo(t));
  return n;
}

bool Seleccion::contiene(std::uint64_t orden) const {
  // Finds the first range that starts after the ordinal; with disjoint ranges, only the one before
  // it can hold the ordinal.
  auto it = std::upper_bound(tramos.begin(), tramos.end(), orden,
                             [](std::uint64_t o, const Tramo& t) { return o < t.first; });
  if (it == tramos.begin()) return false;
  return std::prev(it)->second >= orden;
}

std::string Seleccion::etiqueta() const {
  if (tramos.empty()) return "seleccion vacia";
  if (tramos.size() == 1) return std::to_string(largo(tramos[0])) + " tandas seguidas";
  return std::to_string(cuantas()) + " tandas en " + std::to_string(tramos.size()) + " tramos";
}

std::optional<std::string_view> tipo_de(std::string_view mensaje) {
  static constexpr std::array<std::string_view, 11> kTipos = {
      "feat", "fix", "test", "docs", "refactor", "chore", "perf", "style", "build", "ci", "revert"};
  const std::size_t i = mensaje.find_first_of(":(");
  if (i == std::string_view::npos || i == 0) return std::nullopt;
  const std::string_view cabeza = mensaje.substr(0, i);
  for (std::string_view t : kTipos) {
    // The result is a view into the message, so it is valid only while that text lives.
    if (t == cabeza) return cabeza;
  }
  return std::nullopt;
}

std::optional<Seleccion> conjunto_en_foco(const std::vector<evento::Evento>& eventos,
                                          const tiempo::LineaTiempo& linea,
                                          const tiempo::Ventana& ventana, const Filtro& filtro) {
  std::optional<Seleccion> base = linea.resolver(ventana);
  // Without a filter the window's answer passes through, and no value means no restriction, unlike
  // an empty selection, which holds no batch.
  if (filtro.texto.empty() && filtro.tipo.empty() && filtro.autor.empty()) return base;
  std::vector<std::uint64_t> ordenes;
  for (const auto& e : eventos) {
    if (base && !base->contiene(e.orden)) continue;
    if (filtro.pasa(e)) ordenes.push_back(e.orden);
  }
  return Seleccion::de_ordenes(std::move(ordenes));
}

}  // namespace ovido_core::seleccion
