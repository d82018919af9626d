#pragma once
// Identity ids (the BLAKE3 digest of an Ed25519 public key, compared and hashed as bytes)
// and registered identities.
// Threads: plain values.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "format/codec.hpp"
#include "format/texto.hpp"

namespace fiduro_core::identity {

struct IdentityId {
  std::array<std::uint8_t, 32> bytes{};

  auto operator<=>(const IdentityId&) const = default;
  bool operator==(const IdentityId&) const = default;

  static IdentityId from_public_key(const std::array<std::uint8_t, 32>& public_key);
  // Display: the first six bytes as 12 lower-case hex digits, then "…" (U+2026).
  std::string to_string() const;
};

// The 32 bytes raw, no length.
void encode(codec::Writer& w, const IdentityId& id);
codec::Status decode(codec::Reader& r, IdentityId& id);

// Four kinds, compared only for equality by the trust policy; encoded by index 0 to 3.
enum class IdentityKind : std::uint32_t { Persona = 0, Organizacion = 1, Servicio = 2, Dispositivo = 3 };

struct Identity {
  IdentityKind kind = IdentityKind::Persona;
  std::array<std::uint8_t, 32> public_key{};
  format::Texto nombre;

  bool operator==(const Identity&) const = default;
  IdentityId id() const { return IdentityId::from_public_key(public_key); }
};

void encode(codec::Writer& w, IdentityKind k);
codec::Status decode(codec::Reader& r, IdentityKind& k);  // index above 3: DeCustom
void encode(codec::Writer& w, const Identity& x);
codec::Status decode(codec::Reader& r, Identity& x);

}  // namespace fiduro_core::identity
