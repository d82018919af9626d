#pragma once
// Signed build attestations: who built what, whether it passed, and the artifact's hash;
// the passing-build threshold and the agreed artifact.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corla_core/identity.hpp"
#include "corla_review/partes.hpp"
#include "corla_review/verificado.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace corla_review::atestacion {

using Hash = std::array<std::uint8_t, 32>;
using Clave = std::array<std::uint8_t, 32>;

struct ContenidoAtestacion {
  std::uint32_t version = 1;
  Clave atestador{};  // signer
  Hash objetivo{};    // what was built
  bool verde = false;
  std::optional<Hash> artefacto;
  format::Texto detalle;
  std::uint64_t marca_tiempo = 0;

  bool operator==(const ContenidoAtestacion&) const = default;
  // "corla-atestacion-build", 0x00, ...: 105 + L bytes, 137 + L with an artifact.
  std::vector<std::uint8_t> bytes_canonicos() const;
};

struct AtestacionFirmada {
  ContenidoAtestacion contenido;
  corla_core::identity::Signature firma{};

  bool operator==(const AtestacionFirmada&) const = default;
  bool verificar() const;
  static std::optional<Verificado<AtestacionFirmada>> verificado(AtestacionFirmada a);
  codec::Bytes serializar() const;
  static std::optional<AtestacionFirmada> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const AtestacionFirmada& x);
codec::Status decode(codec::Reader& r, AtestacionFirmada& x);

using AtestacionVerificada = Verificado<AtestacionFirmada>;

// At least n distinct attesters reported a passing build of `objetivo` (other targets
// count nowhere; with `aceptadas`, only those attesters count).
bool umbral_verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n);
bool umbral_verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n,
                  std::span<const Clave> aceptadas);
// The same counting keys of one party (see `Partes`) as one attester; `aceptadas` (when
// given) still lists keys.
bool umbral_verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n,
                  const Partes& partes, std::optional<std::span<const Clave>> aceptadas = std::nullopt);
// The one artifact hash that every passing, hashed attestation of `objetivo` names; none
// when two differ or there is none.
std::optional<Hash> artefacto_consensuado(const Hash& objetivo, std::span<const AtestacionVerificada> ats);
std::optional<Hash> artefacto_consensuado(const Hash& objetivo, std::span<const AtestacionVerificada> ats,
                                          std::span<const Clave> aceptadas);

}  // namespace corla_review::atestacion
