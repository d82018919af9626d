/*
 * Turns signed attestations into name proposals and binds accepted ones in a book. The signature
 * is checked before the kind, so an altered attestation is reported as invalid whatever it claims.
 */
#include "fiduro_petnames/presentacion.hpp"

namespace fiduro_petnames {

std::expected<Presentacion, RechazoPresentacion> Presentacion::de_atestacion(const fiduro_core::attest::Attestation& a) {
  if (!a.verify()) return std::unexpected(RechazoPresentacion::AtestacionInvalida);
  if (a.claim.kind.view() != "petname") return std::unexpected(RechazoPresentacion::NoEsPetname);
  return Presentacion{a.claim.value, a.issuer, a.claim.subject};
}

std::expected<void, IdentityId> aceptar(Libreta& libreta, const Presentacion& p) {
  return libreta.nombrar(p.sujeto, p.nombre);
}

}  // namespace fiduro_petnames
