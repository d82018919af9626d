/*
 * Builds the byte strings that claims are signed over, signs them into attestations, and counts
 * multi-signatures against a threshold. An attestation carries one signature over its claim, while
 * a multi-signature holds a list over a message supplied by the caller. Both verification paths
 * first match the declared id to the hash of the key, then pass to verify_signature. Every
 * multi-signature count goes through contar, and the threshold variants hand its result to
 * umbral_de.
 */
#include "fiduro_core/registros.hpp"

#include "format/blake3.hpp"

namespace fiduro_core {

namespace {
void le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
umbral::Clave clave_de(const identity::IdentityId& id) { return id.bytes; }
}  // namespace

// ---- claim ----
namespace claim {

std::vector<std::uint8_t> Claim::canonical_bytes() const {
  static constexpr std::string_view kTag = "fiduro_app-claim";
  std::vector<std::uint8_t> out(kTag.begin(), kTag.end());
  // The 57 is the version byte, the 32-byte subject and three 8-byte integers. With kind "petname"
  // and value "ana" the total is 16 + 57 + 7 + 3 = 83 bytes.
  out.reserve(kTag.size() + 57 + kind.size() + value.size());
  out.push_back(0x01);
  out.insert(out.end(), subject.bytes.begin(), subject.bytes.end());
  le64(out, issued_at);
  // The length prefixes keep the two texts apart: without them, "ab" followed by "c" would give
  // the same signed bytes as "a" followed by "bc".
  le64(out, kind.size());
  out.insert(out.end(), kind.str().begin(), kind.str().end());
  le64(out, value.size());
  out.insert(out.end(), value.str().begin(), value.str().end());
  return out;
}

void encode(codec::Writer& w, const Claim& c) {
  identity::encode(w, c.subject);
  format::encode(w, c.kind);
  format::encode(w, c.value);
  codec::encode(w, c.issued_at);
}
codec::Status decode(codec::Reader& r, Claim& c) {
  CODEC_TRY(identity::decode(r, c.subject));
  CODEC_TRY(format::decode(r, c.kind));
  CODEC_TRY(format::decode(r, c.value));
  return codec::decode(r, c.issued_at);
}

}  // namespace claim

// ---- multi-signature ----
namespace multisig {

void escribir_firma(codec::Writer& w, const identity::Signature& s) { w.bytes(s); }

codec::Status leer_firma(codec::Reader& r, identity::Signature& s) {
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  // The destination is a fixed 64-byte array, so a length of 63 or 65 fails before any signature
  // byte is read.
  if (*n != 64) return std::unexpected(codec::Error::DeCustom);
  return r.raw(s);
}

std::string MultiSigError::texto() const {
  return "multifirma insuficiente: " + std::to_string(validos) + " firmantes distintos válidos, se requerían " +
         std::to_string(requeridos);
}

MultiSignature MultiSignature::create(std::span<const identity::Keypair* const> pares,
                                      std::span<const std::uint8_t> mensaje) {
  MultiSignature m;
  // Each pointer must be non-null. Repeated pairs are not removed, so the same pair given twice
  // produces two entries.
  for (const auto* kp : pares) m.signatures.push_back({kp->identity_id(), kp->public_key(), kp->sign(mensaje)});
  return m;
}

bool MultiSignature::firma_valida(const SingleSig& s, std::span<const std::uint8_t> mensaje) {
  // Votes are filed under signer, so without this match a valid signature by one key could be
  // counted for another identity.
  if (identity::IdentityId::from_public_key(s.public_key) != s.signer) return false;
  return identity::verify_signature(s.public_key, mensaje, s.signature).has_value();
}

namespace {
umbral::Recuento contar(const MultiSignature& m, std::span<const std::uint8_t> mensaje,
                        std::optional<std::span<const identity::IdentityId>> aceptados) {
  std::vector<umbral::Clave> lista;
  // An absent list and an empty one stay distinct: absent means no filter, while empty is passed
  // on as a filter with no ids.
  if (aceptados)
    for (const auto& id : *aceptados) lista.push_back(clave_de(id));
  // The counter is given a view of lista, which is why lista is declared first and outlives it.
  umbral::Contador c(aceptados ? std::optional<std::span<const umbral::Clave>>(lista) : std::nullopt);
  for (const auto& s : m.signatures) {
    // An entry whose signer is not accepted counts nowhere, whatever its validity.
    if (!c.aceptada(clave_de(s.signer))) continue;
    c.votar(clave_de(s.signer), MultiSignature::firma_valida(s, mensaje));
  }
  return c.recuento();
}

std::expected<umbral::Recuento, MultiSigError> umbral_de(umbral::Recuento r, std::size_t requeridos) {
  // Only distinct valid signers decide; votes against remain in the returned count for the caller
  // to inspect. With requeridos 0 even an empty list passes. On failure, two valid signers of
  // three required give {3, 2}.
  if (r.firmantes_distintos >= requeridos) return r;
  return std::unexpected(MultiSigError{requeridos, r.firmantes_distintos});
}
}  // namespace

umbral::Recuento MultiSignature::verdict(std::span<const std::uint8_t> mensaje) const {
  return contar(*this, mensaje, std::nullopt);
}

std::expected<umbral::Recuento, MultiSigError> MultiSignature::verify_threshold(std::span<const std::uint8_t> mensaje,
                                                                                std::size_t requeridos) const {
  return umbral_de(verdict(mensaje), requeridos);
}

std::expected<umbral::Recuento, MultiSigError> MultiSignature::verify_threshold_in(
    std::span<const std::uint8_t> mensaje, std::size_t requeridos,
    std::span<const identity::IdentityId> aceptados) const {
  return umbral_de(contar(*this, mensaje, aceptados), requeridos);
}

void encode(codec::Writer& w, const SingleSig& s) {
  identity::encode(w, s.signer);
  codec::encode(w, s.public_key);
  escribir_firma(w, s.signature);
}
codec::Status decode(codec::Reader& r, SingleSig& s) {
  CODEC_TRY(identity::decode(r, s.signer));
  CODEC_TRY(codec::decode(r, s.public_key));
  return leer_firma(r, s.signature);
}
void encode(codec::Writer& w, const MultiSignature& m) { codec::encode(w, m.signatures); }
codec::Status decode(codec::Reader& r, MultiSignature& m) { return codec::decode(r, m.signatures); }

}  // namespace multisig

// ---- attestation ----
namespace attest {

Attestation Attestation::create(const identity::Keypair& kp, claim::Claim c) {
  Attestation a;
  // Signing must come before the move on the next line, which leaves c in an unspecified state.
  a.signature = kp.sign(c.canonical_bytes());
  a.claim = std::move(c);
  a.issuer = kp.identity_id();
  a.public_key = kp.public_key();
  return a;
}

std::expected<void, FiduroError> Attestation::verify() const {
  if (identity::IdentityId::from_public_key(public_key) != issuer)
    return std::unexpected(FiduroError::AtestadorNoCorresponde);
  return identity::verify_signature(public_key, claim.canonical_bytes(), signature);
}

// The updates hash as one concatenation. Key and signature have fixed sizes, so they need no
// length prefixes after the claim. Two attestations that differ only in issuer share a hash,
// though at most one of them can pass verify, barring a hash collision.
std::array<std::uint8_t, 32> Attestation::stable_hash() const {
  format::blake3::Hasher h;
  h.update(claim.canonical_bytes());
  h.update(public_key);
  h.update(signature);
  return h.finalize();
}

void encode(codec::Writer& w, const Attestation& a) {
  claim::encode(w, a.claim);
  identity::encode(w, a.issuer);
  codec::encode(w, a.public_key);
  multisig::escribir_firma(w, a.signature);
}
// No signature or issuer check happens here, so a decoded attestation may still fail verify.
codec::Status decode(codec::Reader& r, Attestation& a) {
  CODEC_TRY(claim::decode(r, a.claim));
  CODEC_TRY(identity::decode(r, a.issuer));
  CODEC_TRY(codec::decode(r, a.public_key));
  return multisig::leer_firma(r, a.signature);
}

}  // namespace attest

}  // namespace fiduro_core
