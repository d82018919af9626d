#include "fiduro_petnames/presentacion.hpp"

namespace fiduro_petnames {

std::expected<Presentacion, RechazoPresentacion> Presentacion::de_atestacion(const fiduro_core::attest::Attestation& a) {
  if (!a.verify()) return std::unexpected(RechazoPresentacion::AtestacionInvalida);
  if (a.claim.kind.view() != "petname") return std::unexpected(RechazoPresentacion::NoEsPetname);
  return Presentacion{a.claim.value, a.issuer, a.claim.subject};
}

std::expected<void, IdentityId> aceptar(Libreta& libreta, const Presentacion& p) {
  if (auto duenio = libreta.id_de(p.nombre); duenio && *duenio != p.sujeto) return std::unexpected(*duenio);
  // The book holds one's own names: someone else's proposal may fill a gap, never rename.
  if (auto propio = libreta.nombre_de(p.sujeto); propio && *propio != p.nombre) return std::unexpected(p.sujeto);
  return libreta.nombrar(p.sujeto, p.nombre);
}

}  // namespace fiduro_petnames
