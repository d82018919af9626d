#pragma once
// Signed change proposals of the forge and their state (held beside the record).
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "corla_core/identity.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace corla_review::propuesta {

struct ContenidoPropuesta {
  std::uint32_t version = 1;
  std::array<std::uint8_t, 32> autor{};   // signer's Ed25519 public key
  std::array<std::uint8_t, 32> commit{};  // the proposed commit
  format::Texto titulo;
  format::Texto descripcion;
  std::uint64_t marca_tiempo = 0;

  bool operator==(const ContenidoPropuesta&) const = default;
  // "corla-propuesta", 0x00, version u32, autor, commit, u32 length + titulo,
  // u32 length + descripcion, time u64; all little-endian.
  std::vector<std::uint8_t> bytes_canonicos() const;
};

struct PropuestaFirmada {
  ContenidoPropuesta contenido;
  corla_core::identity::Signature firma{};

  bool operator==(const PropuestaFirmada&) const = default;
  // The signature by `autor` over the canonical bytes; false for a key that is not a point.
  bool verificar() const;
  std::array<std::uint8_t, 32> id() const;  // BLAKE3 of the canonical bytes
  codec::Bytes serializar() const;
  static std::optional<PropuestaFirmada> deserializar(codec::ByteView bytes);
};

struct Abierta {
  bool operator==(const Abierta&) const = default;
};
struct Fusionada {
  std::array<std::uint8_t, 32> hash{};
  bool operator==(const Fusionada&) const = default;
};
struct Cerrada {
  bool operator==(const Cerrada&) const = default;
};
// Variant indexes 0, 1 (with a 32-byte hash), 2.
using EstadoPropuesta = std::variant<Abierta, Fusionada, Cerrada>;

void encode(codec::Writer& w, const PropuestaFirmada& x);
codec::Status decode(codec::Reader& r, PropuestaFirmada& x);
void encode(codec::Writer& w, const EstadoPropuesta& e);
codec::Status decode(codec::Reader& r, EstadoPropuesta& e);  // index above 2: DeCustom

}  // namespace corla_review::propuesta
