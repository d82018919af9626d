#pragma once
// The identity family's signed vocabulary: claims, attestations (a claim signed by its
// issuer) and multi-signatures counted against a threshold.
// Records are plain data when decoded; only `verify`/`firma_valida` make them trusted.
// Threads: plain values and pure functions.
//
// Sections: claim / attestation / multi-signature.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "fiduro_core/ed25519.hpp"
#include "fiduro_core/identity.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"
#include "umbral/umbral.hpp"

namespace fiduro_core {

// ---- claim ----
namespace claim {

struct Claim {
  identity::IdentityId subject;
  format::Texto kind;   // "guardian" and "petname" carry meaning elsewhere
  format::Texto value;
  std::uint64_t issued_at = 0;

  bool operator==(const Claim&) const = default;
  // "fiduro_app-claim", 0x01, subject, issued_at u64 LE, u64 LE kind length, kind,
  // u64 LE value length, value: the tag length + 57 + n + m bytes.
  std::vector<std::uint8_t> canonical_bytes() const;
};

void encode(codec::Writer& w, const Claim& c);
codec::Status decode(codec::Reader& r, Claim& c);

}  // namespace claim

// ---- multi-signature (the signature reader is shared by every record here) ----
namespace multisig {

// A byte string of length 64: the single byte 0x40 and the 64 bytes.
void escribir_firma(codec::Writer& w, const identity::Signature& s);
// Reads a length and that many bytes; fails unless the length is exactly 64 (nothing is
// allocated from the untrusted length).
codec::Status leer_firma(codec::Reader& r, identity::Signature& s);

struct SingleSig {
  identity::IdentityId signer;
  identity::PublicKey public_key{};
  identity::Signature signature{};
  bool operator==(const SingleSig&) const = default;
};

struct MultiSigError {
  std::size_t requeridos = 0;
  std::size_t validos = 0;
  bool operator==(const MultiSigError&) const = default;
  // "multifirma insuficiente: {validos} firmantes distintos válidos, se requerían {requeridos}".
  std::string texto() const;
};

struct MultiSignature {
  std::vector<SingleSig> signatures;
  bool operator==(const MultiSignature&) const = default;

  // One signature per pair, in order, over `mensaje`.
  static MultiSignature create(std::span<const identity::Keypair* const> pares, std::span<const std::uint8_t> mensaje);
  // BLAKE3(public_key) = signer (checked first), and the signature verifies.
  static bool firma_valida(const SingleSig& s, std::span<const std::uint8_t> mensaje);
  // Valid entries vote in favour under their signer, invalid ones against.
  umbral::Recuento verdict(std::span<const std::uint8_t> mensaje) const;
  std::expected<umbral::Recuento, MultiSigError> verify_threshold(std::span<const std::uint8_t> mensaje,
                                                                  std::size_t requeridos) const;
  // Entries whose signer is not accepted count nowhere.
  std::expected<umbral::Recuento, MultiSigError> verify_threshold_in(
      std::span<const std::uint8_t> mensaje, std::size_t requeridos,
      std::span<const identity::IdentityId> aceptados) const;
};

void encode(codec::Writer& w, const SingleSig& s);
codec::Status decode(codec::Reader& r, SingleSig& s);
void encode(codec::Writer& w, const MultiSignature& m);  // count, then each entry
codec::Status decode(codec::Reader& r, MultiSignature& m);

}  // namespace multisig

// ---- attestation ----
namespace attest {

struct Attestation {
  claim::Claim claim;
  identity::IdentityId issuer;  // valid only when BLAKE3(public_key)
  identity::PublicKey public_key{};
  identity::Signature signature{};  // over the claim's canonical bytes

  bool operator==(const Attestation&) const = default;

  static Attestation create(const identity::Keypair& kp, claim::Claim c);
  // AtestadorNoCorresponde (no signature work), ClavePublicaInvalida, FirmaInvalida.
  std::expected<void, FiduroError> verify() const;
  // BLAKE3 of the claim's canonical bytes, public_key and signature (issuer not hashed).
  std::array<std::uint8_t, 32> stable_hash() const;
};

void encode(codec::Writer& w, const Attestation& a);
codec::Status decode(codec::Reader& r, Attestation& a);

}  // namespace attest

}  // namespace fiduro_core
