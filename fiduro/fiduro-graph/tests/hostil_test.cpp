// The trust graph fed what an adversary writes: retractions by someone else, revocations
// signed by too few, time edges, and stored graphs whose bytes were cut or mutated.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>

#include "fiduro_graph/trust_graph.hpp"

namespace fiduro_graph {
void PrintTo(const Rechazados& r, std::ostream* o) {
  *o << "{" << r.attestations << ", " << r.revocations << ", " << r.rotations << ", " << r.retractaciones << "}";
}
}  // namespace fiduro_graph

namespace fiduro_grafo_hostil {
namespace {

using namespace fiduro_graph;
using fiduro_core::claim::Claim;
using fiduro_core::identity::Keypair;
using fiduro_core::lifecycle::RevReason;
using fiduro_core::lifecycle::Retractacion;
using fiduro_core::multisig::MultiSignature;

Keypair par(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  s[1] = 0x5A;
  return Keypair::from_seed(s);
}
format::Texto T(std::string s) { return format::Texto::de_confianza(std::move(s)); }

Attestation atestar(const Keypair& emisor, const IdentityId& sujeto, const char* k, const char* v) {
  return Attestation::create(emisor, Claim{sujeto, T(k), T(v), 5});
}

TEST(GrafoHostil, SoloElEmisorRetiraSuAtestacion) {
  auto a = par(1), b = par(2), x = par(3);
  const auto s = b.identity_id();
  const auto att = atestar(a, s, "rol", "editor");
  struct Caso {
    const char* nombre;
    const Keypair* retira;
    bool retraccion_primero;
    bool aceptada;  // add_retractacion succeeds
    bool retirada;  // the attestation stops counting
  };
  const std::vector<Caso> casos = {
      {"el emisor, despues", &a, false, true, true},
      {"el emisor, antes", &a, true, true, true},
      {"un tercero, despues", &x, false, false, false},
      {"un tercero, antes", &x, true, true, false},
      {"el sujeto, despues", &b, false, false, false},
      {"el sujeto, antes", &b, true, true, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TrustGraph g;
    auto r = fiduro_core::lifecycle::Retractacion::create(*caso.retira, att.stable_hash(), 9);
    bool aceptada = true;
    if (caso.retraccion_primero) aceptada = g.add_retractacion(r).has_value();
    ASSERT_TRUE(g.add_attestation(att));
    if (!caso.retraccion_primero) aceptada = g.add_retractacion(r).has_value();
    EXPECT_EQ(aceptada, caso.aceptada);
    EXPECT_EQ(g.esta_retirada(att), caso.retirada);
    EXPECT_EQ(g.corroboration_at(s, "rol", "editor", 10).attesters.size(), caso.retirada ? 0u : 1u);
    // Read back from bytes, the answers are the same.
    auto leido = codec::decodificar<TrustGraph>(codec::codificar(g));
    ASSERT_TRUE(leido);
    EXPECT_EQ(leido->esta_retirada(att), caso.retirada);
    EXPECT_EQ(leido->corroboration_at(s, "rol", "editor", 10).attesters.size(), caso.retirada ? 0u : 1u);
  }
}

// A stored copy of an attestation with another issuer written in (it fails its re-check)
// shares the attestation's hash, which leaves the issuer out; it must not stand in the way
// of the true issuer's retraction, wherever it sits in the list.
TEST(GrafoHostil, CopiaForjadaNoImpideRetirar) {
  auto a = par(1), b = par(2), x = par(3);
  const auto att = atestar(a, b.identity_id(), "rol", "editor");
  auto forjada = att;
  forjada.issuer = x.identity_id();
  ASSERT_EQ(forjada.stable_hash(), att.stable_hash());
  struct Caso {
    const char* nombre;
    std::vector<Attestation> guardadas;
  };
  const std::vector<Caso> casos = {
      {"forjada antes", {forjada, att}},
      {"forjada despues", {att, forjada}},
      {"solo la forjada", {forjada}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    codec::Writer w;
    w.varint(0);
    w.varint(caso.guardadas.size());
    for (const auto& g : caso.guardadas) fiduro_core::attest::encode(w, g);
    for (int i = 0; i < 3; ++i) w.varint(0);
    auto g = codec::decodificar<TrustGraph>(w.take());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->rechazados().attestations, 1u);
    EXPECT_TRUE(g->add_retractacion(Retractacion::create(a, att.stable_hash(), 9)));
    EXPECT_TRUE(g->esta_retirada(att));
    // The forged issuer may not withdraw it.
    EXPECT_FALSE(g->esta_retirada(forjada));
  }
}

TEST(GrafoHostil, RevocacionConPocosFirmantes) {
  auto g1 = par(11), g2 = par(12), g3 = par(13), otro = par(14), objetivo = par(20);
  const IdentityId acept[] = {g1.identity_id(), g2.identity_id(), g3.identity_id()};
  struct Caso {
    const char* nombre;
    std::vector<const Keypair*> firmantes;
    std::size_t requeridos;
    bool entra;
  };
  const std::vector<Caso> casos = {
      {"dos de tres", {&g1, &g2}, 2, true},
      {"uno de dos requeridos", {&g1}, 2, false},
      {"uno repetido", {&g1, &g1, &g1}, 2, false},
      {"uno y un ajeno", {&g1, &otro}, 2, false},
      {"solo ajenos", {&otro}, 1, false},
      {"ninguno con cero requeridos", {}, 0, false},
      {"un ajeno con cero requeridos", {&otro}, 0, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TrustGraph g;
    auto r = Revocation::create(objetivo.public_key(), RevReason::Comprometida, 0, std::nullopt, caso.firmantes);
    EXPECT_EQ(g.add_revocation(r, caso.requeridos, acept).has_value(), caso.entra);
    EXPECT_EQ(g.is_revoked_at(objetivo.identity_id(), 1), caso.entra);
    EXPECT_EQ(g.revocations().size(), caso.entra ? 1u : 0u);
  }
}

// A revocation admitted with enough valid accepted signers keeps standing after the graph
// is written and read back, whatever other entries it carries.
TEST(GrafoHostil, RevocacionAdmitidaSigueTrasReleer) {
  auto g1 = par(11), g2 = par(12), g3 = par(13), otro = par(14), objetivo = par(20);
  const IdentityId acept[] = {g1.identity_id(), g2.identity_id(), g3.identity_id()};
  struct Caso {
    const char* nombre;
    std::vector<const Keypair*> firmantes;
    std::size_t rota;  // index of the entry whose signature is broken, or none
  };
  const std::size_t kNinguna = ~std::size_t{0};
  const std::vector<Caso> casos = {
      {"todas validas", {&g1, &g2}, kNinguna},
      {"una de un ajeno rota", {&g1, &g2, &otro}, 2},
      {"una de un aceptado rota", {&g1, &g2, &g3}, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = Revocation::create(objetivo.public_key(), RevReason::Comprometida, 10, std::nullopt, caso.firmantes);
    if (caso.rota != kNinguna) r.signatures.signatures[caso.rota].signature[9] ^= 0x01;
    TrustGraph g;
    ASSERT_TRUE(g.add_revocation(r, 2, acept));
    ASSERT_TRUE(g.is_revoked_at(objetivo.identity_id(), 10));
    auto leido = codec::decodificar<TrustGraph>(codec::codificar(g));
    ASSERT_TRUE(leido);
    EXPECT_EQ(leido->rechazados().revocations, 0u);
    EXPECT_TRUE(leido->is_revoked_at(objetivo.identity_id(), 10));
    EXPECT_EQ(leido->current_key_at(objetivo.identity_id(), 10), std::nullopt);
  }
}

TEST(GrafoHostil, BordesDeTiempo) {
  auto a = par(1), b = par(2), c = par(3), guardia = par(9);
  const auto s = c.identity_id();
  TrustGraph g;
  ASSERT_TRUE(g.add_attestation(atestar(a, s, "k", "v")));
  const Keypair* f[] = {&guardia};
  ASSERT_TRUE(g.ingest_revocation(Revocation::create(a.public_key(), RevReason::Retirada, 100, 200, f)));
  struct Caso {
    std::uint64_t t;
    bool revocada;
  };
  // From is inclusive, until exclusive.
  for (auto caso : {Caso{0, false}, Caso{99, false}, Caso{100, true}, Caso{199, true}, Caso{200, false}}) {
    SCOPED_TRACE(caso.t);
    EXPECT_EQ(g.is_revoked_at(a.identity_id(), caso.t), caso.revocada);
    EXPECT_EQ(g.corroboration_at(s, "k", "v", caso.t).attesters.size(), caso.revocada ? 0u : 1u);
    EXPECT_EQ(g.current_key_at(a.identity_id(), caso.t).has_value(), !caso.revocada);
  }
  // A rotation recorded before either key is registered is followed, and registering
  // afterwards changes nothing.
  ASSERT_TRUE(g.add_rotation(KeyRotation::create(b, c, 50)));
  EXPECT_EQ(g.current_key_at(b.identity_id(), 60), s);
  g.register_identity({IdentityKind::Persona, b.public_key(), T("b")});
  g.register_identity({IdentityKind::Persona, c.public_key(), T("c")});
  EXPECT_EQ(g.current_key_at(b.identity_id(), 60), s);
  // A compromise of the new key at the rotation's own time ends the walk there.
  ASSERT_TRUE(g.ingest_revocation(Revocation::create(c.public_key(), RevReason::Comprometida, 50, std::nullopt, f)));
  EXPECT_EQ(g.current_key_at(b.identity_id(), 50), std::nullopt);
  EXPECT_EQ(g.current_key_at(b.identity_id(), 49), s);
}

std::string hex_de(const IdentityId& id) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto b : id.bytes) {
    s.push_back(d[b >> 4]);
    s.push_back(d[b & 15]);
  }
  return s;
}

// A guardian stays one when the identity retracts its designation: retractions do not
// take the say over a key away, or a stolen key could shake off the guardian who revoked it.
TEST(GrafoHostil, GuardianRetiradoSigueSiendolo) {
  auto s = par(1), guardia = par(2), otro = par(3);
  const auto sid = s.identity_id();
  const auto designa = atestar(s, sid, "guardian", hex_de(guardia.identity_id()).c_str());
  auto otra_vez = Attestation::create(s, Claim{sid, T("guardian"), T(hex_de(guardia.identity_id())), 6});
  struct Caso {
    const char* nombre;
    std::vector<Attestation> designaciones;
    std::vector<fiduro_core::lifecycle::Retractacion> retractaciones;
    bool retractacion_primero;
    std::vector<IdentityId> esperado;
  };
  const std::vector<Caso> casos = {
      {"designado", {designa}, {}, false, {guardia.identity_id()}},
      {"designado y retirado",
       {designa},
       {Retractacion::create(s, designa.stable_hash(), 9)},
       false,
       {guardia.identity_id()}},
      {"retirado antes de llegar la designacion",
       {designa},
       {Retractacion::create(s, designa.stable_hash(), 1)},
       true,
       {guardia.identity_id()}},
      {"retirada una de dos designaciones",
       {designa, otra_vez},
       {Retractacion::create(s, designa.stable_hash(), 9)},
       false,
       {guardia.identity_id()}},
      {"retirada por otro",
       {designa},
       {Retractacion::create(otro, designa.stable_hash(), 9)},
       false,
       {guardia.identity_id()}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TrustGraph g;
    if (caso.retractacion_primero) {
      for (const auto& r : caso.retractaciones) ASSERT_TRUE(g.add_retractacion(r));
    }
    for (const auto& a : caso.designaciones) ASSERT_TRUE(g.add_attestation(a));
    if (!caso.retractacion_primero) {
      for (const auto& r : caso.retractaciones) (void)g.add_retractacion(r);  // another's is refused
    }
    EXPECT_EQ(g.guardians_of(sid), caso.esperado);
    auto leido = codec::decodificar<TrustGraph>(codec::codificar(g));
    ASSERT_TRUE(leido);
    EXPECT_EQ(leido->guardians_of(sid), caso.esperado);
  }
}

// Whoever holds a revoked key signs a retraction of the designation of the guardian who
// revoked it, dated before or after the revocation: the key stays revoked, in the graph as
// built and as read back and checked again.
TEST(GrafoHostil, ClaveRobadaNoSeLibraRetirandoASuGuardian) {
  auto v = par(1), g = par(2);
  const auto V = v.identity_id();
  const auto designa = atestar(v, V, "guardian", hex_de(g.identity_id()).c_str());
  for (std::uint64_t cuando : {std::uint64_t{1}, std::uint64_t{9}, std::uint64_t{11}, std::uint64_t{500}}) {
    SCOPED_TRACE(cuando);
    TrustGraph grafo;
    ASSERT_TRUE(grafo.add_attestation(designa));
    const std::vector<const Keypair*> firmantes = {&g};
    const auto guardianes = grafo.guardians_of(V);
    ASSERT_TRUE(grafo.add_revocation(
        Revocation::create(v.public_key(), RevReason::Comprometida, 10, std::nullopt, firmantes), 1, guardianes));
    ASSERT_TRUE(grafo.add_retractacion(Retractacion::create(v, designa.stable_hash(), cuando)));
    EXPECT_TRUE(grafo.is_revoked_at(V, 20));
    auto leido = codec::decodificar<TrustGraph>(codec::codificar(grafo));
    ASSERT_TRUE(leido);
    leido->exigir_revocadores(1, [&](const IdentityId& id) {
      auto l = leido->guardians_of(id);
      l.push_back(id);
      return l;
    });
    EXPECT_TRUE(leido->is_revoked_at(V, 20));
    EXPECT_FALSE(leido->current_key_at(V, 20).has_value());
    EXPECT_EQ(leido->rechazados().revocations, 0u);
  }
}

// A stored graph whose identity entry names an id that is not BLAKE3 of the entry's key
// would answer for one identity with another's key and kind.
TEST(GrafoHostil, IdentidadBajoOtroIdSeRechaza) {
  auto a = par(1), b = par(2);
  struct Caso {
    const char* nombre;
    IdentityId id;
    fiduro_core::identity::Identity identidad;
    bool vale;
  };
  const std::vector<Caso> casos = {
      {"su propio id", a.identity_id(), {IdentityKind::Persona, a.public_key(), T("a")}, true},
      {"el id de otra", b.identity_id(), {IdentityKind::Organizacion, a.public_key(), T("b")}, false},
      {"un id que no es de ninguna clave", IdentityId{}, {IdentityKind::Servicio, a.public_key(), T("a")}, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    codec::Writer w;
    w.varint(1);
    fiduro_core::identity::encode(w, caso.id);
    fiduro_core::identity::encode(w, caso.identidad);
    for (int i = 0; i < 4; ++i) w.varint(0);
    auto g = codec::decodificar<TrustGraph>(w.take());
    ASSERT_EQ(g.has_value(), caso.vale);
    if (caso.vale) {
      EXPECT_EQ(g->identity(caso.id), caso.identidad);
    } else {
      EXPECT_EQ(g.error(), codec::Error::DeCustom);
    }
  }
}

// Everything a decoded graph answers with rests on records that verify.
void solo_registros_validos(const TrustGraph& g, const char* como, std::size_t i) {
  for (const auto& [id, ident] : g.identities()) EXPECT_EQ(ident.id(), id) << como << " " << i;
  for (const auto& a : g.attestations()) {
    auto por = g.attestations_by(a.issuer);
    if (std::find(por.begin(), por.end(), a) != por.end()) {
      EXPECT_TRUE(a.verify()) << como << " " << i;
    }
  }
  for (const auto& r : g.revocations()) {
    const auto t = r.effective_from;
    if (!g.is_revoked_at(r.target_id(), t)) continue;
    auto revs = g.revocations();
    EXPECT_TRUE(std::any_of(revs.begin(), revs.end(), [&](const Revocation& x) {
      return x.target_id() == r.target_id() && x.activa_en(t) &&
             x.signatures.verdict(x.canonical_bytes()).firmantes_distintos >= 1;
    })) << como << " " << i;
  }
}

TEST(GrafoHostil, BytesMutados) {
  auto a = par(1), b = par(2), c = par(3), guardia = par(9);
  TrustGraph g;
  g.register_identity({IdentityKind::Persona, a.public_key(), T("ana")});
  g.register_identity({IdentityKind::Organizacion, b.public_key(), T("bea")});
  ASSERT_TRUE(g.add_attestation(atestar(a, b.identity_id(), "rol", "editor")));
  ASSERT_TRUE(g.add_attestation(atestar(b, c.identity_id(), "petname", "ce")));
  const Keypair* f[] = {&guardia};
  ASSERT_TRUE(g.ingest_revocation(Revocation::create(c.public_key(), RevReason::Retirada, 10, 20, f)));
  ASSERT_TRUE(g.add_rotation(KeyRotation::create(a, c, 7)));
  ASSERT_TRUE(g.add_retractacion(fiduro_core::lifecycle::Retractacion::create(b, g.attestations()[1].stable_hash(), 8)));
  const auto bytes = codec::codificar(g);
  ASSERT_EQ(*codec::decodificar<TrustGraph>(bytes), g);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(codec::decodificar<TrustGraph>(codec::ByteView(bytes.data(), n))) << "cortado a " << n;
  int leidos = 0;
  for (std::size_t i = 0; i < bytes.size() * 8; i += 3) {
    auto m = bytes;
    m[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    auto r = codec::decodificar<TrustGraph>(m);
    if (!r) continue;
    ++leidos;
    solo_registros_validos(*r, "bit", i);
  }
  std::mt19937_64 rng(0xA77E57);
  for (int vuelta = 0; vuelta < 600; ++vuelta) {
    auto m = bytes;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
      auto pos = static_cast<std::ptrdiff_t>(rng() % m.size());
      if (rng() % 3 == 0) m.insert(m.begin() + pos, static_cast<std::uint8_t>(rng()));
      else m[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(rng());
    }
    auto r = codec::decodificar<TrustGraph>(m);
    if (!r) continue;
    ++leidos;
    solo_registros_validos(*r, "vuelta", static_cast<std::size_t>(vuelta));
  }
  EXPECT_GT(leidos, 500);
}

// One party under two keys: a key rotation, signed by both keys, says they are the same
// signer, so their attestations of one claim corroborate it once, not twice.
TEST(GrafoHostil, UnaParteConDosClavesCorroboraUnaVez) {
  auto a = par(1), a2 = par(2), a3 = par(3), b = par(4), s = par(5), s2 = par(6);
  const auto S = s.identity_id();
  struct Caso {
    const char* nombre;
    std::vector<const Keypair*> atestan;
    std::vector<std::pair<const Keypair*, const Keypair*>> rotaciones;
    std::size_t corroboradores;
    bool propia;
  };
  const std::vector<Caso> casos = {
      {"sin rotacion, dos claves son dos", {&a, &a2}, {}, 2, false},
      {"la clave vieja y la nueva", {&a, &a2}, {{&a, &a2}}, 1, false},
      {"la vieja, la nueva y otra", {&a, &a2, &b}, {{&a, &a2}}, 2, false},
      {"la nueva antes que la vieja", {&a2, &b, &a}, {{&a, &a2}}, 2, false},
      {"cadena de tres claves", {&a, &a2, &a3}, {{&a, &a2}, {&a2, &a3}}, 1, false},
      {"dos rotaciones desde una clave", {&a2, &a3}, {{&a, &a2}, {&a, &a3}}, 1, false},
      {"rotacion en ciclo", {&a, &a2, &b}, {{&a, &a2}, {&a2, &a}}, 2, false},
      {"el sujeto con su clave nueva", {&s2, &b}, {{&s, &s2}}, 1, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    TrustGraph g;
    for (const auto* k : c.atestan) ASSERT_TRUE(g.add_attestation(atestar(*k, S, "rol", "editor")));
    for (const auto& [vieja, nueva] : c.rotaciones) ASSERT_TRUE(g.add_rotation(KeyRotation::create(*vieja, *nueva, 10)));
    std::vector<IdentityId> todos;
    for (const auto* k : {&a, &a2, &a3, &b, &s2}) todos.push_back(k->identity_id());
    auto comprobar = [&](const TrustGraph& x) {
      const auto corr = x.corroboration_at(S, "rol", "editor", 20);
      EXPECT_EQ(corr.corroborators(), c.corroboradores);
      EXPECT_EQ(corr.self_attested, c.propia);
      EXPECT_EQ(x.corroboration(S, "rol", "editor").corroborators(), c.corroboradores);
      EXPECT_EQ(x.is_accepted_at(S, "rol", "editor", TrustPolicy{.threshold = c.corroboradores + 1}, 20), false);
      EXPECT_EQ(x.is_accepted_at(S, "rol", "editor", TrustPolicy{.threshold = c.corroboradores}, 20), true);
      // Trusting every key of the party still counts the party once.
      const auto creo = std::get<0>(x.le_creo(S, "rol", "editor", todos, 1, 20));
      EXPECT_EQ(creo, c.corroboradores + (c.propia ? 1 : 0));
    };
    comprobar(g);
    auto leido = codec::decodificar<TrustGraph>(codec::codificar(g));
    ASSERT_TRUE(leido);
    comprobar(*leido);
  }
}

// A revocation in a stored graph proves only that someone signed it: whoever writes the
// database can sign one with a key of its own. The reader re-applies who may revoke a key
// (here: the key itself or a guardian it named) and a revocation no such signer signed is
// left out of every answer, though it stays stored.
TEST(GrafoHostil, RevocacionGuardadaSoloDeQuienPuedeRevocar) {
  auto v = par(1), guardia = par(2), otro = par(3), x = par(4), nadie = par(5);
  const auto V = v.identity_id();
  const auto designa = atestar(v, V, "guardian", hex_de(guardia.identity_id()).c_str());
  const auto ajena = atestar(x, V, "guardian", hex_de(otro.identity_id()).c_str());
  struct Caso {
    const char* nombre;
    std::vector<const Keypair*> firmantes;
    std::size_t requeridos;
    bool guardian_retirado;
    bool rota;  // the first signature broken
    bool revocada;
  };
  const std::vector<Caso> casos = {
      {"la propia clave", {&v}, 1, false, false, true},
      {"su guardian", {&guardia}, 1, false, false, true},
      {"un ajeno", {&nadie}, 1, false, false, false},
      {"un ajeno que otro nombro guardian", {&otro}, 1, false, false, false},
      {"un ajeno muchas veces", {&otro, &otro, &x}, 1, false, false, false},
      // A retraction does not take a guardian's say away (see GuardianRetiradoSigueSiendolo).
      {"su guardian tras retirarlo", {&guardia}, 1, true, false, true},
      {"la propia clave con la firma rota y un ajeno", {&v, &otro}, 1, false, true, false},
      {"un ajeno con la firma rota y la propia", {&otro, &v}, 1, false, true, true},
      {"dos requeridos, ambos", {&v, &guardia}, 2, false, false, true},
      {"dos requeridos, uno y un ajeno", {&v, &otro}, 2, false, false, false},
      {"un ajeno con cero requeridos", {&nadie}, 0, false, false, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = Revocation::create(v.public_key(), RevReason::Comprometida, 10, std::nullopt, caso.firmantes);
    if (caso.rota) r.signatures.signatures[0].signature[5] ^= 0x01;
    // Written by another program: one valid signer, all a stored revocation is asked today.
    const bool entra = std::any_of(r.signatures.signatures.begin(), r.signatures.signatures.end(),
                                   [&](const auto& f) { return MultiSignature::firma_valida(f, r.canonical_bytes()); });
    ASSERT_TRUE(entra);
    codec::Writer w;
    w.varint(0);
    w.varint(2);
    fiduro_core::attest::encode(w, designa);
    fiduro_core::attest::encode(w, ajena);
    w.varint(1);
    fiduro_core::lifecycle::encode(w, r);
    w.varint(0);
    w.varint(caso.guardian_retirado ? 1 : 0);
    if (caso.guardian_retirado) fiduro_core::lifecycle::encode(w, Retractacion::create(v, designa.stable_hash(), 3));
    const auto bytes = w.take();
    auto leido = codec::decodificar<TrustGraph>(bytes);
    ASSERT_TRUE(leido);
    ASSERT_EQ(leido->revocations().size(), 1u);
    leido->exigir_revocadores(caso.requeridos, [&](const IdentityId& id) {
      auto l = leido->guardians_of(id);
      l.push_back(id);
      return l;
    });
    EXPECT_EQ(leido->is_revoked_at(V, 10), caso.revocada);
    EXPECT_EQ(leido->current_key_at(V, 10).has_value(), !caso.revocada);
    EXPECT_EQ(leido->rechazados().revocations, caso.revocada ? 0u : 1u);
    EXPECT_EQ(leido->revocations().size(), 1u);  // kept in storage
    EXPECT_EQ(codec::codificar(*leido), bytes);  // and written back as stored
  }
}

// The parties rotations make, by public key, for counts kept outside the graph: keys
// joined by checked rotations share one key standing for them; a rotation whose signature
// fails (read back from storage) joins nothing.
TEST(GrafoHostil, PartesPorClave) {
  auto a = par(1), a2 = par(2), a3 = par(3), b = par(4), b2 = par(5), c = par(6), x = par(7);
  TrustGraph g;
  ASSERT_TRUE(g.add_rotation(KeyRotation::create(a, a2, 10)));
  ASSERT_TRUE(g.add_rotation(KeyRotation::create(a2, a3, 20)));
  ASSERT_TRUE(g.add_rotation(KeyRotation::create(b2, b, 10)));
  auto forjada = KeyRotation::create(c, x, 10);
  forjada.new_signature[0] ^= 0x01;
  codec::Writer w;
  for (int i = 0; i < 3; ++i) w.varint(0);
  const auto rotaciones = g.rotations();
  w.varint(rotaciones.size() + 1);
  for (const auto& r : rotaciones) fiduro_core::lifecycle::encode(w, r);
  fiduro_core::lifecycle::encode(w, forjada);
  w.varint(0);
  const auto bytes = w.take();
  auto leido = codec::decodificar<TrustGraph>(bytes);
  ASSERT_TRUE(leido);
  ASSERT_EQ(leido->rechazados().rotations, 1u);
  for (const TrustGraph* x_g : {&g, &*leido}) {
    const auto p = x_g->partes_por_clave();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p.at(a.public_key()), p.at(a2.public_key()));
    EXPECT_EQ(p.at(a.public_key()), p.at(a3.public_key()));
    EXPECT_EQ(p.at(b.public_key()), p.at(b2.public_key()));
    EXPECT_NE(p.at(a.public_key()), p.at(b.public_key()));
    // The key standing for a party is one of its own.
    for (const auto& [k, rep] : p) EXPECT_TRUE(p.contains(rep) && p.at(rep) == rep);
    EXPECT_FALSE(p.contains(c.public_key()));
    EXPECT_FALSE(p.contains(x.public_key()));
  }
}

// A stored record left out on reading is the same record an adding check may admit later
// (the revoker named a guardian since, the attestation that barred a retraction is gone):
// admitting it must let it count, and a record removed must leave the rejected count.
TEST(GrafoHostil, CopiaRechazadaAdmitidaDespues) {
  auto v = par(1), guardia = par(2), otro = par(3);
  const auto V = v.identity_id();
  const auto designa = atestar(v, V, "guardian", hex_de(guardia.identity_id()).c_str());
  const auto rev = Revocation::create(v.public_key(), RevReason::Comprometida, 10, std::nullopt,
                                      std::vector<const Keypair*>{&guardia});
  // An attestation by `otro` that the graph stored and `v` tries to withdraw.
  const auto de_otro = atestar(otro, V, "k", "v");
  const auto retira = Retractacion::create(v, de_otro.stable_hash(), 7);
  auto rota = atestar(otro, V, "k", "w");
  rota.signature[3] ^= 0x01;
  codec::Writer w;
  w.varint(0);
  w.varint(2);
  fiduro_core::attest::encode(w, de_otro);
  fiduro_core::attest::encode(w, rota);
  w.varint(1);
  fiduro_core::lifecycle::encode(w, rev);
  w.varint(0);
  w.varint(1);
  fiduro_core::lifecycle::encode(w, retira);
  const auto bytes = w.take();
  auto revocadores = [](const TrustGraph& g) {
    return [&g](const IdentityId& id) {
      auto l = g.guardians_of(id);
      l.push_back(id);
      return l;
    };
  };

  struct Caso {
    const char* nombre;
    std::function<void(TrustGraph&)> accion;
    bool revocada;
    Rechazados quedan;
    std::size_t revocaciones, retractaciones, atestaciones;
  };
  const std::vector<Caso> casos = {
      {"nada", [](TrustGraph&) {}, false, {1, 1, 0, 1}, 1, 1, 2},
      {"la revocacion admitida tras nombrar al guardian",
       [&](TrustGraph& g) {
         ASSERT_TRUE(g.add_attestation(designa));
         const IdentityId acept[] = {guardia.identity_id(), V};
         ASSERT_TRUE(g.add_revocation(rev, 1, acept));
       },
       true, {1, 0, 0, 1}, 1, 1, 3},
      {"la revocacion rechazada otra vez",
       [&](TrustGraph& g) {
         const IdentityId acept[] = {V};
         ASSERT_FALSE(g.add_revocation(rev, 1, acept));
       },
       false, {1, 1, 0, 1}, 1, 1, 2},
      {"la retractacion admitida sin la atestacion ajena",
       [&](TrustGraph& g) {
         ASSERT_EQ(g.remove_identity(otro.identity_id()).second, 2u);
         ASSERT_TRUE(g.add_retractacion(retira));
       },
       false, {0, 1, 0, 0}, 1, 1, 0},
      {"quitar la atestacion rota", [&](TrustGraph& g) { g.remove_identity(otro.identity_id()); }, false,
       {0, 1, 0, 1}, 1, 1, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto g = codec::decodificar<TrustGraph>(bytes);
    ASSERT_TRUE(g);
    g->exigir_revocadores(1, revocadores(*g));
    ASSERT_EQ(g->rechazados(), (Rechazados{1, 1, 0, 1}));
    caso.accion(*g);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(g->is_revoked_at(V, 10), caso.revocada);
    EXPECT_EQ(g->current_key_at(V, 10).has_value(), !caso.revocada);
    EXPECT_EQ(g->rechazados(), caso.quedan);
    // Admitting a stored copy adds no second one.
    EXPECT_EQ(g->revocations().size(), caso.revocaciones);
    EXPECT_EQ(g->retractaciones().size(), caso.retractaciones);
    EXPECT_EQ(g->attestations().size(), caso.atestaciones);
  }
}

// A guardian whose own key is revoked has no more say: its revocation of another key, and
// its vote towards a count of guardians, no longer count from the moment its key is
// revoked, as long as that revocation stands itself. Keys revoking each other in a circle
// all stay revoked.
TEST(GrafoHostil, GuardianRevocadoNoRevoca) {
  auto v = par(1), g = par(2), h = par(3), w = par(4), g2 = par(5);
  const auto V = v.identity_id(), G = g.identity_id(), H = h.identity_id();
  // V names g and g2 its guardians, G names h and v, H names nobody.
  const std::vector<Attestation> designaciones = {
      atestar(v, V, "guardian", hex_de(G).c_str()), atestar(v, V, "guardian", hex_de(g2.identity_id()).c_str()),
      atestar(g, G, "guardian", hex_de(H).c_str()), atestar(g, G, "guardian", hex_de(V).c_str())};
  struct Rev {
    const Keypair* objetivo;
    std::vector<const Keypair*> firmantes;
    std::uint64_t desde;
    std::optional<std::uint64_t> hasta = std::nullopt;
  };
  struct Caso {
    const char* nombre;
    std::vector<Rev> revs;
    std::size_t requeridos;
    bool v_revocada, g_revocada;
    std::size_t rechazadas;
  };
  const std::vector<Caso> casos = {
      {"guardian en pie", {{&v, {&g}, 10}}, 1, true, false, 0},
      {"guardian revocado por si mismo antes", {{&g, {&g}, 5}, {&v, {&g}, 10}}, 1, false, true, 1},
      {"guardian revocado por su guardian antes", {{&g, {&h}, 5}, {&v, {&g}, 10}}, 1, false, true, 1},
      {"guardian revocado despues", {{&g, {&g}, 20}, {&v, {&g}, 10}}, 1, true, false, 0},
      {"guardian suspendido hasta antes", {{&g, {&g}, 1, 5}, {&v, {&g}, 10}}, 1, true, false, 0},
      {"revocacion del guardian por un ajeno", {{&g, {&w}, 5}, {&v, {&g}, 10}}, 1, true, false, 1},
      {"se revocan uno al otro", {{&v, {&g}, 10}, {&g, {&v}, 10}}, 1, true, true, 0},
      {"cadena de guardianes revocados", {{&h, {&h}, 1}, {&g, {&h}, 5}, {&v, {&g}, 10}}, 1, true, false, 1},
      {"dos requeridos con un guardian revocado", {{&g, {&g, &h}, 5}, {&v, {&g, &g2}, 10}}, 2, false, true, 1},
      {"dos requeridos en pie", {{&v, {&g, &g2}, 10}}, 2, true, false, 0},
      {"la clave revocada se revoca otra vez", {{&v, {&v}, 1}, {&v, {&v}, 10, 20}}, 1, true, false, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    codec::Writer wr;
    wr.varint(0);
    wr.varint(designaciones.size());
    for (const auto& a : designaciones) fiduro_core::attest::encode(wr, a);
    wr.varint(caso.revs.size());
    for (const auto& r : caso.revs)
      fiduro_core::lifecycle::encode(
          wr, Revocation::create(r.objetivo->public_key(), RevReason::Comprometida, r.desde, r.hasta, r.firmantes));
    wr.varint(0);
    wr.varint(0);
    const auto bytes = wr.take();
    auto leido = codec::decodificar<TrustGraph>(bytes);
    ASSERT_TRUE(leido);
    leido->exigir_revocadores(caso.requeridos, [&](const IdentityId& id) {
      auto l = leido->guardians_of(id);
      l.push_back(id);
      return l;
    });
    EXPECT_EQ(leido->is_revoked_at(V, 10), caso.v_revocada);
    EXPECT_EQ(leido->current_key_at(V, 10).has_value(), !caso.v_revocada);
    EXPECT_EQ(leido->is_revoked_at(G, 10), caso.g_revocada);
    EXPECT_EQ(leido->rechazados().revocations, caso.rechazadas);
    EXPECT_EQ(codec::codificar(*leido), bytes);  // every one kept in storage
  }
}

}  // namespace
}  // namespace fiduro_grafo_hostil
