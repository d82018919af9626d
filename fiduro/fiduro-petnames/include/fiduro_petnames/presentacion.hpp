#pragma once
// A name that an identity proposes for someone through a signed "petname" attestation.
// Whose proposals to accept is the caller's decision.
// Threads: plain values and pure functions.

#include <expected>

#include "fiduro_core/registros.hpp"
#include "fiduro_petnames/libreta.hpp"

namespace fiduro_petnames {

enum class RechazoPresentacion : std::uint8_t {
  AtestacionInvalida = 0,  // Attestation::verify failed
  NoEsPetname = 1,         // the claim's kind is not exactly "petname"
};

struct Presentacion {
  format::Texto nombre;  // the claim's value
  IdentityId emisor;     // who proposes it
  IdentityId sujeto;     // whom it names

  bool operator==(const Presentacion&) const = default;
  static std::expected<Presentacion, RechazoPresentacion> de_atestacion(const fiduro_core::attest::Attestation& a);
};

// `nombrar` of the presentation's subject and name; the proposer is not consulted.
std::expected<void, IdentityId> aceptar(Libreta& libreta, const Presentacion& p);

}  // namespace fiduro_petnames
