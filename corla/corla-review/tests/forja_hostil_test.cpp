// Forge records as someone who wants to cheat them writes them: fields changed after
// signing, signatures by another key than the one named, records moved to another
// target, and one reviewer sending several reviews of one target.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "corla_review/atestacion.hpp"
#include "corla_review/comentario.hpp"
#include "corla_review/firma.hpp"
#include "corla_review/issue.hpp"
#include "corla_review/propuesta.hpp"
#include "corla_review/release.hpp"
#include "prueba/mutar.hpp"

namespace corla_review::hostil {
namespace {

using corla_core::identity::Keypair;
using firma::ContenidoRevision;
using firma::RevisionFirmada;
using firma::RevisionVerificada;

Keypair par(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  s[3] = 0x6B;
  return Keypair::from_seed(s);
}
format::Texto T(const char* s) { return format::Texto::de_confianza(s); }
Hash h(std::uint8_t b) {
  Hash x{};
  x.fill(b);
  return x;
}

// One signed record of each kind, by `kp`, and a way to re-sign it with another key.
struct Registros {
  issue::IssueFirmado issue;
  propuesta::PropuestaFirmada propuesta;
  comentario::ComentarioFirmado comentario;
  release::ReleaseFirmado release;
  RevisionFirmada revision;
  atestacion::AtestacionFirmada atestacion;

  explicit Registros(const Keypair& kp) {
    const auto k = kp.did().bytes;
    issue = {{1, k, T("falla"), 10}, {}};
    issue.firma = kp.sign(issue.contenido.bytes_canonicos());
    propuesta = {{1, k, h(1), T("t"), T("d"), 11}, {}};
    propuesta.firma = kp.sign(propuesta.contenido.bytes_canonicos());
    comentario = comentario::ComentarioFirmado::sellar({1, k, h(2), h(3), T("hola"), 12}, kp);
    release = {{1, k, h(4), T("v1"), T("notas"), 13}, {}};
    release.firma = kp.sign(release.contenido.bytes_canonicos());
    revision = {ContenidoRevision::nueva(k, h(5), Veredicto::Aprueba, 0.9f, 14), {}};
    revision.firma = kp.sign(revision.contenido.bytes_canonicos());
    atestacion = {{1, k, h(6), true, h(7), T("ok"), 15}, {}};
    atestacion.firma = kp.sign(atestacion.contenido.bytes_canonicos());
  }
};

struct Edicion {
  const char* nombre;
  std::function<bool(Registros)> verifica;  // edits a copy, answers `verificar`
};

TEST(ForjaHostil, CadaCampoCambiadoTrasFirmarNoVerifica) {
  const auto ana = par(1), bea = par(2);
  const Registros r(ana);
  const auto kb = bea.did().bytes;
  const std::vector<Edicion> ediciones = {
      {"issue: autor", [&](Registros x) { x.issue.contenido.autor = kb; return x.issue.verificar(); }},
      {"issue: titulo", [&](Registros x) { x.issue.contenido.titulo = T("falta"); return x.issue.verificar(); }},
      {"issue: tiempo", [&](Registros x) { x.issue.contenido.marca_tiempo++; return x.issue.verificar(); }},
      {"issue: version", [&](Registros x) { x.issue.contenido.version = 2; return x.issue.verificar(); }},
      {"propuesta: autor", [&](Registros x) { x.propuesta.contenido.autor = kb; return x.propuesta.verificar(); }},
      {"propuesta: commit", [&](Registros x) { x.propuesta.contenido.commit = h(9); return x.propuesta.verificar(); }},
      {"propuesta: titulo y descripcion intercambiados",
       [&](Registros x) {
         std::swap(x.propuesta.contenido.titulo, x.propuesta.contenido.descripcion);
         return x.propuesta.verificar();
       }},
      {"comentario: objetivo (otro issue)",
       [&](Registros x) { x.comentario.contenido.objetivo = h(8); return x.comentario.verificar(); }},
      {"comentario: padre quitado", [&](Registros x) { x.comentario.contenido.padre.reset(); return x.comentario.verificar(); }},
      {"comentario: cuerpo", [&](Registros x) { x.comentario.contenido.cuerpo = T("adios"); return x.comentario.verificar(); }},
      {"comentario: autor", [&](Registros x) { x.comentario.contenido.autor = kb; return x.comentario.verificar(); }},
      {"release: commit", [&](Registros x) { x.release.contenido.commit = h(9); return x.release.verificar(); }},
      {"release: nombre", [&](Registros x) { x.release.contenido.nombre = T("v2"); return x.release.verificar(); }},
      {"release: notas y nombre juntos",
       [&](Registros x) {
         // The texts carry their lengths: moving bytes between them changes the signed bytes.
         x.release.contenido.nombre = T("v1n");
         x.release.contenido.notas = T("otas");
         return x.release.verificar();
       }},
      {"revision: veredicto",
       [&](Registros x) { x.revision.contenido.veredicto = Veredicto::Rechaza; return x.revision.verificar(); }},
      {"revision: confianza", [&](Registros x) { x.revision.contenido.confianza = 1000; return x.revision.verificar(); }},
      {"revision: objetivo", [&](Registros x) { x.revision.contenido.objetivo = h(9); return x.revision.verificar(); }},
      {"revision: revisor", [&](Registros x) { x.revision.contenido.revisor = kb; return x.revision.verificar(); }},
      {"atestacion: verde", [&](Registros x) { x.atestacion.contenido.verde = false; return x.atestacion.verificar(); }},
      {"atestacion: artefacto",
       [&](Registros x) { x.atestacion.contenido.artefacto = h(9); return x.atestacion.verificar(); }},
      {"atestacion: sin artefacto",
       [&](Registros x) { x.atestacion.contenido.artefacto.reset(); return x.atestacion.verificar(); }},
      {"atestacion: objetivo", [&](Registros x) { x.atestacion.contenido.objetivo = h(9); return x.atestacion.verificar(); }},
      {"atestacion: detalle", [&](Registros x) { x.atestacion.contenido.detalle = T("ko"); return x.atestacion.verificar(); }},
  };
  // Untouched, every record verifies: the table's failures are the edits'.
  EXPECT_TRUE(r.issue.verificar() && r.propuesta.verificar() && r.comentario.verificar() && r.release.verificar() &&
              r.revision.verificar() && r.atestacion.verificar());
  for (const auto& e : ediciones) {
    SCOPED_TRACE(e.nombre);
    EXPECT_FALSE(e.verifica(r));
  }
}

// Signed by one key, naming another as author: never verifies, whichever key is named.
TEST(ForjaHostil, FirmaDeOtraClaveQueLaNombrada) {
  const auto ana = par(1), bea = par(2);
  Registros x(bea);
  const auto ka = ana.did().bytes;
  x.issue.contenido.autor = ka;
  x.issue.firma = bea.sign(x.issue.contenido.bytes_canonicos());
  x.release.contenido.autor = ka;
  x.release.firma = bea.sign(x.release.contenido.bytes_canonicos());
  x.revision.contenido.revisor = ka;
  x.revision.firma = bea.sign(x.revision.contenido.bytes_canonicos());
  x.atestacion.contenido.atestador = ka;
  x.atestacion.firma = bea.sign(x.atestacion.contenido.bytes_canonicos());
  x.comentario = comentario::ComentarioFirmado::sellar(
      {1, ka, x.comentario.contenido.objetivo, std::nullopt, T("hola"), 1}, bea);
  EXPECT_FALSE(x.issue.verificar());
  EXPECT_FALSE(x.release.verificar());
  EXPECT_FALSE(x.revision.verificar());
  EXPECT_FALSE(RevisionFirmada::verificado(x.revision));
  EXPECT_FALSE(x.atestacion.verificar());
  EXPECT_FALSE(atestacion::AtestacionFirmada::verificado(x.atestacion));
  EXPECT_FALSE(x.comentario.verificar());
}

RevisionVerificada rev(const Keypair& kp, const Hash& o, Veredicto v, float c, std::uint64_t t) {
  RevisionFirmada r{ContenidoRevision::nueva(kp.did().bytes, o, v, c, t), {}};
  r.firma = kp.sign(r.contenido.bytes_canonicos());
  return *RevisionFirmada::verificado(r);
}

// One reviewer's several reviews of one target weigh as one: the latest by time (on a tie,
// the one later in the list, as the review store keeps the newcomer). Fusing them all
// would let one key outvote others by repeating itself.
TEST(ForjaHostil, VariasRevisionesDeUnRevisorCuentanComoUna) {
  const auto a = par(1), b = par(2);
  const Hash o = h(5);
  struct Caso {
    const char* nombre;
    std::vector<RevisionVerificada> todas;
    std::vector<RevisionVerificada> esperadas;  // what the consensus must equal
  };
  const auto a_03_t1 = rev(a, o, Veredicto::Aprueba, 0.3f, 1);
  const auto a_03_t2 = rev(a, o, Veredicto::Aprueba, 0.3f, 2);
  const auto a_rechaza_t3 = rev(a, o, Veredicto::Rechaza, 0.5f, 3);
  const auto a_aprueba_t3 = rev(a, o, Veredicto::Aprueba, 0.9f, 3);
  const auto b_rechaza_t1 = rev(b, o, Veredicto::Rechaza, 0.6f, 1);
  const auto a_otro_objetivo = rev(a, h(6), Veredicto::Aprueba, 1.0f, 9);
  const std::vector<Caso> casos = {
      {"la misma aprobacion dos veces", {a_03_t1, a_03_t2}, {a_03_t2}},
      {"aprueba y despues rechaza", {a_03_t1, a_rechaza_t3}, {a_rechaza_t3}},
      {"la mas nueva llega antes", {a_rechaza_t3, a_03_t1, a_03_t2}, {a_rechaza_t3}},
      {"empate de tiempo: la ultima de la lista", {a_rechaza_t3, a_aprueba_t3}, {a_aprueba_t3}},
      {"repetida contra otro revisor", {a_03_t1, b_rechaza_t1, a_03_t2, a_03_t1, a_03_t2}, {b_rechaza_t1, a_03_t2}},
      {"la de otro objetivo no desplaza", {a_03_t1, a_otro_objetivo}, {a_03_t1}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto dado = firma::consenso_de(o, c.todas);
    EXPECT_EQ(dado, firma::consenso_de(o, c.esperadas));
    EXPECT_EQ(dado.revisiones, c.esperadas.size());
    const Clave solo_a[] = {a.did().bytes};
    std::vector<RevisionVerificada> de_a;
    for (const auto& r : c.esperadas)
      if (r->contenido.revisor == solo_a[0]) de_a.push_back(r);
    EXPECT_EQ(firma::consenso_de(o, c.todas, solo_a), firma::consenso_de(o, de_a));
  }
  // The repetition that used to turn an abstention into approval.
  const std::vector<RevisionVerificada> una = {a_03_t1}, tres = {a_03_t1, a_03_t2, a_03_t1};
  EXPECT_EQ(firma::consenso_de(o, una).veredicto, Veredicto::Abstiene);
  EXPECT_EQ(firma::consenso_de(o, tres).veredicto, Veredicto::Abstiene);
}

// A reviewer who rotated its key reviews under the old key and the new one. Told which keys
// are one party, the threshold and the consensus count it once (its latest review of any
// key); told nothing, each key is a reviewer, as before.
TEST(ForjaHostil, UnaParteConDosClavesRevisaUnaVez) {
  const auto a = par(1), a2 = par(2), b = par(3);
  const Hash o = h(5);
  const Partes una_parte(std::map<Clave, Clave>{{a.did().bytes, a.did().bytes}, {a2.did().bytes, a.did().bytes}});
  const auto a_aprueba = rev(a, o, Veredicto::Aprueba, 0.9f, 1);
  const auto a2_aprueba = rev(a2, o, Veredicto::Aprueba, 0.9f, 2);
  const auto a2_rechaza = rev(a2, o, Veredicto::Rechaza, 0.9f, 3);
  const auto b_aprueba = rev(b, o, Veredicto::Aprueba, 0.9f, 1);
  struct Caso {
    const char* nombre;
    std::vector<RevisionVerificada> todas;
    std::size_t aprobadores;                    // distinct approving parties
    std::vector<RevisionVerificada> esperadas;  // what the party consensus must equal
  };
  const std::vector<Caso> casos = {
      {"la vieja y la nueva aprueban", {a_aprueba, a2_aprueba}, 1, {a2_aprueba}},
      {"la nueva primero", {a2_aprueba, a_aprueba}, 1, {a2_aprueba}},
      {"las dos y otro", {a_aprueba, a2_aprueba, b_aprueba}, 2, {a2_aprueba, b_aprueba}},
      {"la nueva rechaza despues", {a_aprueba, a2_rechaza, b_aprueba}, 2, {a2_rechaza, b_aprueba}},
      {"solo la vieja", {a_aprueba}, 1, {a_aprueba}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_TRUE(firma::umbral_aprobacion(o, c.todas, c.aprobadores, una_parte));
    EXPECT_FALSE(firma::umbral_aprobacion(o, c.todas, c.aprobadores + 1, una_parte));
    const auto dado = firma::consenso_de(o, c.todas, una_parte);
    EXPECT_EQ(dado, firma::consenso_de(o, c.esperadas));
    EXPECT_EQ(dado.revisiones, c.esperadas.size());
    // Without parties nothing changes: each key is its own reviewer.
    EXPECT_EQ(firma::consenso_de(o, c.todas, Partes{}), firma::consenso_de(o, c.todas));
    std::set<Clave> aprueban;
    for (const auto& r : c.todas)
      if (r->contenido.veredicto == Veredicto::Aprueba) aprueban.insert(r->contenido.revisor);
    EXPECT_TRUE(firma::umbral_aprobacion(o, c.todas, aprueban.size(), Partes{}));
    EXPECT_FALSE(firma::umbral_aprobacion(o, c.todas, aprueban.size() + 1, Partes{}));
    // The accepted list names keys: the party counts only through the keys listed.
    const Clave solo_a2[] = {a2.did().bytes};
    std::vector<RevisionVerificada> de_a2;
    for (const auto& r : c.todas)
      if (r->contenido.revisor == solo_a2[0]) de_a2.push_back(r);
    EXPECT_EQ(firma::consenso_de(o, c.todas, una_parte, solo_a2), firma::consenso_de(o, de_a2));
  }
  // Build attesters likewise.
  auto atestar = [&](const Keypair& kp, bool verde) {
    atestacion::AtestacionFirmada x{{1, kp.did().bytes, o, verde, std::nullopt, T(""), 1}, {}};
    x.firma = kp.sign(x.contenido.bytes_canonicos());
    return *atestacion::AtestacionFirmada::verificado(x);
  };
  const std::vector<atestacion::AtestacionVerificada> ats = {atestar(a, true), atestar(a2, true)};
  EXPECT_TRUE(atestacion::umbral_verde(o, ats, 2));
  EXPECT_FALSE(atestacion::umbral_verde(o, ats, 2, una_parte));
  EXPECT_TRUE(atestacion::umbral_verde(o, ats, 1, una_parte));
  const Clave solo_b[] = {b.did().bytes};
  EXPECT_FALSE(atestacion::umbral_verde(o, ats, 1, una_parte, solo_b));
}

// Every record decoder fed cut, oversized and mutated bytes: an error value or a record,
// never a crash; a mutated record that decodes and differs never verifies.
template <class R>
void bytes_hostiles(const R& original, const char* nombre, std::uint64_t semilla) {
  SCOPED_TRACE(nombre);
  const auto bytes = original.serializar();
  ASSERT_EQ(R::deserializar(bytes), original);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(R::deserializar(codec::ByteView(bytes.data(), n))) << "cortado a " << n;
  // A length (or count) of 2^64 − 1 in place of each byte after the version.
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    codec::Bytes m(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    m.insert(m.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    m.insert(m.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1, bytes.end());
    auto d = R::deserializar(m);
    if (d && !(*d == original)) {
      EXPECT_FALSE(d->verificar()) << "largo enorme en " << i;
    }
  }
  std::mt19937_64 rng(semilla);
  int distintos = 0;
  for (int vuelta = 0; vuelta < 1500; ++vuelta) {
    auto m = bytes;
    prueba::mutar(m, rng);
    auto d = R::deserializar(m);
    if (!d || *d == original) continue;
    ++distintos;
    EXPECT_FALSE(d->verificar()) << "vuelta " << vuelta;
  }
  EXPECT_GT(distintos, 300);
}

TEST(ForjaHostil, DecodificadoresConBytesHostiles) {
  const Registros r(par(1));
  bytes_hostiles(r.issue, "issue", 1);
  bytes_hostiles(r.propuesta, "propuesta", 2);
  bytes_hostiles(r.comentario, "comentario", 3);
  bytes_hostiles(r.release, "release", 4);
  bytes_hostiles(r.revision, "revision", 5);
  bytes_hostiles(r.atestacion, "atestacion", 6);
  // States held beside the records: an index past the last, or a huge one, is refused.
  const codec::Bytes estados_malos[] = {{0x02}, {0x03}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {0x80}, {}};
  for (const auto& b : estados_malos) {
    codec::Reader ri(b);
    issue::EstadoIssue e{};
    EXPECT_FALSE(issue::decode(ri, e));
  }
  const codec::Bytes propuestas_malas[] = {{0x03}, {0x01}, {0x01, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}};
  for (const auto& b : propuestas_malas) {
    codec::Reader ri(b);
    propuesta::EstadoPropuesta e;
    EXPECT_FALSE(propuesta::decode(ri, e));
  }
}

}  // namespace
}  // namespace corla_review::hostil
