// Claims, attestations, multi-signatures and the lifecycle records: bytes, checks, codecs.
#include <gtest/gtest.h>

#include "fiduro_core/lifecycle.hpp"
#include "format/blake3.hpp"

namespace {

using namespace fiduro_core;
using attest::Attestation;
using claim::Claim;
using identity::IdentityId;
using identity::Keypair;
using lifecycle::KeyRotation;
using lifecycle::Retractacion;
using lifecycle::RevReason;
using lifecycle::Revocation;
using multisig::MultiSignature;
using multisig::MultiSigError;

Keypair par(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  return Keypair::from_seed(s);
}
format::Texto T(const char* s) { return format::Texto::de_confianza(s); }

// A 32-byte value that is not a curve point.
identity::PublicKey no_punto() {
  // The loop has no bound of its own; it ends because many small y values belong to no curve
  // point.
  for (std::uint8_t y = 2;; ++y) {
    identity::PublicKey k{};
    k[0] = y;
    if (!identity::clave_decodifica(k)) return k;
  }
}

TEST(Claim, BytesCanonicos) {
  // The date 0x0102 has two different bytes, so the checks at 49 and 50 prove little-endian order.
  Claim c{IdentityId{}, {}, {}, 0x0102};
  c.subject.bytes.fill(0xAB);
  auto b = c.canonical_bytes();
  const std::string tag = "fiduro_app-claim";
  // After the 16-byte tag come one byte 0x01, the subject (32), the date (8) and two lengths (8
  // each): 1 + 32 + 8 + 8 + 8 = 57.
  ASSERT_EQ(b.size(), tag.size() + 57);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), tag);
  EXPECT_EQ(b[16], 0x01);
  EXPECT_EQ(b[17], 0xAB);
  EXPECT_EQ(b[49], 0x02);
  EXPECT_EQ(b[50], 0x01);
  for (std::size_t i = 57; i < 73; ++i) EXPECT_EQ(b[i], 0) << i;  // two zero 8-byte lengths
  // "ñ" takes two bytes in UTF-8, so the length must say 2: it counts bytes, not characters.
  c.kind = T("ñ");
  c.value = T("vv");
  auto d = c.canonical_bytes();
  EXPECT_EQ(d.size(), tag.size() + 57 + 2 + 2);
  EXPECT_EQ(d[57], 2);
}

TEST(Attestation, Verificacion) {
  auto a = par(1), c = par(3);
  Claim cl{c.identity_id(), T("k"), T("v"), 10};
  auto at = Attestation::create(a, cl);
  EXPECT_TRUE(at.verify());
  EXPECT_EQ(at.issuer, a.identity_id());

  auto otro = at;
  // The signature is still good for the key, so this reaches the check that the issuer is the hash
  // of that key, which has its own error.
  otro.issuer = c.identity_id();
  EXPECT_EQ(otro.verify().error(), FiduroError::AtestadorNoCorresponde);
  EXPECT_EQ(otro.stable_hash(), at.stable_hash());  // issuer not hashed

  auto nop = at;
  nop.public_key = no_punto();
  // The id is recomputed from the bad key; otherwise the issuer mismatch would be reported instead
  // of the undecodable key.
  nop.issuer = IdentityId::from_public_key(nop.public_key);
  EXPECT_EQ(nop.verify().error(), FiduroError::ClavePublicaInvalida);

  auto cambiado = at;
  cambiado.claim.value = T("w");
  EXPECT_EQ(cambiado.verify().error(), FiduroError::FirmaInvalida);
  EXPECT_NE(cambiado.stable_hash(), at.stable_hash());
  auto firma = at;
  // The stable hash covers the signature as well as the claim, so records that differ only there
  // have different hashes.
  firma.signature[5] ^= 1;
  EXPECT_NE(firma.stable_hash(), at.stable_hash());

  EXPECT_EQ(texto(FiduroError::FirmaInvalida), "firma inválida: no corresponde al mensaje y la clave");
}

TEST(Attestation, CodecYFirmaDeLongitud64) {
  auto a = par(1);
  auto at = Attestation::create(a, Claim{a.identity_id(), T("k"), T("v"), 300});
  auto b = codec::codificar(at);
  EXPECT_EQ(*codec::decodificar<Attestation>(b), at);
  // The signature is a byte string: 0x40, then 64 bytes, at the end.
  ASSERT_EQ(b[b.size() - 65], 0x40);
  auto mal = b;
  // The length is lowered and one byte is dropped, so the two agree and only the rule that a
  // signature has 64 bytes can refuse it.
  mal[mal.size() - 65] = 63;
  mal.pop_back();
  EXPECT_FALSE(codec::decodificar<Attestation>(mal));
  // A huge declared length fails without allocating it.
  auto enorme = b;
  // Cuts off the length byte and the 64 signature bytes. The ten bytes added next declare a length
  // of 2^64 - 1.
  enorme.resize(enorme.size() - 65);
  for (int i = 0; i < 9; ++i) enorme.push_back(0xFF);
  enorme.push_back(0x01);
  EXPECT_FALSE(codec::decodificar<Attestation>(enorme));
}

TEST(MultiSignature, Recuentos) {
  auto a = par(1), b = par(2), c = par(3);
  std::vector<std::uint8_t> m{1, 2, 3};
  const Keypair* tres_a[] = {&a, &a, &a};
  auto ms = MultiSignature::create(tres_a, m);
  auto v = ms.verdict(m);
  // a_favor counts good signatures, so one key signing three times gives 3, while
  // firmantes_distintos gives 1. The threshold uses the second number.
  EXPECT_EQ(v.a_favor, 3u);
  EXPECT_EQ(v.firmantes_distintos, 1u);
  // The error holds the required number first and the valid number second: 2 required, 1 found.
  EXPECT_EQ(ms.verify_threshold(m, 2).error(), (MultiSigError{2, 1}));
  EXPECT_EQ(MultiSigError({2, 1}).texto(), "multifirma insuficiente: 1 firmantes distintos válidos, se requerían 2");

  const Keypair* ab[] = {&a, &b};
  auto m2 = MultiSignature::create(ab, m);
  // An entry whose id is not the hash of its key counts against, even though the signature itself
  // was properly made.
  m2.signatures[1].signer = c.identity_id();  // signer does not match its key
  EXPECT_EQ(m2.verdict(m).en_contra, 1u);
  IdentityId solo_a[] = {a.identity_id()};
  auto r = m2.verify_threshold_in(m, 1, solo_a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->en_contra, 0u);  // the unlisted signer is ignored

  MultiSignature vacia;
  // A threshold of 0 is met by an empty set, so callers that need a signature must ask for at
  // least 1.
  EXPECT_TRUE(vacia.verify_threshold(m, 0));
  EXPECT_EQ(vacia.verify_threshold(m, 1).error().validos, 0u);
  EXPECT_EQ(*codec::decodificar<MultiSignature>(codec::codificar(ms)), ms);
}

TEST(Revocation, ActivaYFirmas) {
  auto a = par(1), b = par(2), c = par(3), d = par(4), objetivo = par(9);
  const Keypair* abc[] = {&a, &b, &c};
  auto r = Revocation::create(objetivo.public_key(), RevReason::Comprometida, 100, 200, abc);
  // The period includes its start and excludes its end: 100 and 199 are active, 99 and 200 are
  // not.
  EXPECT_TRUE(r.activa_en(100));
  EXPECT_TRUE(r.activa_en(199));
  EXPECT_FALSE(r.activa_en(99));
  EXPECT_FALSE(r.activa_en(200));
  auto siempre = r;
  // The end date is part of the signed bytes, so removing it makes the revocation open-ended but
  // spoils every signature.
  siempre.until.reset();
  EXPECT_TRUE(siempre.activa_en(1'000'000));
  EXPECT_FALSE(siempre.signatures_valid());  // changed after signing
  // a, b and c signed, but only a and d are accepted here. That leaves a alone, hence 1 valid of 2
  // required.
  IdentityId ad[] = {a.identity_id(), d.identity_id()};
  EXPECT_EQ(r.verify(2, ad).error(), (MultiSigError{2, 1}));
  IdentityId ab[] = {a.identity_id(), b.identity_id()};
  ASSERT_TRUE(r.verify(2, ab));
  EXPECT_EQ(r.verify(2, ab)->firmantes_distintos, 2u);
  EXPECT_FALSE(siempre.verify(1, ab));
  EXPECT_TRUE(r.signatures_valid());
  auto motivo = r;
  motivo.reason = RevReason::Retirada;
  EXPECT_FALSE(motivo.signatures_valid());
  auto malo = r;
  // The other two entries are still good: signatures_valid needs every entry to hold, unlike
  // verify, which needs only enough of them.
  malo.signatures.signatures[0].signer = d.identity_id();
  EXPECT_FALSE(malo.signatures_valid());
  // A record without signatures does not pass as one in which all signatures are good.
  EXPECT_FALSE(Revocation{}.signatures_valid());
  EXPECT_EQ(r.canonical_bytes().size(), std::string("fiduro-revocation").size() + 51);
  EXPECT_EQ(*codec::decodificar<Revocation>(codec::codificar(r)), r);
  auto b2 = codec::codificar(r);
  // The target key fills bytes 0 to 31, so byte 32 is the index of the reason.
  b2[32] = 3;  // reason index out of range
  EXPECT_FALSE(codec::decodificar<Revocation>(b2));
}

TEST(KeyRotation, Verificacion) {
  auto a = par(1), b = par(2);
  auto k = KeyRotation::create(a, b, 50);
  EXPECT_TRUE(k.verify());
  EXPECT_EQ(k.canonical_bytes().size(), std::string("fiduro-key-rotation").size() + 73);
  auto mala = k;
  mala.new_signature[3] ^= 1;
  EXPECT_EQ(mala.verify().error(), FiduroError::FirmaInvalida);
  auto np = k;
  // The refusal must name the key, not the signature, although the signed bytes have changed too.
  np.old_key = no_punto();
  EXPECT_EQ(np.verify().error(), FiduroError::ClavePublicaInvalida);
  EXPECT_EQ(k.old_id(), a.identity_id());
  EXPECT_EQ(*codec::decodificar<KeyRotation>(codec::codificar(k)), k);
}

TEST(Retractacion, Verificacion) {
  auto a = par(1), c = par(3);
  std::array<std::uint8_t, 32> h{};
  h.fill(4);
  auto r = Retractacion::create(a, h, 77);
  EXPECT_TRUE(r.verify());
  EXPECT_EQ(Retractacion::canonical_bytes(h, 77).size(), std::string("fiduro-retractacion").size() + 41);
  auto otro = r;
  otro.emisor = c.identity_id();
  EXPECT_EQ(otro.verify().error(), FiduroError::AtestadorNoCorresponde);
  auto t = r;
  // The retraction's date is signed, so it cannot be moved from 77 to 78 afterwards.
  t.marca_tiempo = 78;
  EXPECT_EQ(t.verify().error(), FiduroError::FirmaInvalida);
  EXPECT_EQ(*codec::decodificar<Retractacion>(codec::codificar(r)), r);
}

TEST(Decodificacion, CuentasEnormesNoReservan) {
  // A declared count far beyond the input fails as soon as the input ends.
  codec::Bytes b;
  // Eight 0xFF bytes give 56 bits and 0x3F six more, so the declared count is 2^62 - 1.
  for (int i = 0; i < 8; ++i) b.push_back(0xFF);
  b.push_back(0x3F);
  EXPECT_FALSE(codec::decodificar<MultiSignature>(b));
  // These 35 bytes fill the fields ahead of the signature list, so the huge count is met inside a
  // larger record.
  codec::Bytes rev(32, 0);
  rev.insert(rev.end(), {0x00, 0x00, 0x00});
  rev.insert(rev.end(), b.begin(), b.end());
  EXPECT_FALSE(codec::decodificar<Revocation>(rev));
}

}  // namespace
