// The time line of batches and time windows.
#include "ovido_core/tiempo.hpp"

#include <limits>

#include "numeros.hpp"

namespace ovido_core::tiempo {

using seleccion::Seleccion;

Ventana Ventana::todo() { return Ventana{}; }

Ventana Ventana::de_mes(std::string mes) {
  Ventana v;
  v.tipo = Tipo::Mes;
  v.mes = std::move(mes);
  return v;
}

Ventana Ventana::de_tandas(Seleccion sel) {
  Ventana v;
  v.tipo = Tipo::Tandas;
  v.tandas = std::move(sel);
  return v;
}

std::string Ventana::etiqueta() const {
  switch (tipo) {
    case Tipo::Todo: return "todo";
    case Tipo::Mes: return mes;
    case Tipo::Tandas: return tandas.etiqueta();
  }
  return "todo";
}

// A time of 0 counts as unknown: it leaves the bounds alone, yet the batch still adds to the count
// and to the month that mes_de gives for 0.
void LineaTiempo::ingerir(std::uint64_t orden, std::uint64_t ts) {
  ++meses_[mes_de(ts)];
  ++cuenta_;
  if (ts != 0) {
    if (ts_min_ == 0 || ts_min_ > ts) ts_min_ = ts;
    if (ts > ts_max_) ts_max_ = ts;
  }
  // Small ordinals index a vector directly, with 0 filling the gaps; larger ones go to the map, so
  // one huge ordinal does not force a huge vector.
  if (orden < kDensoMax) {
    if (orden >= densos_.size()) densos_.resize(orden + 1, 0);
    densos_[orden] = ts;
  } else {
    dispersos_[orden] = ts;
  }
  if (!orden_max_ || orden > *orden_max_) orden_max_ = orden;
}

std::uint64_t LineaTiempo::ts_de(std::uint64_t orden) const {
  if (orden < densos_.size()) return densos_[orden];
  // Below kDensoMax the map is never used, so an ordinal past the vector's end was not ingested.
  // The answer 0 also stands for a batch without a time.
  if (orden < kDensoMax) return 0;
  auto it = dispersos_.find(orden);
  return it == dispersos_.end() ? 0 : it->second;
}

// One past the highest ordinal, not the number of batches: a line holding just ordinal 7 gives 8.
// At the largest ordinal the sum would wrap to 0, so it stays there.
std::uint64_t LineaTiempo::largo() const {
  if (!orden_max_) return 0;
  if (*orden_max_ == std::numeric_limits<std::uint64_t>::max()) return *orden_max_;
  return *orden_max_ + 1;
}

std::optional<std::string> LineaTiempo::ultimo_mes() const {
  if (meses_.empty()) return std::nullopt;
  return meses_.rbegin()->first;
}

// "ultimo" is fixed to a month at the time of the call, so batches ingested later do not move the
// window. Other text is taken as a month unchecked; resolver later turns a malformed one into an
// empty selection.
Ventana LineaTiempo::ventana(std::string_view texto) const {
  if (texto.empty() || texto == "todo") return Ventana::todo();
  if (texto == "ultimo") {
    auto m = ultimo_mes();
    return m ? Ventana::de_mes(std::move(*m)) : Ventana::todo();
  }
  return Ventana::de_mes(std::string(texto));
}

// Every ordinal with a known time for which `pred(ts)` holds, ascending.
template <class Pred>
Seleccion LineaTiempo::elegir(Pred pred) const {
  std::vector<std::uint64_t> ordenes;
  for (std::uint64_t o = 0; o < densos_.size(); ++o) {
    // Skips both the gaps in the vector and the batches without a time.
    if (densos_[o] != 0 && pred(densos_[o])) ordenes.push_back(o);
  }
  for (const auto& [o, ts] : dispersos_) {
    if (ts != 0 && pred(ts)) ordenes.push_back(o);
  }
  return Seleccion::de_ordenes(std::move(ordenes));
}

std::optional<Seleccion> LineaTiempo::resolver(const Ventana& v) const {
  switch (v.tipo) {
    // No value tells the caller that nothing is restricted; an empty selection would shut out
    // every batch.
    case Ventana::Tipo::Todo: return std::nullopt;
    case Ventana::Tipo::Tandas: return v.tandas;
    case Ventana::Tipo::Mes: break;
  }
  const std::string_view m = v.mes;
  const std::size_t guion = m.find('-');
  if (guion == std::string_view::npos) return Seleccion{};
  // "2024-03" splits into "2024" and "03", which are compared as numbers with each batch's year
  // and month. A part that cannot be read selects nothing rather than everything.
  const auto anio = detalle::leer_i64(m.substr(0, guion));
  const auto mes = detalle::leer_u32(m.substr(guion + 1));
  if (!anio || !mes) return Seleccion{};
  const std::pair<std::int64_t, std::uint32_t> buscado{*anio, *mes};
  return elegir([&](std::uint64_t ts) { return anio_mes(ts) == buscado; });
}

std::expected<Seleccion, std::string> LineaTiempo::rango_fechas(std::string_view desde,
                                                                 std::string_view hasta) const {
  const auto a = ts_de_fecha(desde);
  if (!a) return std::unexpected(a.error());
  const auto b = ts_de_fecha(hasta);
  if (!b) return std::unexpected(b.error());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The end date counts in full: with both dates equal the range spans 86400 seconds. Near the
  // largest value the end is capped, since a wrapped one would fall before the start.
  const std::uint64_t fin = *b > kMax - 86399 ? kMax : *b + 86399;
  if (fin < *a) {
    return std::unexpected("«" + std::string(desde) + ".." + std::string(hasta) +
                           "»: el desde viene después del hasta");
  }
  const std::uint64_t ini = *a;
  return elegir([&](std::uint64_t ts) { return ts >= ini && ts <= fin; });
}

// Counts back from the newest known time, not from the clock. With a newest time of 1000000 and 2
// days, the cut is 1000000 - 172800 = 827200. A span reaching past 0 gives a cut of 0, which keeps
// every batch with a known time.
Seleccion LineaTiempo::ultimos_dias(std::uint64_t dias) const {
  std::uint64_t span = 0;
  if (__builtin_mul_overflow(dias, std::uint64_t{86400}, &span)) {
    span = std::numeric_limits<std::uint64_t>::max();
  }
  const std::uint64_t corte = span >= ts_max_ ? 0 : ts_max_ - span;
  return elegir([&](std::uint64_t ts) { return ts >= corte; });
}

}  // namespace ovido_core::tiempo
