#pragma once
// Batch selections (sets of ordinals as sorted, disjoint, inclusive ranges), the
// conventional-commit type of a description and the batch filter. Plain values; any
// thread for distinct objects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovido_core::evento {
struct Evento;
}
namespace ovido_core::tiempo {
class LineaTiempo;
struct Ventana;
}  // namespace ovido_core::tiempo

namespace ovido_core::seleccion {

using Tramo = std::pair<std::uint64_t, std::uint64_t>;  // inclusive [first, last]

// Invariant after every building or normalising operation: first <= last, ranges
// ascending, and at least one ordinal between consecutive ranges.
struct Seleccion {
  std::vector<Tramo> tramos;

  // The selection of exactly these ordinals.
  static Seleccion de_ordenes(std::vector<std::uint64_t> ordenes);
  // These ranges, normalised (ends swapped, sorted, overlapping or adjacent merged).
  static Seleccion de_tramos(std::vector<Tramo> tramos);
  // The one range between `a` and `b`, in either order.
  static Seleccion tramo(std::uint64_t a, std::uint64_t b);

  void normalizar();
  // Adds or removes the range between `a` and `b`, in either order.
  void agregar(std::uint64_t a, std::uint64_t b);
  void quitar(std::uint64_t a, std::uint64_t b);

  // Number of ordinals; saturates at the largest u64 instead of wrapping.
  std::uint64_t cuantas() const;
  bool contiene(std::uint64_t orden) const;
  // "seleccion vacia", "{n} tandas seguidas" or "{n} tandas en {r} tramos".
  std::string etiqueta() const;

  bool operator==(const Seleccion&) const = default;
};

// The conventional-commit type ("feat", "fix", ...) before the first ':' or '(' of
// `mensaje`, as a view into it; none when absent or not one of the known types.
std::optional<std::string_view> tipo_de(std::string_view mensaje);

// Narrows batches by description text, commit type and author; an empty text sets no
// condition. Text and author match as substrings after full Unicode lower-casing.
struct Filtro {
  std::string texto;
  std::string tipo;
  std::string autor;

  bool pasa(const evento::Evento& e) const;
};

// The window's selection narrowed by the filter: the window's resolution unchanged
// when the filter is empty, else the ordinals of the events in it that pass.
std::optional<Seleccion> conjunto_en_foco(const std::vector<evento::Evento>& eventos,
                                          const tiempo::LineaTiempo& linea,
                                          const tiempo::Ventana& ventana, const Filtro& filtro);

}  // namespace ovido_core::seleccion
