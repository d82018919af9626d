#pragma once
// The threshold tally: how many distinct parties voted in favour. A vote is a 32-byte key
// and a yes or no; with an accepted list, votes of other keys count nowhere. Callers
// compare `firmantes_distintos` with their threshold, so repeated votes of one key never
// count more than once there.
// Threads: pure functions on plain values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>

namespace umbral {

using Clave = std::array<std::uint8_t, 32>;
using Voto = std::pair<Clave, bool>;  // (key, in favour)

struct Recuento {
  std::size_t a_favor = 0;              // counted votes in favour (a repeated key counts again)
  std::size_t en_contra = 0;            // counted votes against
  std::size_t firmantes_distintos = 0;  // distinct keys among the counted votes in favour

  bool operator==(const Recuento&) const = default;
};

// Incremental form of `evaluar` for callers that map their own records to votes.
class Contador {
 public:
  explicit Contador(std::optional<std::span<const Clave>> aceptadas) : aceptadas_(aceptadas) {}
  // Whether the key would be counted (always true without an accepted list).
  bool aceptada(const Clave& k) const;
  void votar(const Clave& k, bool a_favor);
  Recuento recuento() const { return {a_favor_, en_contra_, distintos_.size()}; }

 private:
  std::optional<std::span<const Clave>> aceptadas_;
  std::size_t a_favor_ = 0;
  std::size_t en_contra_ = 0;
  std::set<Clave> distintos_;
};

// Tallies `votos` in order; with `aceptadas` (searched linearly) a vote of an unlisted key
// is skipped. An empty accepted list skips every vote; no list counts every vote.
template <class Votos>
Recuento evaluar(const Votos& votos, std::optional<std::span<const Clave>> aceptadas = std::nullopt) {
  Contador c(aceptadas);
  for (const auto& [k, si] : votos) c.votar(k, si);
  return c.recuento();
}

}  // namespace umbral
