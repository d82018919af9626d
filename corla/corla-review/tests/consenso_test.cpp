// Reviews, build attestations, comments and releases; consensus and thresholds over
// verified records only.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "corla_review/atestacion.hpp"
#include "corla_review/comentario.hpp"
#include "corla_review/firma.hpp"
#include "corla_review/issue.hpp"
#include "corla_review/release.hpp"
#include "format/cable.hpp"

namespace {

using namespace corla_review;
using atestacion::AtestacionFirmada;
using atestacion::AtestacionVerificada;
using atestacion::ContenidoAtestacion;
using comentario::ComentarioFirmado;
using comentario::ContenidoComentario;
using corla_core::identity::Keypair;
using firma::ContenidoRevision;
using firma::RevisionFirmada;
using firma::RevisionVerificada;
using release::ContenidoRelease;
using release::ReleaseFirmado;

// The seed is one byte repeated 32 times, so the same `b` gives the same key pair in each test and
// different values stand for different signers.
Keypair kp_consenso(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  return Keypair::from_seed(s);
}
format::Texto Tx(const char* s) { return format::Texto::de_confianza(s); }
Hash h_de(std::uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// Signs with the same key it names as reviewer, so `verificado` succeeds and the dereference is
// valid. The time defaults to 1, which makes reviews built without one tie.
RevisionVerificada revision(const Keypair& kp, const Hash& obj, Veredicto v, float c, std::uint64_t t = 1) {
  RevisionFirmada r{ContenidoRevision::nueva(kp.did().bytes, obj, v, c, t), {}};
  r.firma = kp.sign(r.contenido.bytes_canonicos());
  return *RevisionFirmada::verificado(r);
}

// Dereferencing works for the same reason as in `revision`: the attester's key and the signing key
// come from one pair.
AtestacionVerificada atestacion_de(const Keypair& kp, const Hash& obj, bool verde, std::optional<Hash> art) {
  AtestacionFirmada a{ContenidoAtestacion{1, kp.did().bytes, obj, verde, art, {}, 5}, {}};
  a.firma = kp.sign(a.contenido.bytes_canonicos());
  return *AtestacionFirmada::verificado(a);
}

// Pins both layouts of a review. The canonical form has a fixed size because it holds no text: 13
// + 4 + 32 + 32 + 1 + 2 + 8 = 92 bytes.
TEST(Revision, BytesYCodec) {
  for (auto v : {Veredicto::Aprueba, Veredicto::Rechaza, Veredicto::Abstiene})
    EXPECT_EQ(ContenidoRevision::nueva({}, {}, v, 0.5f, 9).bytes_canonicos().size(), 92u);
  RevisionFirmada r{ContenidoRevision{1, {}, {}, Veredicto::Rechaza, 300, 7}, {}};
  auto b = r.contenido.bytes_canonicos();
  // The verdict sits after the tag with its zero (13), the version (4) and two 32-byte fields, at
  // 81. The confidence 300 is 0x012C and follows low byte first.
  EXPECT_EQ(b[81], 1);
  EXPECT_EQ(b[82], 0x2C);
  EXPECT_EQ(b[83], 0x01);
  auto s = r.serializar();
  // In the codec form the version 1 takes a single byte, so the verdict comes at 1 + 32 + 32 = 65.
  // The confidence 300 is split into groups of 7 bits: 0x2C with the continuation bit gives AC,
  // then 02.
  EXPECT_EQ(s[65], 1);     // verdict index
  EXPECT_EQ(s[66], 0xAC);  // confianza varint
  EXPECT_EQ(s[67], 0x02);
  auto extra = s;
  // One byte too many is ignored, while one too few makes decoding fail.
  extra.push_back(9);
  EXPECT_EQ(*RevisionFirmada::deserializar(extra), r);
  EXPECT_FALSE(RevisionFirmada::deserializar(codec::ByteView(s).first(s.size() - 1)));
  // 3 is the first index past the last verdict.
  s[65] = 3;
  EXPECT_FALSE(RevisionFirmada::deserializar(s));
}

// Covers the conversion to thousandths: an abstention drops its confidence, 1.5 and -0.2 are
// clamped to the ends, NaN becomes 0, and 0.0005 lands on half a thousandth and rounds up to 1.
TEST(Revision, NuevaConfianza) {
  struct Caso {
    Veredicto v;
    float c;
    std::uint16_t esperado;
  };
  const Caso casos[] = {{Veredicto::Abstiene, 0.8f, 0},    {Veredicto::Aprueba, 0.75f, 750},
                        {Veredicto::Aprueba, 1.5f, 1000},  {Veredicto::Rechaza, -0.2f, 0},
                        {Veredicto::Aprueba, std::numeric_limits<float>::quiet_NaN(), 0},
                        {Veredicto::Aprueba, 0.0005f, 1}};
  for (const auto& c : casos) EXPECT_EQ(ContenidoRevision::nueva({}, {}, c.v, c.c, 0).confianza, c.esperado) << c.c;
}

TEST(Revision, FirmaYCambios) {
  auto kp = kp_consenso(1);
  RevisionFirmada r{ContenidoRevision::nueva(kp.did().bytes, h_de(2), Veredicto::Aprueba, 0.9f, 10), {}};
  r.firma = kp.sign(r.contenido.bytes_canonicos());
  EXPECT_TRUE(r.verificar());
  // Each round spoils one thing in a fresh copy: the time, the version or one bit of the
  // signature. The first two show that those fields are covered by the signed bytes.
  for (int campo = 0; campo < 3; ++campo) {
    auto x = r;
    if (campo == 0) x.contenido.marca_tiempo++;
    if (campo == 1) x.contenido.version = 2;
    if (campo == 2) x.firma[63] ^= 0x10;
    EXPECT_FALSE(x.verificar()) << campo;
    EXPECT_FALSE(RevisionFirmada::verificado(x)) << campo;
  }
  // A forged signature decodes normally and fails only the check.
  auto forjada = r;
  forjada.firma.fill(0x11);
  auto d = RevisionFirmada::deserializar(forjada.serializar());
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->verificar());
}

// Starts from default contents with empty texts, so the sizes are the fixed part of each layout.
// An optional hash adds exactly 32 bytes because its presence byte is written in either case.
TEST(Registros, LongitudesCanonicas) {
  ContenidoAtestacion a;
  EXPECT_EQ(a.bytes_canonicos().size(), 105u);
  a.artefacto = h_de(1);
  EXPECT_EQ(a.bytes_canonicos().size(), 137u);
  ContenidoComentario c;
  EXPECT_EQ(c.bytes_canonicos().size(), 98u);
  c.padre = h_de(2);
  EXPECT_EQ(c.bytes_canonicos().size(), 130u);
  ContenidoRelease r;
  EXPECT_EQ(r.bytes_canonicos().size(), 98u);
  r.nombre = Tx("ñ");
  // Position 82 is the low byte of the name's length, after 14 + 4 + 32 + 32 bytes. The single
  // letter counts as 2 because the prefix measures UTF-8 bytes, not characters.
  EXPECT_EQ(r.bytes_canonicos()[82], 2);
}

TEST(Registros, ComentarioSelladoIdYFirma) {
  auto kp = kp_consenso(1), otro = kp_consenso(2);
  ContenidoComentario c{1, kp.did().bytes, h_de(3), std::nullopt, Tx("hola"), 4};
  auto f = ComentarioFirmado::sellar(c, kp);
  EXPECT_TRUE(f.verificar());
  EXPECT_EQ(f.id(), format::cable::hash(c.bytes_canonicos()));
  // The content names `kp` as author but `otro` signs it: `sellar` accepts that, and the check is
  // what turns it down.
  auto ajeno = ComentarioFirmado::sellar(c, otro);
  EXPECT_FALSE(ajeno.verificar());
  EXPECT_EQ(ajeno.id(), f.id());  // the id does not hash the signature
  EXPECT_EQ(*ComentarioFirmado::deserializar(f.serializar()), f);
  ReleaseFirmado rel{ContenidoRelease{1, kp.did().bytes, h_de(4), Tx("v1"), Tx("notas"), 9}, {}};
  rel.firma = kp.sign(rel.contenido.bytes_canonicos());
  EXPECT_TRUE(rel.verificar());
  EXPECT_EQ(*ReleaseFirmado::deserializar(rel.serializar()), rel);
  AtestacionFirmada at{ContenidoAtestacion{1, kp.did().bytes, h_de(4), true, h_de(5), Tx("ok"), 9}, {}};
  auto bytes = at.serializar();
  // The version takes one byte and the two keys 64, which puts the green flag at 65. The record is
  // left unsigned, since decoding does not look at the signature.
  bytes[65] = 2;  // verde neither 0 nor 1
  EXPECT_FALSE(AtestacionFirmada::deserializar(bytes));
}

TEST(Issue, VerificarComoLosDemas) {
  auto kp = kp_consenso(1);
  issue::IssueFirmado i{issue::ContenidoIssue{1, kp.did().bytes, Tx("falla"), 3}, {}};
  i.firma = kp.sign(i.contenido.bytes_canonicos());
  EXPECT_TRUE(i.verificar());
  // Changing the title after signing must break the signature, which shows that the text is part
  // of the signed bytes.
  i.contenido.titulo = Tx("otra");
  EXPECT_FALSE(i.verificar());
}

// Runs the plain consensus over small lists, checking the verdict and the probability behind it.
// The entries at 0.7 and 0.3 sit exactly on the bounds and show that both are inclusive. An
// approval at 0.3 projects to 0.3 + 0.7 * 0.5 = 0.65 and falls just short.
TEST(Consenso, Tabla) {
  Clave k{};
  Hash o{};
  struct Caso {
    std::vector<Revision> rs;
    float p;  // the projected probability expected
    Veredicto v;
  };
  auto R = [&](Revision r) { return r; };
  std::vector<Caso> casos = {
      {{}, 0.5f, Veredicto::Abstiene},
      {{R(Revision::aprueba(k, o, 1.0f))}, 1.0f, Veredicto::Aprueba},
      {{R(Revision::aprueba(k, o, 0.7f))}, 0.85f, Veredicto::Aprueba},
      {{R(Revision::aprueba(k, o, 0.4f))}, 0.7f, Veredicto::Aprueba},
      {{R(Revision::aprueba(k, o, 0.3f))}, 0.65f, Veredicto::Abstiene},
      {{R(Revision::rechaza(k, o, 0.5f))}, 0.25f, Veredicto::Rechaza},
      {{R(Revision::rechaza(k, o, 0.4f))}, 0.3f, Veredicto::Rechaza},
      {{R(Revision::aprueba(k, o, 0.8f)), R(Revision::rechaza(k, o, 0.8f))}, 0.5f, Veredicto::Abstiene},
      {{R(Revision::aprueba(k, o, 0.6f)), R(Revision::aprueba(k, o, 0.6f))}, 0.875f, Veredicto::Aprueba},
      {{R(Revision::abstiene(k, o)), R(Revision::abstiene(k, o))}, 0.5f, Veredicto::Abstiene},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    auto c = consenso(casos[i].rs);
    EXPECT_EQ(c.revisiones, casos[i].rs.size());
    EXPECT_EQ(c.veredicto, casos[i].v) << i;
    EXPECT_NEAR(c.opinion.uncertainty * c.opinion.base_rate + c.opinion.belief, casos[i].p, 1e-6f) << i;
  }
  // Equal approval and rejection at 0.8, each with uncertainty 0.2. The fusion divides by 0.2 +
  // 0.2 - 0.04 = 0.36, giving belief 0.16 / 0.36 = 4/9 and uncertainty 0.04 / 0.36 = 1/9.
  auto c = consenso(casos[7].rs);
  EXPECT_FLOAT_EQ(c.opinion.belief, 4.0f / 9.0f);
  EXPECT_FLOAT_EQ(c.opinion.uncertainty, 1.0f / 9.0f);
  // Two approvals at 0.6 strengthen each other: the divisor is 0.4 + 0.4 - 0.16 = 0.64, so belief
  // is 0.48 / 0.64 = 0.75 and uncertainty 0.16 / 0.64 = 0.25.
  auto dos = consenso(casos[8].rs);
  EXPECT_FLOAT_EQ(dos.opinion.belief, 0.75f);
  EXPECT_FLOAT_EQ(dos.opinion.uncertainty, 0.25f);
  // Weight 0 leaves the fused triple as it was and still counts.
  std::vector<Revision> con_cero = {Revision::aprueba(k, o, 0.6f), Revision::con_peso(Revision::rechaza(k, o, 0.9f), 0.0f)};
  auto z = consenso(con_cero);
  EXPECT_EQ(z.revisiones, 2u);
  EXPECT_FLOAT_EQ(z.opinion.belief, 0.6f);
  EXPECT_FLOAT_EQ(z.opinion.uncertainty, 0.4f);
  // Pins the exact floats behind the two bounds, since cases that land on them depend on the last
  // bit.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(0.7f), 0x3F333333u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(0.3f), 0x3E99999Au);
}

// A weight of 2 is clamped to 1, and a stored confidence of 5000 is capped at belief 1. The weight
// is only carried along: at 0.5 the belief is still 1, because discounting happens later in
// `consenso`.
TEST(Consenso, ARevision) {
  RevisionFirmada r{ContenidoRevision{1, {}, {}, Veredicto::Aprueba, 750, 0}, {}};
  auto x = r.a_revision(2.0f);
  EXPECT_EQ(x.opinion, (credra_core::Opinion{0.75f, 0.0f, 0.25f, 0.5f}));
  EXPECT_EQ(x.peso, 1.0f);
  r.contenido.confianza = 5000;
  EXPECT_EQ(r.a_revision(0.5f).opinion.belief, 1.0f);
  r.contenido.veredicto = Veredicto::Abstiene;
  EXPECT_EQ(r.a_revision(0.5f).opinion, (credra_core::Opinion{0, 0, 1, 0.5f}));
}

TEST(Umbrales, SoloVerificadasDelMismoObjetivo) {
  auto a = kp_consenso(1), b = kp_consenso(2), c = kp_consenso(3);
  Hash o = h_de(7), otro = h_de(8);
  // Three approvals by one key count as one signer, so a threshold of 2 is not reached.
  std::vector<RevisionVerificada> tres_a = {revision(a, o, Veredicto::Aprueba, 1), revision(a, o, Veredicto::Aprueba, 1),
                                            revision(a, o, Veredicto::Aprueba, 1)};
  EXPECT_FALSE(firma::umbral_aprobacion(o, tres_a, 2));
  std::vector<RevisionVerificada> mezcla = {revision(a, o, Veredicto::Aprueba, 1), revision(b, o, Veredicto::Aprueba, 1),
                                            revision(c, o, Veredicto::Rechaza, 1)};
  EXPECT_TRUE(firma::umbral_aprobacion(o, mezcla, 2));
  // A threshold of 0 is met by any list.
  EXPECT_TRUE(firma::umbral_aprobacion(o, mezcla, 0));
  // Approvals of another target do not count for this one.
  std::vector<RevisionVerificada> ajenas = {revision(a, otro, Veredicto::Aprueba, 1), revision(b, o, Veredicto::Aprueba, 1)};
  EXPECT_FALSE(firma::umbral_aprobacion(o, ajenas, 2));
  EXPECT_EQ(firma::consenso_de(o, ajenas).revisiones, 1u);
  // Only accepted reviewers count.
  Clave solo_b[] = {b.did().bytes};
  // With b alone accepted, the approval by a is dropped and the count falls from 2 to 1; the
  // consensus likewise sees one review instead of three.
  EXPECT_FALSE(firma::umbral_aprobacion(o, mezcla, 2, solo_b));
  EXPECT_TRUE(firma::umbral_aprobacion(o, mezcla, 1, solo_b));
  EXPECT_EQ(firma::consenso_de(o, mezcla, solo_b).revisiones, 1u);
  // Without a list, the verified consensus equals the plain one over the same reviews.
  std::vector<Revision> planas;
  // The comparison below is exact, floats included. It holds because each review comes from a
  // different key, the weights are 1, and the filtered path fuses in the order of the list.
  for (const auto& v : mezcla) planas.push_back(v->a_revision(1.0f));
  EXPECT_EQ(firma::consenso_de(o, mezcla), consenso(planas));
}

TEST(Umbrales, VerdeYArtefacto) {
  auto a = kp_consenso(1), b = kp_consenso(2);
  Hash o = h_de(7), H = h_de(0x48), K = h_de(0x4B);
  // One key attests green and then red: the red vote neither adds a signer nor takes back the
  // green one, so the count is 1.
  std::vector<AtestacionVerificada> v = {atestacion_de(a, o, true, std::nullopt), atestacion_de(a, o, false, std::nullopt)};
  EXPECT_TRUE(atestacion::umbral_verde(o, v, 1));
  EXPECT_FALSE(atestacion::umbral_verde(o, v, 2));
  std::vector<AtestacionVerificada> fallos = {atestacion_de(a, o, false, std::nullopt), atestacion_de(b, o, false, std::nullopt)};
  EXPECT_FALSE(atestacion::umbral_verde(o, fallos, 1));

  // K appears just in a red attestation and one green attestation names no artifact. Both are
  // skipped, so the two green ones naming H agree.
  std::vector<AtestacionVerificada> arts = {atestacion_de(a, o, true, H), atestacion_de(b, o, false, K),
                                            atestacion_de(a, o, true, std::nullopt), atestacion_de(b, o, true, H)};
  EXPECT_EQ(atestacion::artefacto_consensuado(o, arts), H);
  // A green attestation for K now contradicts H, and the result is nullopt although H has more
  // support. Accepting b alone removes the conflict again, since its K was red.
  arts.push_back(atestacion_de(a, o, true, K));
  EXPECT_EQ(atestacion::artefacto_consensuado(o, arts), std::nullopt);
  Clave solo_b[] = {b.did().bytes};
  EXPECT_EQ(atestacion::artefacto_consensuado(o, arts, solo_b), H);
  // Nothing to compare, either from an empty list or from a target no attestation names, gives
  // nullopt.
  EXPECT_EQ(atestacion::artefacto_consensuado(o, {}), std::nullopt);
  EXPECT_EQ(atestacion::artefacto_consensuado(h_de(9), arts), std::nullopt);
}

TEST(Verificar, ClavesNoCanonicasRechazadasPequenoOrdenAceptado) {
  // The neutral point as key and R with S = 0 satisfies the plain rule: accepted.
  issue::IssueFirmado i{issue::ContenidoIssue{1, {}, Tx("t"), 1}, {}};
  // Byte 0 set to 1 encodes y = 1 with x = 0, the neutral point. With S = 0 both sides of the
  // equation are that point whatever the message, so no signing is needed for the check to pass.
  i.contenido.autor[0] = 1;
  i.firma[0] = 1;
  EXPECT_TRUE(i.verificar());
  // The same point written with y = p + 1, or with x = 0 and the sign bit set, is not a
  // valid encoding (RFC 8032 decoding), though the crypto library alone would take it.
  auto no_canonica = i;
  // The prime is 2^255 - 19, in little-endian ED, then FF bytes, then 7F. EE in the first byte
  // makes it p + 1, which reduces to the same y = 1.
  no_canonica.contenido.autor.fill(0xFF);
  no_canonica.contenido.autor[0] = 0xEE;
  no_canonica.contenido.autor[31] = 0x7F;
  EXPECT_FALSE(no_canonica.verificar());
  auto signo = i;
  // The top bit of the last byte holds the sign of x, and x = 0 has no negative form.
  signo.contenido.autor[31] = 0x80;
  EXPECT_FALSE(signo.verificar());
  // The same key in a release, with the same neutral R and S = 0, shows that the encoding rule is
  // applied to this record type too.
  ReleaseFirmado r{ContenidoRelease{1, no_canonica.contenido.autor, {}, Tx("v"), {}, 1}, {}};
  r.firma[0] = 1;
  EXPECT_FALSE(r.verificar());
}

}  // namespace
