#pragma once
// The epoch seal of a sovereign counter and the exact bytes that are signed for it.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>

#include "format/codec.hpp"

namespace format::tipos {

struct SelloEpoca {
  std::uint64_t epoca = 0;                // number of the sealed epoch
  std::uint64_t total = 0;                // cumulative total at sealing
  std::array<std::uint8_t, 32> cabeza{};  // head of the counter's log at sealing
  std::uint64_t entradas = 0;             // entries of that log at sealing
  std::array<std::uint8_t, 32> ancla{};   // hash() of the previous epoch's seal
  std::array<std::uint8_t, 32> clave{};   // the sealer's Ed25519 public key
  std::array<std::uint8_t, 64> firma{};   // signature by `clave` over mensaje()

  bool operator==(const SelloEpoca&) const = default;

  // "sabro::sello-epoca", u16 1, epoca, total, cabeza, entradas, ancla, clave; integers
  // fixed-width little-endian; the tag plus 122 bytes. Cannot fail.
  codec::Bytes mensaje() const;
  // BLAKE3 of exactly mensaje(); the signature is not hashed.
  std::array<std::uint8_t, 32> hash() const;
};

inline constexpr std::size_t kSelloMensajeCuerpo = 122;

// The seven fields in order, integers as varints (only ever inside a SuperBloque).
void encode(codec::Writer& w, const SelloEpoca& s);
codec::Status decode(codec::Reader& r, SelloEpoca& s);

}  // namespace format::tipos
