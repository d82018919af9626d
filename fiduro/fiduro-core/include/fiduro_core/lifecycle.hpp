#pragma once
// Identity lifecycle records: multi-signed revocations of a key (from a moment, optionally
// until another), key rotations signed by both keys, and retractions of one's own
// attestations. Decoded records are plain data until a check accepts them.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "fiduro_core/registros.hpp"

namespace fiduro_core::lifecycle {

// Index 0 to 2. Only `Comprometida` carries behaviour (fork proofs, rotation walks).
enum class RevReason : std::uint32_t { Comprometida = 0, Retirada = 1, Reemplazada = 2 };

struct Revocation {
  identity::PublicKey target{};  // the revoked key (not its id)
  RevReason reason = RevReason::Comprometida;
  std::uint64_t effective_from = 0;      // inclusive
  std::optional<std::uint64_t> until;    // exclusive; absent: for ever
  multisig::MultiSignature signatures;   // over the canonical bytes

  bool operator==(const Revocation&) const = default;

  static Revocation create(const identity::PublicKey& target, RevReason reason, std::uint64_t effective_from,
                           std::optional<std::uint64_t> until, std::span<const identity::Keypair* const> firmantes);
  // format::grafo::mensaje_revocacion_clave of target, reason index, from and until.
  std::vector<std::uint8_t> canonical_bytes() const;
  // Distinct valid signers among `aceptados` must reach `requeridos`.
  std::expected<umbral::Recuento, multisig::MultiSigError> verify(
      std::size_t requeridos, std::span<const identity::IdentityId> aceptados) const;
  // No failing signature and at least one valid signer.
  bool signatures_valid() const;
  identity::IdentityId target_id() const { return identity::IdentityId::from_public_key(target); }
  bool activa_en(std::uint64_t t) const { return effective_from <= t && (!until || t < *until); }
};

struct KeyRotation {
  identity::PublicKey old_key{};
  identity::PublicKey new_key{};
  std::uint64_t at = 0;
  identity::Signature old_signature{};
  identity::Signature new_signature{};

  bool operator==(const KeyRotation&) const = default;

  static KeyRotation create(const identity::Keypair& vieja, const identity::Keypair& nueva, std::uint64_t at);
  // format::grafo::mensaje_rotacion_clave of old_key, new_key and at.
  std::vector<std::uint8_t> canonical_bytes() const;
  // The old key's signature first (its error stops the check), then the new key's.
  std::expected<void, FiduroError> verify() const;
  identity::IdentityId old_id() const { return identity::IdentityId::from_public_key(old_key); }
  identity::IdentityId new_id() const { return identity::IdentityId::from_public_key(new_key); }
};

struct Retractacion {
  std::array<std::uint8_t, 32> atestacion{};  // Attestation::stable_hash of the withdrawn one
  identity::IdentityId emisor;                // valid only when BLAKE3(clave)
  identity::PublicKey clave{};
  std::uint64_t marca_tiempo = 0;
  identity::Signature firma{};

  bool operator==(const Retractacion&) const = default;

  static Retractacion create(const identity::Keypair& kp, const std::array<std::uint8_t, 32>& atestacion,
                             std::uint64_t marca_tiempo);
  // "fiduro-retractacion", 0x01, atestacion, marca_tiempo u64 LE: the tag length + 41.
  static std::vector<std::uint8_t> canonical_bytes(const std::array<std::uint8_t, 32>& atestacion,
                                                   std::uint64_t marca_tiempo);
  // AtestadorNoCorresponde before any signature work, then the signature's error.
  std::expected<void, FiduroError> verify() const;
};

void encode(codec::Writer& w, RevReason r);
codec::Status decode(codec::Reader& r, RevReason& x);  // index above 2: DeCustom
void encode(codec::Writer& w, const Revocation& x);
codec::Status decode(codec::Reader& r, Revocation& x);
void encode(codec::Writer& w, const KeyRotation& x);
codec::Status decode(codec::Reader& r, KeyRotation& x);
void encode(codec::Writer& w, const Retractacion& x);
codec::Status decode(codec::Reader& r, Retractacion& x);

}  // namespace fiduro_core::lifecycle
