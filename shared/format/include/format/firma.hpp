#pragma once
// Author seals of signed commits: one Ed25519 signature (Simple) or a threshold of
// co-signatures (Garvel).
// Threads: plain values.

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "format/codec.hpp"

namespace format::firma {

using Clave = std::array<std::uint8_t, 32>;  // Ed25519 public key
using Firma = std::array<std::uint8_t, 64>;  // Ed25519 signature (R then S)

// 96 bytes: key then signature, no length.
struct CoFirma {
  Clave clave{};
  Firma firma{};
  bool operator==(const CoFirma&) const = default;
};

struct SelloSimple {
  Firma firma{};  // the author's signature over the 32-byte commit id
  bool operator==(const SelloSimple&) const = default;
};

struct SelloGarvel {
  std::uint32_t umbral = 0;
  std::vector<CoFirma> firmas;
  bool operator==(const SelloGarvel&) const = default;
};

// Variant index 0 = Simple, 1 = Garvel (the encoded indexes).
using SelloAutor = std::variant<SelloSimple, SelloGarvel>;

void encode(codec::Writer& w, const CoFirma& c);
codec::Status decode(codec::Reader& r, CoFirma& c);
void encode(codec::Writer& w, const SelloAutor& s);
codec::Status decode(codec::Reader& r, SelloAutor& s);  // index above 1: DeCustom

}  // namespace format::firma
