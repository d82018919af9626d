#pragma once
// The time line of batches (time per ordinal, batches per UTC month, oldest and newest
// time), time windows and UTC calendar helpers (proleptic Gregorian). Plain values; a
// time line is changed only by its owner's thread. Errors are display texts.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovido_core/seleccion.hpp"

namespace ovido_core::tiempo {

// The window a project looks through: the whole history, one month (key such as
// "2024-03", not validated) or an explicit batch selection.
struct Ventana {
  enum class Tipo : std::uint8_t { Todo = 0, Mes = 1, Tandas = 2 };
  Tipo tipo = Tipo::Todo;
  std::string mes;                 // for Tipo::Mes
  seleccion::Seleccion tandas;     // for Tipo::Tandas

  static Ventana todo();
  static Ventana de_mes(std::string mes);
  static Ventana de_tandas(seleccion::Seleccion sel);

  // "todo", the month text, or the selection's label.
  std::string etiqueta() const;
  bool operator==(const Ventana&) const = default;
};

// Month keys (as `mes_de` writes them) in the order of time: a key with a longer year is
// a later one (years past 9999 have five digits or more), keys of one length compare as
// text. Transparent.
struct OrdenMeses {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};
using MesesConCuenta = std::map<std::string, std::uint32_t, OrdenMeses>;

class LineaTiempo {
 public:
  // Records one batch: its month (time 0 counts in 1970-01), the count, oldest and
  // newest known time (0 is unknown and never becomes either), and its time slot
  // (a later batch with the same ordinal overwrites the time).
  void ingerir(std::uint64_t orden, std::uint64_t ts);

  // Time of the batch with this ordinal; 0 when none was recorded (or its time was 0).
  std::uint64_t ts_de(std::uint64_t orden) const;
  // Number of time slots: highest ordinal + 1 (saturating), 0 when empty.
  std::uint64_t largo() const;

  // Batches per month key, oldest month first.
  const MesesConCuenta& meses() const { return meses_; }
  std::uint64_t cuenta() const { return cuenta_; }
  std::uint64_t ts_min() const { return ts_min_; }
  std::uint64_t ts_max() const { return ts_max_; }

  // The newest month key, none when no batch was recorded.
  std::optional<std::string> ultimo_mes() const;
  // "" and "todo" -> whole history; "ultimo" -> newest month (or whole history when
  // there is none); any other text -> that month, unchanged.
  Ventana ventana(std::string_view texto) const;
  // None for the whole history, else the window's batches (an unreadable month gives
  // the empty selection).
  std::optional<seleccion::Seleccion> resolver(const Ventana& v) const;
  // Batches with a known time from 00:00:00 of `desde` to 23:59:59 of `hasta`, or the
  // date's error text, or "«D..H»: el desde viene después del hasta".
  std::expected<seleccion::Seleccion, std::string> rango_fechas(std::string_view desde,
                                                                std::string_view hasta) const;
  // Batches with a known time not before ts_max - dias * 86400 (saturating).
  seleccion::Seleccion ultimos_dias(std::uint64_t dias) const;

 private:
  // Ordinals below this cap keep their time in a dense vector; larger ones go to a map,
  // so one corrupt ordinal cannot allocate an absurd amount of memory.
  static constexpr std::uint64_t kDensoMax = std::uint64_t{1} << 22;

  template <class Pred>
  seleccion::Seleccion elegir(Pred pred) const;

  std::vector<std::uint64_t> densos_;
  std::map<std::uint64_t, std::uint64_t> dispersos_;
  std::optional<std::uint64_t> orden_max_;
  MesesConCuenta meses_;
  std::uint64_t cuenta_ = 0;
  std::uint64_t ts_min_ = 0;
  std::uint64_t ts_max_ = 0;
};

// UTC date of a time as AAAA-MM-DD (year with at least four digits).
std::string fecha_de(std::uint64_t ts);
// UTC month key of a time, AAAA-MM.
std::string mes_de(std::uint64_t ts);
// UTC year and month (1 to 12) of a time.
std::pair<std::int64_t, std::uint32_t> anio_mes(std::uint64_t ts);
// Time of 00:00:00 UTC of an AAAA-MM-DD date, or "«F»: una fecha se escribe AAAA-MM-DD"
// (also when the seconds do not fit) or "«F»: antes de 1970 no hay tandas", with F isolated
// by bidi::aislar (a text written right to left cannot reorder the sentence).
std::expected<std::uint64_t, std::string> ts_de_fecha(std::string_view fecha);
// Days from 1970-01-01 to the date (negative before it); the day is not checked against
// the month's length. None when the result does not fit in 64 bits.
std::optional<std::int64_t> dias_civiles(std::int64_t anio, std::uint32_t mes, std::uint32_t dia);

}  // namespace ovido_core::tiempo
