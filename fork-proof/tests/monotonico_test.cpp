/*
 * Checks an account whose spending is kept in a signed log, one log per epoch. Spends append
 * 48-byte entries to a chain rooted in a digest of the epoch, base total and anchor, and sealing
 * condenses the log into a signed summary. The hash of one seal becomes the anchor of the next
 * epoch, so the tests build accounts in that order and then replay the logs. Hand-made seals cover
 * the outcomes of comparing an older seal with a newer one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "format/blake3.hpp"
#include "fork_proof/monotonico.hpp"

namespace fork_proof::monotonico {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Semilla semilla(std::uint8_t b) {
  Semilla s{};
  s.fill(b);
  return s;
}

// The 85-byte genesis for epoch 3, base 100, zero anchor; digest checked with b3sum.
TEST(Genesis, Dorado) {
  EXPECT_EQ(format::blake3::hex(raiz_cuenta(3, 100, Hash{})),
            "3fe9e33b5992bfc0dc7f7dba6aa996e559e68b5de80abd1ac8a74b593539e042");
  EXPECT_NE(raiz_cuenta(3, 100, Hash{}), raiz_cuenta(3, 101, Hash{}));
  Hash a{};
  // Only the last anchor byte changes, so a digest that cut the anchor short would be caught.
  a[31] = 1;
  EXPECT_NE(raiz_cuenta(3, 100, Hash{}), raiz_cuenta(3, 100, a));
}

TEST(Avance, CargaDe48Bytes) {
  Hash m{};
  m.fill(0xAB);
  // Two little-endian 64-bit numbers, then the 32-byte hash: 8 + 8 + 32 = 48, with the second
  // number starting at byte 8 and the hash at byte 16.
  Avance a{0x0102, 0x0A0B, m};
  auto c = a.a_carga();
  ASSERT_EQ(c.size(), 48u);
  EXPECT_EQ(c[0], 0x02);
  EXPECT_EQ(c[1], 0x01);
  EXPECT_EQ(c[8], 0x0B);
  EXPECT_EQ(c[9], 0x0A);
  EXPECT_EQ(c[16], 0xAB);
  EXPECT_EQ(Avance::de_carga(c), a);
  // The length must match exactly: 49 bytes are refused, and so are 47.
  c.push_back(0);
  EXPECT_FALSE(Avance::de_carga(c));
  c.resize(47);
  EXPECT_FALSE(Avance::de_carga(c));
}

TEST(Cuenta, SelladaAlAbrir) {
  auto c = CuentaSoberana::nueva(semilla(1), 5);
  auto s = c.sellar();
  EXPECT_EQ(s.entradas, 0u);
  EXPECT_EQ(s.total, 0u);
  // With no entries the head is the genesis root, not zero, so even an unused epoch's seal is
  // bound to its epoch and base.
  EXPECT_EQ(s.cabeza, raiz_cuenta(5, 0, Hash{}));
  EXPECT_TRUE(verificar_sello(s));
  EXPECT_TRUE(sello_concuerda(s, 5, 0, c.escritor().clave()));
  EXPECT_FALSE(sello_concuerda(s, 5, 1, c.escritor().clave()));
}

TEST(Cuenta, GastarSellarReanudar) {
  auto c = CuentaSoberana::nueva(semilla(2), 0);
  c.gastar(10);
  Hash motivo{};
  motivo[0] = 9;
  c.gastar_por(motivo, 5);
  EXPECT_EQ(c.total(), 15u);
  EXPECT_EQ(reconstruir_gasto(c.escritor().log, 0, 0, Hash{}), 15u);
  EXPECT_EQ(Avance::de_carga(c.escritor().log.entradas[1].carga)->motivo, motivo);
  auto s0 = c.sellar();
  EXPECT_EQ(s0.entradas, 2u);
  EXPECT_EQ(s0.cabeza, c.escritor().log.cabeza());

  // The new epoch takes over the sealed total and anchors to that seal's hash, so spending 7 on
  // top of 15 gives 22.
  auto c1 = CuentaSoberana::reanudar_tras(semilla(2), 1, s0.total, s0.hash());
  c1.gastar(7);
  auto s1 = c1.sellar();
  EXPECT_EQ(s1.total, 22u);
  EXPECT_EQ(cotejar_sello(s0, s1, s0.clave).tipo, Cotejo::Tipo::Consistente);
  EXPECT_EQ(reconstruir_gasto(c1.escritor().log, 1, 15, s0.hash()), 22u);
  EXPECT_FALSE(reconstruir_gasto(c1.escritor().log, 1, 15, Hash{}));  // wrong anchor: wrong root
  // The epoch is part of the root too, so the right base and anchor do not help under epoch 2.
  EXPECT_FALSE(reconstruir_gasto(c1.escritor().log, 2, 15, s0.hash()));

  // Resuming without a previous seal leaves the anchor zero, while the total starts from the given
  // base.
  auto r = CuentaSoberana::reanudar(semilla(2), 4, 100);
  EXPECT_EQ(r.total(), 100u);
  EXPECT_EQ(r.sellar().cabeza, raiz_cuenta(4, 100, Hash{}));
}

TEST(Cuenta, Saturacion) {
  auto c = CuentaSoberana::nueva(semilla(3), 0);
  c.gastar(kMax - 1);
  // A wrapping sum would give 3; the total stays at the maximum instead, and the log can no longer
  // be replayed into a total.
  c.gastar(5);
  EXPECT_EQ(c.total(), kMax);
  EXPECT_FALSE(reconstruir_gasto(c.escritor().log, 0, 0, Hash{}));
}

TEST(Sello, MensajeYHash) {
  auto c = CuentaSoberana::nueva(semilla(4), 2);
  c.gastar(3);
  auto s = c.sellar();
  auto m = s.mensaje();
  const std::string tag = "sabro::sello-epoca";
  // Two leading bytes, three 64-bit numbers and three 32-byte values: 2 + 24 + 96 = 122. The
  // signature is not among them.
  ASSERT_EQ(m.size(), tag.size() + 122);
  EXPECT_EQ(std::string(m.begin(), m.begin() + tag.size()), tag);
  EXPECT_EQ(m[tag.size()], 1);
  EXPECT_EQ(m[tag.size() + 1], 0);
  EXPECT_EQ(m[tag.size() + 2], 2);   // epoca, little-endian
  EXPECT_EQ(m[tag.size() + 10], 3);  // total
  EXPECT_EQ(s.hash(), format::blake3::hash(m));
  auto otra = s;
  // The hash covers the message alone, so a damaged signature leaves it unchanged and only
  // verification notices.
  otra.firma[0] ^= 1;
  EXPECT_EQ(otra.mensaje(), m);
  EXPECT_EQ(otra.hash(), s.hash());
  EXPECT_FALSE(verificar_sello(otra));
}

// Seals made by hand with one key, for the comparison table.
struct Fabrica {
  Escritor e = Escritor::desde_semilla(semilla(5));
  SelloEpoca sello(std::uint64_t epoca, std::uint64_t total, std::uint64_t entradas, std::uint8_t cabeza,
                   Hash ancla = {}) const {
    SelloEpoca s;
    s.epoca = epoca;
    s.total = total;
    s.entradas = entradas;
    s.cabeza.fill(cabeza);
    s.ancla = ancla;
    s.clave = e.clave();
    // Signed last, because the message is built from the fields: a later change to one of them
    // needs a new signature.
    s.firma = e.firmar_mensaje(s.mensaje());
    return s;
  }
};

TEST(Cotejo, Tabla) {
  Fabrica f;
  using T = Cotejo::Tipo;
  // The first seal is the older one, the second the newer, and k is the key both are expected to
  // carry.
  auto k = f.e.clave();
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 5, 1), f.sello(1, 10, 7, 2), k), (Cotejo{T::Consistente}));
  // The same epoch and entry count with different heads means two histories; one line up, the
  // count grew from 5 to 7, so a new head is normal.
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 5, 1), f.sello(1, 10, 5, 2), k), (Cotejo{T::Bifurcacion}));
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 5, 1), f.sello(1, 10, 5, 1), k), (Cotejo{T::Consistente}));
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 7, 1), f.sello(1, 10, 5, 1), k), (Cotejo{T::Retroceso, 7, 5}));
  Hash otra{};
  otra[0] = 1;
  // An epoch has one anchor, so a different one is a fork even though the count grew.
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 5, 1), f.sello(1, 10, 6, 1, otra), k), (Cotejo{T::Bifurcacion}));
  auto s3 = f.sello(3, 10, 5, 1);
  // Epoch 4 directly follows 3, so its anchor must be the hash of the epoch 3 seal.
  EXPECT_EQ(cotejar_sello(s3, f.sello(4, 12, 1, 1, otra), k), (Cotejo{T::AnclaRota}));
  EXPECT_EQ(cotejar_sello(s3, f.sello(4, 12, 1, 1, s3.hash()), k), (Cotejo{T::Consistente}));
  // From 2 to 4 an epoch is skipped; its seal is not at hand, so the anchor cannot be judged and
  // is accepted.
  EXPECT_EQ(cotejar_sello(f.sello(2, 10, 5, 1), f.sello(4, 12, 1, 1, otra), k), (Cotejo{T::Consistente}));
  // The total is tested before the epoch.
  EXPECT_EQ(cotejar_sello(f.sello(4, 10, 5, 1), f.sello(3, 9, 5, 1), k), (Cotejo{T::Retroceso, 10, 9}));
  // With equal totals the epoch decides, and the values reported are epochs, 4 and 3.
  EXPECT_EQ(cotejar_sello(f.sello(4, 10, 5, 1), f.sello(3, 10, 5, 1), k), (Cotejo{T::Retroceso, 4, 3}));
  // Another key: ClaveAjena before any signature is examined (this one is broken too).
  Fabrica g;
  g.e = Escritor::desde_semilla(semilla(6));
  auto ajeno = g.sello(1, 10, 5, 1);
  ajeno.firma.fill(0);
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 5, 1), ajeno, k), (Cotejo{T::ClaveAjena}));
  auto mala = f.sello(1, 11, 5, 1);
  mala.firma[3] ^= 1;
  EXPECT_EQ(cotejar_sello(f.sello(1, 10, 5, 1), mala, k), (Cotejo{T::FirmaInvalida}));
}

}  // namespace
}  // namespace fork_proof::monotonico
