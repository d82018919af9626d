#pragma once
// Co-change: which listed entities of one level were touched by the same batches.
// Pure function of its inputs; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_core/evento.hpp"
#include "ovido_core/nivel.hpp"
#include "ovido_core/seleccion.hpp"

namespace ovido_core::cocambio {

inline constexpr std::size_t kMaxAristas = 45;
inline constexpr std::size_t kMaxEntidades = 12;

struct Arista {
  std::string a;  // the smaller key in byte order
  std::string b;
  std::uint32_t peso = 0;  // considered batches that touched both
  bool operator==(const Arista&) const = default;
};

struct Cocambio {
  std::vector<Arista> aristas;     // heaviest first, at most 45
  std::uint64_t descartadas = 0;   // edges dropped beyond the 45
  std::uint64_t anchas = 0;        // batches touching more than 12 listed entities
  std::uint64_t tandas = 0;        // batches considered
  std::uint32_t peso_max = 0;

  // "{kept} aristas de {all}" and/or the wide-batch note, joined by " · "; none when
  // nothing was left out.
  std::optional<std::string> confesion() const;
  // Weight of the kept edge between x and y, in either order.
  std::optional<std::uint32_t> peso(std::string_view x, std::string_view y) const;
};

// Counts, over the events in `sel` (all when null), the batches that touched each pair
// of the listed entities at level `n`.
Cocambio co_cambio(const std::vector<evento::Evento>& eventos, nivel::Nivel n,
                   const std::vector<std::string>& claves, const seleccion::Seleccion* sel);

}  // namespace ovido_core::cocambio
