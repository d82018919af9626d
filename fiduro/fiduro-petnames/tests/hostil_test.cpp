// Petname proposals and books read from what an adversary wrote: mutated attestation bytes
// never yield a proposal their signer did not make; any bytes read as a book or an error.
#include <gtest/gtest.h>

#include <random>

#include "fiduro_petnames/presentacion.hpp"
#include "prueba/mutar.hpp"

namespace fiduro_petnames::hostil {
namespace {

using fiduro_core::attest::Attestation;
using fiduro_core::claim::Claim;
using fiduro_core::identity::Keypair;

Keypair par(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  s[4] = 0x3E;
  return Keypair::from_seed(s);
}

TEST(PresentacionHostil, BytesMutadosNoProponen) {
  auto a = par(1), b = par(2);
  const auto at = Attestation::create(
      a, Claim{b.identity_id(), format::Texto::de_confianza("petname"), format::Texto::de_confianza("bea"), 3});
  const auto original = *Presentacion::de_atestacion(at);
  const auto bytes = codec::codificar(at);
  std::mt19937_64 rng(0xBE7);
  int leidas = 0;
  for (int vuelta = 0; vuelta < 3000; ++vuelta) {
    auto m = bytes;
    prueba::mutar(m, rng);
    auto d = codec::decodificar<Attestation>(m);
    if (!d || *d == at) continue;
    ++leidas;
    auto p = Presentacion::de_atestacion(*d);
    ASSERT_FALSE(p) << "vuelta " << vuelta;
    EXPECT_EQ(p.error(), RechazoPresentacion::AtestacionInvalida);
  }
  EXPECT_GT(leidas, 500);
  // The proposal never names anyone but the claim's subject, whoever shows it.
  Libreta l;
  ASSERT_TRUE(aceptar(l, original));
  EXPECT_EQ(l.id_de(format::Texto::de_confianza("bea")), b.identity_id());
}

TEST(LibretaHostil, BytesCualesquiera) {
  Libreta l;
  ASSERT_TRUE(l.nombrar(par(1).identity_id(), format::Texto::de_confianza("ana")));
  ASSERT_TRUE(l.nombrar(par(2).identity_id(), format::Texto::de_confianza("bea")));
  const auto bytes = codec::codificar(l);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(codec::decodificar<Libreta>(codec::ByteView(bytes.data(), n))) << n;
  std::mt19937_64 rng(0x11B);
  int leidas = 0;
  for (int vuelta = 0; vuelta < 3000; ++vuelta) {
    auto m = bytes;
    m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 2) m.insert(m.begin() + static_cast<std::ptrdiff_t>(rng() % m.size()), static_cast<std::uint8_t>(rng()));
    auto d = codec::decodificar<Libreta>(m);
    if (!d) continue;
    ++leidas;
    // What was read is a book that writes and reads back as itself.
    EXPECT_EQ(*codec::decodificar<Libreta>(codec::codificar(*d)), *d);
    for (const auto& [nombre, id] : d->mapa()) EXPECT_TRUE(codec::utf8_valido(nombre.view()));
  }
  EXPECT_GT(leidas, 500);
  const codec::Bytes malos[] = {{0x01, 0x01, 0xFF}, {0x01, 0x02, 0xC3}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}};
  for (const auto& b : malos) EXPECT_FALSE(codec::decodificar<Libreta>(b));
}

}  // namespace
}  // namespace fiduro_petnames::hostil
