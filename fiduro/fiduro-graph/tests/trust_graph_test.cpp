// The trust graph: adding checks, retractions, corroboration, acceptance, rotations,
// guardians, fork-proven revocation and re-checking of a graph read back from bytes.
#include "fiduro_graph/trust_graph.hpp"

#include <gtest/gtest.h>

namespace {

using namespace fiduro_graph;
using fiduro_core::claim::Claim;
using fiduro_core::identity::Keypair;
using fiduro_core::lifecycle::RevReason;

// Fills the whole seed with one byte, so a given `b` yields the same pair and the same identity on
// every run, and different bytes yield different people.
Keypair kp_grafo(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  return Keypair::from_seed(s);
}
format::Texto Tg(std::string s) { return format::Texto::de_confianza(std::move(s)); }

// Signs with `emisor` itself, so the result verifies until a test edits a field. `t` becomes the
// claim's own time, which matters to the tests of age and to telling apart two claims with equal
// text.
Attestation atestar(const Keypair& emisor, const IdentityId& sujeto, const char* k, const std::string& v,
                    std::uint64_t t = 0) {
  return Attestation::create(emisor, Claim{sujeto, Tg(k), Tg(v), t});
}

// The target supplies only its public key; the single signature comes from `firmante`. The tests
// therefore have to list that signer as accepted when they add the revocation. An empty `hasta`
// leaves the interval open-ended.
Revocation revocar(const Keypair& objetivo, RevReason r, std::uint64_t desde, std::optional<std::uint64_t> hasta,
                   const Keypair& firmante) {
  const Keypair* f[] = {&firmante};
  return Revocation::create(objetivo.public_key(), r, desde, hasta, f);
}

struct Gente {
  Keypair A = kp_grafo(1), B = kp_grafo(2), C = kp_grafo(3), S = kp_grafo(4), G = kp_grafo(5);
};

TEST(TrustGraph, AtestacionesYRetractaciones) {
  Gente p;
  TrustGraph g;
  auto a = atestar(p.A, p.S.identity_id(), "k", "v");
  EXPECT_TRUE(g.add_attestation(a));
  // Adding the same attestation again succeeds without storing a second copy, so the size below
  // stays at 1.
  EXPECT_TRUE(g.add_attestation(a));
  EXPECT_EQ(g.attestations().size(), 1u);
  auto mala = a;
  // Naming another issuer leaves A's signature in place under C's identity; the graph must refuse
  // it and keep its size.
  mala.issuer = p.C.identity_id();
  EXPECT_EQ(g.add_attestation(mala).error(), FiduroError::AtestadorNoCorresponde);
  EXPECT_EQ(g.attestations().size(), 1u);

  // C signs a well-formed retraction of an attestation that A issued. Only the issuer may withdraw
  // its word, so this one is refused and A's own is taken.
  auto rc = Retractacion::create(p.C, a.stable_hash(), 5);
  EXPECT_EQ(g.add_retractacion(rc).error(), FiduroError::AtestadorNoCorresponde);
  EXPECT_TRUE(g.add_retractacion(Retractacion::create(p.A, a.stable_hash(), 5)));
  // The retraction is dated 5, so at time 10 A no longer vouches for anything. `evidence_for`
  // takes no time and still returns the record: retracting hides an attestation from dated answers
  // without deleting it.
  EXPECT_TRUE(g.evidence_for_at(p.S.identity_id(), "k", "v", 10).empty());
  EXPECT_TRUE(g.palabra_vigente_de(p.A.identity_id()).empty());
  EXPECT_EQ(g.evidence_for(p.S.identity_id(), "k", "v").size(), 1u);

  // A retraction that arrives first takes effect when its attestation does.
  TrustGraph h;
  auto b = atestar(p.B, p.S.identity_id(), "k", "v");
  EXPECT_TRUE(h.add_retractacion(Retractacion::create(p.B, b.stable_hash(), 1)));
  EXPECT_TRUE(h.add_attestation(b));
  EXPECT_TRUE(h.esta_retirada(b));
}

TEST(TrustGraph, CorroboracionYAceptacion) {
  Gente p;
  TrustGraph g;
  auto s = p.S.identity_id();
  for (const Keypair* k : {&p.A, &p.B, &p.S}) ASSERT_TRUE(g.add_attestation(atestar(*k, s, "k", "v")));
  auto c = g.corroboration(s, "k", "v");
  EXPECT_EQ(c.attesters, (std::vector<IdentityId>{p.A.identity_id(), p.B.identity_id(), s}));
  EXPECT_TRUE(c.self_attested);
  // S vouches for itself and is listed among the three attesters, but does not count towards the
  // threshold. That leaves A and B, enough for 2 and short of 3.
  EXPECT_TRUE(g.is_accepted(s, "k", "v", TrustPolicy{.threshold = 2}));
  EXPECT_FALSE(g.is_accepted(s, "k", "v", TrustPolicy{.threshold = 3}));
  // The degree is independent attesters over threshold: 2 / 4 = 0.5. Under the default policy the
  // same two already give the full 1.0.
  EXPECT_EQ(TrustPolicy{.threshold = 4}.grado(c), 0.5f);
  EXPECT_EQ(TrustPolicy{}.grado(c), 1.0f);

  // Kinds of corroborators.
  g.register_identity({IdentityKind::Organizacion, p.A.public_key(), Tg("a")});
  TrustPolicy pk{.required_kind = IdentityKind::Organizacion, .min_of_kind = 1, .threshold = 1};
  EXPECT_TRUE(g.is_accepted_at(s, "k", "v", pk, 0));
  pk.min_of_kind = 2;
  EXPECT_FALSE(g.is_accepted_at(s, "k", "v", pk, 0));
}

TEST(TrustGraph, RevocadoPorIntervalo) {
  Gente p;
  TrustGraph g;
  auto s = p.S.identity_id();
  ASSERT_TRUE(g.add_attestation(atestar(p.A, s, "k", "v")));
  IdentityId acept[] = {p.G.identity_id()};
  // The interval is half-open, [100, 200): A's word is gone at 150 and counts again at exactly
  // 200, as it did at 99. The attestation is dated 0, so it is the time asked about, not the
  // claim's time, that decides.
  ASSERT_TRUE(g.add_revocation(revocar(p.A, RevReason::Retirada, 100, 200, p.G), 1, acept));
  EXPECT_TRUE(g.evidence_for_at(s, "k", "v", 150).empty());
  EXPECT_EQ(g.evidence_for_at(s, "k", "v", 200).size(), 1u);
  EXPECT_EQ(g.evidence_for_at(s, "k", "v", 99).size(), 1u);
}

TEST(TrustGraph, RevocacionSoloConUmbralYListaReales) {
  Gente p;
  TrustGraph g;
  auto r = revocar(p.A, RevReason::Comprometida, 0, std::nullopt, p.G);
  // A required count of 0 does not let an unsigned or unaccepted revocation in.
  EXPECT_EQ(g.add_revocation(r, 0, {}).error(), (MultiSigError{1, 0}));
  Revocation sin_firmas{p.A.public_key(), RevReason::Comprometida, 0, std::nullopt, {}};
  IdentityId acept[] = {p.G.identity_id()};
  EXPECT_FALSE(g.add_revocation(sin_firmas, 0, acept));
  EXPECT_TRUE(g.revocations().empty());
  EXPECT_TRUE(g.add_revocation(r, 1, acept));
  // Ingestion takes neither a count nor an accepted list, yet still refuses a revocation that
  // carries no signature.
  EXPECT_EQ(g.ingest_revocation(sin_firmas).error(), FiduroError::FirmaInvalida);
}

TEST(TrustGraph, EdadMaxima) {
  Gente p;
  TrustGraph g;
  auto s = p.S.identity_id();
  // The limit is inclusive. At time 100 a claim dated 90 has age 10 and passes, while one dated 89
  // has age 11 and fails. Each date gets its own graph, since a single fresh attestation would
  // satisfy the threshold of 1 for the others.
  TrustPolicy pol{.max_age = 10, .threshold = 1};
  ASSERT_TRUE(g.add_attestation(atestar(p.A, s, "k", "v", 90)));
  EXPECT_TRUE(g.is_accepted_at(s, "k", "v", pol, 100));
  TrustGraph h;
  ASSERT_TRUE(h.add_attestation(atestar(p.A, s, "k", "v", 89)));
  EXPECT_FALSE(h.is_accepted_at(s, "k", "v", pol, 100));
  TrustGraph f;
  // Unsigned subtraction of 100 - 500 would wrap to a huge age and refuse this claim, so the case
  // guards that step.
  ASSERT_TRUE(f.add_attestation(atestar(p.A, s, "k", "v", 500)));
  EXPECT_TRUE(f.is_accepted_at(s, "k", "v", pol, 100));  // dated after t: age 0
}

TEST(TrustGraph, LeCreo) {
  Gente p;
  TrustGraph g;
  auto s = p.S.identity_id();
  for (const Keypair* k : {&p.A, &p.B, &p.C, &p.S}) ASSERT_TRUE(g.add_attestation(atestar(*k, s, "k", "v")));
  // B and C also attest but are not in this list, so they add nothing. S is the subject and still
  // counts here because the caller named it, unlike in `is_accepted`. The result holds the trusted
  // attesters found, the number required and whether it was reached.
  IdentityId confio[] = {p.A.identity_id(), p.S.identity_id()};
  EXPECT_EQ(g.le_creo(s, "k", "v", confio, 2, 0), std::make_tuple(std::size_t{2}, std::size_t{2}, true));
  EXPECT_EQ(g.le_creo(s, "k", "w", confio, 1, 0), std::make_tuple(std::size_t{0}, std::size_t{1}, false));
}

TEST(TrustGraph, LlaveVigente) {
  Gente p;
  auto A = p.A.identity_id(), Bi = p.B.identity_id(), Ci = p.C.identity_id();
  IdentityId acept[] = {p.G.identity_id()};
  {
    TrustGraph g;
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.A, p.B, 5)));
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.A, p.C, 7)));
    EXPECT_EQ(g.current_key_at(A, 1), Ci);  // a rotation dated after t is followed
    // B lost to the later rotation at 7, so revoking it changes nothing. Revoking C, where the
    // walk ends, leaves no current key, even for a reason other than compromise.
    ASSERT_TRUE(g.add_revocation(revocar(p.B, RevReason::Comprometida, 0, std::nullopt, p.G), 1, acept));
    EXPECT_EQ(g.current_key_at(A, 10), Ci);
    ASSERT_TRUE(g.add_revocation(revocar(p.C, RevReason::Retirada, 0, std::nullopt, p.G), 1, acept));
    EXPECT_EQ(g.current_key_at(A, 10), std::nullopt);
  }
  {
    TrustGraph g;
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.A, p.B, 7)));
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.A, p.C, 7)));
    EXPECT_EQ(g.current_key_at(A, 10), Ci);  // equal times: the later in list order
    // A compromised starting key stops the walk at once: C is not revoked, but whoever holds A's
    // key could have signed the rotation to it.
    ASSERT_TRUE(g.add_revocation(revocar(p.A, RevReason::Comprometida, 0, std::nullopt, p.G), 1, acept));
    EXPECT_EQ(g.current_key_at(A, 10), std::nullopt);
  }
  {
    TrustGraph g;
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.A, p.B, 1)));
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.B, p.C, 2)));
    // Contrast with the compromised key above: a merely retired B still passes the walk on to C,
    // whether it is met midway or is the starting point.
    ASSERT_TRUE(g.add_revocation(revocar(p.B, RevReason::Retirada, 0, std::nullopt, p.G), 1, acept));
    EXPECT_EQ(g.current_key_at(A, 10), Ci);  // another reason on an intermediate key
    EXPECT_EQ(g.current_key_at(Bi, 10), Ci);
  }
  {
    TrustGraph g;  // a cycle ends at the walk limit
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.A, p.B, 1)));
    ASSERT_TRUE(g.add_rotation(KeyRotation::create(p.B, p.A, 2)));
    EXPECT_EQ(g.current_key_at(A, 10), std::nullopt);
  }
}

TEST(TrustGraph, LimiteDeLaCadenaDeRotaciones) {
  // 1,023 rotations are followed; the 1,024th step gives nothing.
  std::vector<Keypair> ks;
  // The index is spread over two bytes because 1,025 keys exceed what one can tell apart: 256
  // gives 0, 1 where a single byte would repeat key 0. The fixed third byte keeps the first seed
  // from being all zeros.
  for (int i = 0; i < 1025; ++i) {
    std::array<std::uint8_t, 32> s{};
    s[0] = static_cast<std::uint8_t>(i);
    s[1] = static_cast<std::uint8_t>(i >> 8);
    s[2] = 0xEE;
    ks.push_back(Keypair::from_seed(s));
  }
  TrustGraph g;
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(g.add_rotation(KeyRotation::create(ks[i], ks[i + 1], 1)));
  EXPECT_EQ(g.current_key_at(ks[0].identity_id(), 1), ks[1023].identity_id());
  // One more link makes 1,024 steps from key 0, and the answer is nothing rather than the key
  // reached so far. Starting at key 1 needs 1,023 steps and still arrives, so the limit belongs to
  // each walk, not to the graph.
  ASSERT_TRUE(g.add_rotation(KeyRotation::create(ks[1023], ks[1024], 1)));
  EXPECT_EQ(g.current_key_at(ks[0].identity_id(), 1), std::nullopt);
  EXPECT_EQ(g.current_key_at(ks[1].identity_id(), 1), ks[1024].identity_id());
}

TEST(TrustGraph, Guardianes) {
  Gente p;
  TrustGraph g;
  auto s = p.S.identity_id();
  std::string hex;
  // Writes the high half of each byte first, so 0x3A becomes "3A"; the 32 bytes give 64 digits.
  for (auto b : p.G.identity_id().bytes) {
    static const char* d = "0123456789ABCDEF";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  ASSERT_TRUE(g.add_attestation(atestar(p.S, s, "guardian", hex)));
  // Differs from the previous attestation only in its time, so both are stored, yet the guardian
  // must be listed once.
  ASSERT_TRUE(g.add_attestation(atestar(p.S, s, "guardian", hex, 2)));
  std::string malo = hex;
  // Three malformed values follow: a character that is not a hex digit, a string of 63 characters,
  // and one whose two-byte UTF-8 letter keeps the length at 64 bytes, which a check of length
  // alone would let through.
  malo[3] = 'g';
  ASSERT_TRUE(g.add_attestation(atestar(p.S, s, "guardian", malo)));
  ASSERT_TRUE(g.add_attestation(atestar(p.S, s, "guardian", hex.substr(1))));
  ASSERT_TRUE(g.add_attestation(atestar(p.S, s, "guardian", "\u00e9" + hex.substr(2))));
  ASSERT_TRUE(g.add_attestation(atestar(p.A, s, "guardian", hex)));  // not the identity's own
  EXPECT_EQ(g.guardians_of(s), std::vector<IdentityId>{p.G.identity_id()});
}

TEST(TrustGraph, QuitarIdentidad) {
  Gente p;
  TrustGraph g;
  g.register_identity({IdentityKind::Persona, p.A.public_key(), Tg("a")});
  ASSERT_TRUE(g.add_attestation(atestar(p.A, p.S.identity_id(), "k", "v")));
  ASSERT_TRUE(g.add_attestation(atestar(p.B, p.A.identity_id(), "k", "v")));
  ASSERT_TRUE(g.add_attestation(atestar(p.B, p.C.identity_id(), "k", "v")));
  // Two attestations go with A, the one it issued and the one about it; B's word on C stays. A
  // second removal finds nothing to do and says so.
  EXPECT_EQ(g.remove_identity(p.A.identity_id()), std::make_pair(true, std::size_t{2}));
  EXPECT_EQ(g.attestations().size(), 1u);
  EXPECT_EQ(g.remove_identity(p.A.identity_id()), std::make_pair(false, std::size_t{0}));
}

TEST(TrustGraph, LeidoDeBytesRecompruebaCadaRegistro) {
  Gente p;
  TrustGraph g;
  g.register_identity({IdentityKind::Servicio, p.A.public_key(), Tg("a")});
  auto s = p.S.identity_id();
  ASSERT_TRUE(g.add_attestation(atestar(p.A, s, "k", "v")));
  ASSERT_TRUE(g.add_attestation(atestar(p.B, s, "k", "v")));
  IdentityId acept[] = {p.G.identity_id()};
  ASSERT_TRUE(g.add_revocation(revocar(p.C, RevReason::Retirada, 0, std::nullopt, p.G), 1, acept));
  auto bytes = codec::codificar(g);
  auto vuelta = codec::decodificar<TrustGraph>(bytes);
  ASSERT_TRUE(vuelta);
  EXPECT_EQ(*vuelta, g);
  EXPECT_EQ(vuelta->rechazados().total(), 0u);

  // Tamper with the stored bytes: B's attestation value and the revocation's time.
  TrustGraph t = g;
  auto ats = t.attestations();
  auto revs = t.revocations();
  TrustGraph forjado;
  forjado.register_identity(*g.identity(p.A.identity_id()));
  ASSERT_TRUE(forjado.add_attestation(ats[0]));
  {
    // Builds the stored form by hand, in the order the encoder uses: each section is a count
    // followed by its records, and the last two are empty. The edits below change signed fields
    // without signing again, so the bytes parse but two records no longer verify.
    codec::Writer w;
    w.varint(1);
    fiduro_core::identity::encode(w, p.A.identity_id());
    fiduro_core::identity::encode(w, *g.identity(p.A.identity_id()));
    auto b = ats[1];
    b.claim.value = Tg("forjado");
    w.varint(2);
    fiduro_core::attest::encode(w, ats[0]);
    fiduro_core::attest::encode(w, b);
    auto r = revs[0];
    r.effective_from = 50;
    w.varint(1);
    fiduro_core::lifecycle::encode(w, r);
    w.varint(0);
    w.varint(0);
    bytes = w.take();
  }
  auto leido = codec::decodificar<TrustGraph>(bytes);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->rechazados(), (Rechazados{1, 1, 0, 0}));
  EXPECT_EQ(leido->attestations().size(), 2u);  // kept in storage
  EXPECT_EQ(leido->evidence_for(s, "k", "forjado").size(), 0u);  // but left out of answers
  // The altered revocation would cover time 60 from either its original start of 0 or the forged
  // 50, so a false answer shows it is ignored altogether.
  EXPECT_FALSE(leido->is_revoked_at(p.C.identity_id(), 60));
  EXPECT_EQ(codec::codificar(*leido), bytes);  // written back as stored
}

TEST(RevocacionPorBifurcacion, SobreUnaBifurcacionReal) {
  Gente p;
  fork_proof::Semilla semilla{};
  semilla.fill(0x61);
  // Both writers derive the same key from the same seed and start at the zero root, so their
  // differing first entries form a genuine fork at position 0.
  auto e1 = fork_proof::Escritor::desde_semilla(semilla);
  auto e2 = fork_proof::Escritor::desde_semilla(semilla);
  e1.anexar({1});
  e2.anexar({2});
  auto prueba = fork_proof::detectar_fork(e1.log, e2.log);
  ASSERT_TRUE(prueba);
  const Keypair* f[] = {&p.G};
  forkproof::RevocacionPorBifurcacion r{
      Revocation::create(e1.clave(), RevReason::Comprometida, 0, std::nullopt, f), *prueba};
  IdentityId acept[] = {p.G.identity_id()};
  EXPECT_TRUE(r.verificar(1, acept));
  EXPECT_FALSE(r.verificar(0, {}));  // a count of 0 is taken as 1
  EXPECT_EQ(r.objetivo(), IdentityId::from_public_key(e1.clave()));
  // Each variant breaks one condition. This revocation is properly signed, but a fork proves
  // compromise and no other reason.
  auto otra = r;
  otra.revocacion = Revocation::create(e1.clave(), RevReason::Retirada, 0, std::nullopt, f);
  EXPECT_FALSE(otra.verificar(1, acept));
  // Properly signed and for the right reason, but it targets A, whose key did not sign the forked
  // logs.
  auto ajena = r;
  ajena.revocacion = Revocation::create(p.A.public_key(), RevReason::Comprometida, 0, std::nullopt, f);
  EXPECT_FALSE(ajena.verificar(1, acept));
  // The second entry now carries the first one's payload while its signature still covers {2}, so
  // the fork proof itself fails.
  auto rota = r;
  rota.prueba.segunda.carga = rota.prueba.primera.carga;
  EXPECT_FALSE(rota.verificar(1, acept));
}

}  // namespace
