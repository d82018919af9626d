#pragma once
// Identity ids: the BLAKE3 digest of an Ed25519 public key, compared and hashed as bytes.
// Threads: plain values.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "format/codec.hpp"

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

}  // namespace fiduro_core::identity
