// Names proposed through signed "petname" attestations.
#include "fiduro_petnames/presentacion.hpp"

#include <gtest/gtest.h>

namespace {

using fiduro_core::attest::Attestation;
using fiduro_core::claim::Claim;
using fiduro_core::identity::Keypair;
using fiduro_petnames::Presentacion;
using fiduro_petnames::RechazoPresentacion;

// The same byte yields the same pair on every run, so the identities compared below are stable.
Keypair kp_pet(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  return Keypair::from_seed(s);
}

TEST(Presentacion, DeAtestacion) {
  auto a = kp_pet(1), b = kp_pet(2), c = kp_pet(3);
  auto at = Attestation::create(a, Claim{b.identity_id(), format::Texto::de_confianza("petname"),
                                         format::Texto::de_confianza("bea"), 1});
  auto p = Presentacion::de_atestacion(at);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->nombre.view(), "bea");
  EXPECT_EQ(p->emisor, a.identity_id());
  EXPECT_EQ(p->sujeto, b.identity_id());
  // Changing the proposed name after signing breaks the signature, so nobody can make A propose a
  // name it did not sign.
  auto alterada = at;
  alterada.claim.value = format::Texto::de_confianza("otra");
  EXPECT_EQ(Presentacion::de_atestacion(alterada).error(), RechazoPresentacion::AtestacionInvalida);
  // Signed with the capital letter already in place, so verification passes and only the exact,
  // case-sensitive comparison of the kind turns it away.
  auto mayus = Attestation::create(a, Claim{b.identity_id(), format::Texto::de_confianza("Petname"),
                                            format::Texto::de_confianza("bea"), 1});
  EXPECT_EQ(Presentacion::de_atestacion(mayus).error(), RechazoPresentacion::NoEsPetname);

  // The book already gives "bea" to C. Accepting A's proposal for B returns C's identity and
  // leaves the binding as it was: a signed proposal does not override the owner's own choice.
  fiduro_petnames::Libreta l;
  ASSERT_TRUE(l.nombrar(c.identity_id(), format::Texto::de_confianza("bea")));
  EXPECT_EQ(fiduro_petnames::aceptar(l, *p).error(), c.identity_id());
  EXPECT_EQ(l.id_de(format::Texto::de_confianza("bea")), c.identity_id());
}

}  // namespace
