/*
 * Creates, checks and serialises revocations, key rotations and retractions. Each record follows
 * the same path: its fields are turned into canonical bytes, those bytes are signed on creation,
 * and a check rebuilds them from the current fields before testing the signatures. Changing a
 * signed field afterwards therefore makes the check fail. Decoding only fills the fields and
 * verifies no signature, so a caller must run the check separately.
 */
#include "fiduro_core/lifecycle.hpp"

#include "format/celdas.hpp"

namespace fiduro_core::lifecycle {

namespace {
// The reason is narrowed to one byte for the signed message, while the codec writes it as a
// variant index. Indices 0 to 2 fit, so Reemplazada is passed as 2.
std::vector<std::uint8_t> mensaje_de(const identity::PublicKey& target, RevReason reason, std::uint64_t desde,
                                     std::optional<std::uint64_t> hasta) {
  return format::grafo::mensaje_revocacion_clave(target, static_cast<std::uint8_t>(reason), desde, hasta);
}
}  // namespace

Revocation Revocation::create(const identity::PublicKey& target, RevReason reason, std::uint64_t effective_from,
                              std::optional<std::uint64_t> until,
                              std::span<const identity::Keypair* const> firmantes) {
  // The signatures start empty because they are not part of the canonical bytes; the other fields
  // must be final before the next line signs them.
  Revocation r{target, reason, effective_from, until, {}};
  r.signatures = multisig::MultiSignature::create(firmantes, r.canonical_bytes());
  return r;
}

std::vector<std::uint8_t> Revocation::canonical_bytes() const { return mensaje_de(target, reason, effective_from, until); }

std::expected<umbral::Recuento, multisig::MultiSigError> Revocation::verify(
    std::size_t requeridos, std::span<const identity::IdentityId> aceptados) const {
  // Failing signatures do not block success here. With three accepted valid signers, a fourth
  // accepted signer's bad signature and requeridos 3, this succeeds while signatures_valid returns
  // false.
  return signatures.verify_threshold_in(canonical_bytes(), requeridos, aceptados);
}

bool Revocation::signatures_valid() const {
  auto r = signatures.verdict(canonical_bytes());
  // The second condition matters for an empty list, which has no votes against but proves nothing.
  return r.en_contra == 0 && r.firmantes_distintos >= 1;
}

KeyRotation KeyRotation::create(const identity::Keypair& vieja, const identity::Keypair& nueva, std::uint64_t at) {
  KeyRotation k{vieja.public_key(), nueva.public_key(), at, {}, {}};
  // Both keys sign the same bytes, which name both keys, so neither signature can be reused for a
  // rotation to or from another key.
  auto m = k.canonical_bytes();
  k.old_signature = vieja.sign(m);
  k.new_signature = nueva.sign(m);
  return k;
}

std::vector<std::uint8_t> KeyRotation::canonical_bytes() const {
  return format::grafo::mensaje_rotacion_clave(old_key, new_key, at);
}

std::expected<void, FiduroError> KeyRotation::verify() const {
  auto m = canonical_bytes();
  // The error does not say which key failed: FirmaInvalida can come from either signature.
  if (auto r = identity::verify_signature(old_key, m, old_signature); !r) return r;
  return identity::verify_signature(new_key, m, new_signature);
}

Retractacion Retractacion::create(const identity::Keypair& kp, const std::array<std::uint8_t, 32>& atestacion,
                                  std::uint64_t marca_tiempo) {
  return Retractacion{atestacion, kp.identity_id(), kp.public_key(), marca_tiempo,
                      kp.sign(canonical_bytes(atestacion, marca_tiempo))};
}

std::vector<std::uint8_t> Retractacion::canonical_bytes(const std::array<std::uint8_t, 32>& atestacion,
                                                        std::uint64_t marca_tiempo) {
  static constexpr std::string_view kTag = "fiduro-retractacion";
  std::vector<std::uint8_t> out(kTag.begin(), kTag.end());
  out.push_back(0x01);
  out.insert(out.end(), atestacion.begin(), atestacion.end());
  // Least significant byte first, whatever the host's order: 258 becomes 02 01 and six zero bytes.
  // The full message is 19 + 1 + 32 + 8 = 60 bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(marca_tiempo >> (8 * i)));
  return out;
}

std::expected<void, FiduroError> Retractacion::verify() const {
  // The signed bytes contain neither emisor nor clave, so this comparison is what ties the
  // declared issuer to the signing key. Success says nothing about who issued the attestation
  // behind the hash.
  if (identity::IdentityId::from_public_key(clave) != emisor) return std::unexpected(FiduroError::AtestadorNoCorresponde);
  return identity::verify_signature(clave, canonical_bytes(atestacion, marca_tiempo), firma);
}

void encode(codec::Writer& w, RevReason r) { w.variant(static_cast<std::uint32_t>(r)); }
codec::Status decode(codec::Reader& r, RevReason& x) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  if (*v > 2) return std::unexpected(codec::Error::DeCustom);
  x = static_cast<RevReason>(*v);
  return {};
}

void encode(codec::Writer& w, const Revocation& x) {
  codec::encode(w, x.target);
  encode(w, x.reason);
  codec::encode(w, x.effective_from);
  codec::encode(w, x.until);
  multisig::encode(w, x.signatures);
}
// A failure part-way may leave x with some fields already replaced, so its contents are usable
// only on success.
codec::Status decode(codec::Reader& r, Revocation& x) {
  CODEC_TRY(codec::decode(r, x.target));
  CODEC_TRY(decode(r, x.reason));
  CODEC_TRY(codec::decode(r, x.effective_from));
  CODEC_TRY(codec::decode(r, x.until));
  return multisig::decode(r, x.signatures);
}

void encode(codec::Writer& w, const KeyRotation& x) {
  codec::encode(w, x.old_key);
  codec::encode(w, x.new_key);
  codec::encode(w, x.at);
  multisig::escribir_firma(w, x.old_signature);
  multisig::escribir_firma(w, x.new_signature);
}
codec::Status decode(codec::Reader& r, KeyRotation& x) {
  CODEC_TRY(codec::decode(r, x.old_key));
  CODEC_TRY(codec::decode(r, x.new_key));
  CODEC_TRY(codec::decode(r, x.at));
  CODEC_TRY(multisig::leer_firma(r, x.old_signature));
  return multisig::leer_firma(r, x.new_signature);
}

void encode(codec::Writer& w, const Retractacion& x) {
  codec::encode(w, x.atestacion);
  identity::encode(w, x.emisor);
  codec::encode(w, x.clave);
  codec::encode(w, x.marca_tiempo);
  multisig::escribir_firma(w, x.firma);
}
codec::Status decode(codec::Reader& r, Retractacion& x) {
  CODEC_TRY(codec::decode(r, x.atestacion));
  CODEC_TRY(identity::decode(r, x.emisor));
  CODEC_TRY(codec::decode(r, x.clave));
  CODEC_TRY(codec::decode(r, x.marca_tiempo));
  return multisig::leer_firma(r, x.firma);
}

}  // namespace fiduro_core::lifecycle
