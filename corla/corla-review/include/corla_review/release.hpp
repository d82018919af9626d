/*
 * Declares a release as two layers, the content an author signs and that content joined to its
 * signature, with the check and the id both derived from the content's canonical bytes and a
 * separate codec for transport.
 */
#pragma once
// Signed releases: a named commit with notes.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "corla_core/identity.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace corla_review::release {

struct ContenidoRelease {
  std::uint32_t version = 1;
  std::array<std::uint8_t, 32> autor{};   // signer
  std::array<std::uint8_t, 32> commit{};
  format::Texto nombre;
  format::Texto notas;
  std::uint64_t marca_tiempo = 0;

  bool operator==(const ContenidoRelease&) const = default;
  // "corla-release", 0x00, ...: 98 + L1 + L2 bytes.
  std::vector<std::uint8_t> bytes_canonicos() const;
};

struct ReleaseFirmado {
  ContenidoRelease contenido;
  corla_core::identity::Signature firma{};

  bool operator==(const ReleaseFirmado&) const = default;
  bool verificar() const;
  std::array<std::uint8_t, 32> id() const;
  codec::Bytes serializar() const;
  // Gives nullopt when decoding fails. The signature is not checked on the way, so a decoded
  // record still has to pass `verificar`.
  static std::optional<ReleaseFirmado> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const ReleaseFirmado& x);
codec::Status decode(codec::Reader& r, ReleaseFirmado& x);

}  // namespace corla_review::release
