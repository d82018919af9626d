// Attestations and retractions: signing, the 128-byte record, the stores' rules.
#include <gtest/gtest.h>

#include <set>

#include "corla_core/attestation.hpp"
#include "corla_core/retraction.hpp"

namespace {

using corla_core::attestation::Attestation;
using corla_core::attestation::AttestationStore;
using corla_core::cas::ContentHash;
using corla_core::identity::Keypair;
using corla_core::retraction::Retraction;
using corla_core::retraction::RetractionStore;

// Every seed byte gets the same value, so a given number yields the same identity in each test:
// clave(1) is one fixed author and clave(2) another.
Keypair clave(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  return Keypair::from_seed(s);
}
ContentHash sujeto(std::uint8_t b) {
  ContentHash h;
  h.bytes.fill(b);
  return h;
}

TEST(Attestation, FirmaLosBytesDelSujeto) {
  Keypair kp = clave(1);
  Attestation a = Attestation::create(kp, sujeto(7));
  EXPECT_EQ(a.author, kp.did());
  EXPECT_TRUE(a.verify());
  EXPECT_TRUE(kp.did().verify(sujeto(7).bytes, a.signature));
  Attestation cambiada = a;
  // Turns the first subject byte from 7 into 6 while author and signature stay as they were, so
  // only the link between signature and subject is broken.
  cambiada.subject.bytes[0] ^= 1;
  EXPECT_FALSE(cambiada.verify());
}

TEST(Retraction, PrefijoDeDominio) {
  Keypair kp = clave(2);
  Retraction r = Retraction::create(kp, sujeto(7));
  EXPECT_TRUE(r.verify());
  auto firmados = Retraction::signed_bytes(sujeto(7));
  // 46 is the 14-byte prefix plus the 32-byte subject hash.
  ASSERT_EQ(firmados.size(), 46u);
  EXPECT_EQ(std::string(firmados.begin(), firmados.begin() + 14), "corla.retract:");
  // A retraction's signature is not an attestation's signature of the same subject.
  Attestation como_atestacion{r.subject, r.author, r.signature};
  // The signature was made over the 46 prefixed bytes, whereas an attestation is checked against
  // the bare 32-byte subject, so swapping the record type cannot carry a signature across.
  EXPECT_FALSE(como_atestacion.verify());
}

TEST(Registros, Codificacion128Bytes) {
  Keypair kp = clave(3);
  Attestation a = Attestation::create(kp, sujeto(9));
  auto b = codec::codificar(a);
  ASSERT_EQ(b.size(), 128u);
  // The record has no tag or length field: subject in bytes 0 to 31, author key in 32 to 63,
  // signature in 64 to 127.
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 32, sujeto(9).bytes.begin()));
  EXPECT_TRUE(std::equal(b.begin() + 32, b.begin() + 64, kp.did().bytes.begin()));
  EXPECT_TRUE(std::equal(b.begin() + 64, b.end(), a.signature.begin()));
  EXPECT_EQ(*codec::decodificar<Attestation>(b), a);
  b.pop_back();
  EXPECT_EQ(codec::decodificar<Attestation>(b).error(), codec::Error::UnexpectedEnd);
  Retraction r = Retraction::create(kp, sujeto(9));
  EXPECT_EQ(*codec::decodificar<Retraction>(codec::codificar(r)), r);
}

TEST(AttestationStore, Reglas) {
  AttestationStore s;
  EXPECT_TRUE(s.is_empty());
  EXPECT_TRUE(s.get(sujeto(1)).empty());
  EXPECT_TRUE(s.authors_of(sujeto(1)).empty());
  Keypair a = clave(1), b = clave(2);
  ASSERT_TRUE(s.add(Attestation::create(a, sujeto(1))));
  ASSERT_TRUE(s.add(Attestation::create(a, sujeto(1))));  // same author: kept out, no error
  EXPECT_EQ(s.len(), 1u);
  ASSERT_TRUE(s.add(Attestation::create(b, sujeto(1))));
  // The vector comparison is order-sensitive: the author added first must come first, and the
  // repeated add must not list a twice.
  EXPECT_EQ(s.authors_of(sujeto(1)), (std::vector<corla_core::identity::Did>{a.did(), b.did()}));
  Attestation mala = Attestation::create(a, sujeto(2));
  // One flipped signature bit has to leave the store untouched: nothing under sujeto(2), and the
  // length still 2 from the earlier adds.
  mala.signature[10] ^= 1;
  auto r = s.add(mala);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "firma de la atestación no verifica");
  EXPECT_TRUE(s.get(sujeto(2)).empty());
  EXPECT_EQ(s.len(), 2u);
  EXPECT_FALSE(s.is_empty());
  Attestation no_punto = Attestation::create(a, sujeto(3));
  no_punto.author.bytes = {};
  // With the other bytes cleared, the author key encodes y = 2, which belongs to no curve point;
  // add must report that as a failure too.
  no_punto.author.bytes[0] = 2;
  EXPECT_FALSE(s.add(no_punto));
}

TEST(RetractionStore, Reglas) {
  RetractionStore s;
  Keypair a = clave(1);
  ASSERT_TRUE(s.add(Retraction::create(a, sujeto(4))));
  Attestation at = Attestation::create(a, sujeto(5));
  auto r = s.add(Retraction{at.subject, at.author, at.signature});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "firma de la retracción no verifica");
  EXPECT_EQ(s.len(), 1u);
  EXPECT_EQ(s.all().size(), 1u);
}

}  // namespace

namespace {

// Subjects that share their first bytes still spread: every byte feeds the seeded hash.
TEST(HashSembrado, TodosLosBytesCuentan) {
  corla_core::HashSembrado h;
  std::set<std::size_t> vistos;
  for (int i = 0; i < 256; ++i) {
    ContentHash x{};
    // Only the last byte differs, so a hash reading just the leading bytes would give one value
    // for all 256 inputs.
    x.bytes[31] = static_cast<std::uint8_t>(i);
    vistos.insert(h(x));
  }
  EXPECT_EQ(vistos.size(), 256u);
  ContentHash a{};
  EXPECT_EQ(h(a), h(a));
}

}  // namespace
