#pragma once
// Signed issues of the forge and their state (held beside the record, not signed).
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "corla_core/identity.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace corla_review::issue {

struct ContenidoIssue {
  std::uint32_t version = 1;
  std::array<std::uint8_t, 32> autor{};  // signer's Ed25519 public key
  format::Texto titulo;
  std::uint64_t marca_tiempo = 0;

  bool operator==(const ContenidoIssue&) const = default;
  // "corla-issue", 0x00, version u32 LE, autor, u32 LE title length, title, time u64 LE.
  std::vector<std::uint8_t> bytes_canonicos() const;
};

struct IssueFirmado {
  ContenidoIssue contenido;
  corla_core::identity::Signature firma{};  // by `autor` over the canonical bytes

  bool operator==(const IssueFirmado&) const = default;
  // The signature by `autor` over the canonical bytes, checked like the other records;
  // false for a key that is not a point.
  bool verificar() const;
  // BLAKE3 of the canonical bytes (the signature is not hashed).
  std::array<std::uint8_t, 32> id() const;
  codec::Bytes serializar() const;
  // None on any decoding failure; trailing bytes ignored; nothing is verified.
  static std::optional<IssueFirmado> deserializar(codec::ByteView bytes);
};

enum class EstadoIssue : std::uint32_t { Abierto = 0, Cerrado = 1 };

void encode(codec::Writer& w, const IssueFirmado& x);
codec::Status decode(codec::Reader& r, IssueFirmado& x);
void encode(codec::Writer& w, EstadoIssue e);
codec::Status decode(codec::Reader& r, EstadoIssue& e);  // index above 1: DeCustom

}  // namespace corla_review::issue
