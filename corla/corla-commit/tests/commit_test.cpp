// Commit records: the golden 76-byte encoding, the seal tails, ids, sealing.
#include "corla_commit/commit.hpp"

#include <gtest/gtest.h>

namespace {

using codec::Bytes;
using corla_commit::ErrorCommit;
using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using format::Texto;

Id lleno(std::uint8_t b) {
  Id h;
  h.fill(b);
  return h;
}

// No parents and a four-byte message keep the encoding short enough to write out by hand in the
// tests below.
Commit ejemplo() {
  return Commit::nuevo(lleno(0x11), {}, lleno(0x22), Texto::de_confianza("hola"), 1'700'000'000);
}

TEST(Commit, EjemploDe76Bytes) {
  // The 76 bytes are 1 for the version, 32 of 0x11, 1 for the parent count, 32 of 0x22, 1 for the
  // message length, 4 of text and 5 for the timestamp. 1,700,000,000 needs 31 bits, hence five
  // varint groups of seven bits, lowest group first.
  Bytes esperado{0x01};
  esperado.insert(esperado.end(), 32, 0x11);
  esperado.push_back(0x00);
  esperado.insert(esperado.end(), 32, 0x22);
  esperado.insert(esperado.end(), {0x04, 0x68, 0x6F, 0x6C, 0x61, 0x80, 0xE2, 0xCF, 0xAA, 0x06});
  ASSERT_EQ(esperado.size(), 76u);
  EXPECT_EQ(ejemplo().bytes_canonicos(), esperado);
  EXPECT_EQ(ejemplo().id(), format::cable::hash(esperado));
}

TEST(Commit, ColasDelSello) {
  Bytes base = ejemplo().bytes_canonicos();
  CommitFirmado g{ejemplo(), format::firma::SelloGarvel{2, {}}};
  Bytes esperado = base;
  // Seal tag 1, then the 2 given to SelloGarvel, then a count of zero cosignatures.
  esperado.insert(esperado.end(), {0x01, 0x02, 0x00});
  EXPECT_EQ(g.serializar(), esperado);

  format::firma::Firma f;
  f.fill(0x99);
  CommitFirmado s{ejemplo(), format::firma::SelloSimple{f}};
  Bytes es = base;
  // Seal tag 0 is followed by the 64 signature bytes with no length before them.
  es.push_back(0x00);
  es.insert(es.end(), 64, 0x99);
  EXPECT_EQ(s.serializar(), es);
  EXPECT_EQ(s.id(), g.id());  // the seal is not part of the id

  auto d = CommitFirmado::deserializar(esperado);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, g);
  es.push_back(0x77);  // trailing bytes ignored
  EXPECT_EQ(*CommitFirmado::deserializar(es), s);
}

TEST(Commit, NuevoOrdenaYQuitaRepetidos) {
  Id a = lleno(1), b = lleno(2);
  // The input {b, a, b} must come out as {a, b}, so the order and repetition of the arguments do
  // not affect the id.
  Commit c = Commit::nuevo(lleno(0), {b, a, b}, lleno(0), {}, 0);
  EXPECT_EQ(c.padres, (std::vector<Id>{a, b}));
  // A decoded [b, a] stays as stored, and its id differs from [a, b].
  Commit d = c;
  d.padres = {b, a};
  auto rt = CommitFirmado::deserializar(CommitFirmado{d, {}}.serializar());
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->commit.padres, (std::vector<Id>{b, a}));
  EXPECT_NE(rt->id(), c.id());
}

TEST(Commit, DeserializarFallaConUnSoloError) {
  Bytes bien = CommitFirmado{ejemplo(), {}}.serializar();
  // Cuts the record at each length from 0 up to one byte short of complete. Each cut must give the
  // same error, wherever in the commit or seal it falls.
  for (std::size_t n = 0; n < bien.size(); ++n) {
    auto r = CommitFirmado::deserializar(Bytes(bien.begin(), bien.begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), ErrorCommit::Deserializacion);
  }
  Bytes sello_malo = ejemplo().bytes_canonicos();
  // Only tags 0 and 1 name a seal kind, so a complete commit followed by tag 2 must still be
  // refused.
  sello_malo.push_back(0x02);
  EXPECT_FALSE(CommitFirmado::deserializar(sello_malo));
  EXPECT_EQ(corla_commit::texto(ErrorCommit::Deserializacion), "corla-commit :: deserialización fallida");
  EXPECT_EQ(corla_commit::texto(ErrorCommit::PadreAusente), "corla-commit :: el commit referencia un padre ausente");
  EXPECT_EQ(corla_commit::texto(ErrorCommit::VersionDesconocida), "corla-commit :: versión de commit desconocida");
}

TEST(Commit, SellarFirmaElId) {
  corla_core::identity::Seed s{};
  s.fill(3);
  auto kp = corla_core::identity::Keypair::from_seed(s);
  Commit c = Commit::nuevo(lleno(5), {}, kp.did().bytes, Texto::de_confianza("m"), 9);
  CommitFirmado f = CommitFirmado::sellar(c, kp);
  ASSERT_TRUE(std::holds_alternative<format::firma::SelloSimple>(f.sello));
  const auto& firma = std::get<format::firma::SelloSimple>(f.sello).firma;
  Id id = c.id();
  // The signature covers the 32-byte id, not the canonical bytes themselves; a change to the id's
  // computation would therefore break existing seals.
  EXPECT_TRUE(kp.did().verify(id, firma));
  EXPECT_EQ(f.commit, c);
}

}  // namespace
