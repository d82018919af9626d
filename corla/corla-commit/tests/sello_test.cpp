// Seals checked where foreign data enters: commit seals in a received graph (union and
// byte form), and the signature of commit-rewrite records.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "corla_commit/grafo.hpp"
#include "corla_commit/mutacion.hpp"

namespace {

using codec::Bytes;
using corla_commit::ErrorCommit;
using corla_commit::commit::CommitFirmado;
using corla_commit::grafo::GrafoCommits;
using corla_commit::mutacion::GrafoMutaciones;
using corla_commit::mutacion::Mutacion;
using corla_commit::mutacion::MutacionFirmada;
using format::firma::CoFirma;
using format::firma::SelloGarvel;

CommitFirmado con_firma_rota(CommitFirmado c) {
  std::get<format::firma::SelloSimple>(c.sello).firma[0] ^= 0x80;
  return c;
}

CoFirma cofirma(const CommitFirmado& c, std::uint8_t quien) {
  return CoFirma{apoyo::clave(quien).did().bytes, apoyo::clave(quien).sign(c.id())};
}

TEST(SelloCommit, SimpleYGarvel) {
  auto a = apoyo::sellado("A", {});
  EXPECT_TRUE(a.verificar_sello());
  EXPECT_FALSE(con_firma_rota(a).verificar_sello());
  auto otro = a;
  otro.commit.mensaje = format::Texto::de_confianza("B");  // another id under the same seal
  EXPECT_FALSE(otro.verificar_sello());

  CommitFirmado g{a.commit, SelloGarvel{2, {cofirma(a, 1), cofirma(a, 2)}}};
  EXPECT_TRUE(g.verificar_sello());
  g.sello = SelloGarvel{2, {cofirma(a, 1), cofirma(a, 1)}};  // one key twice is one signer
  EXPECT_FALSE(g.verificar_sello());
  g.sello = SelloGarvel{1, {cofirma(a, 2)}};  // the author has not signed
  EXPECT_FALSE(g.verificar_sello());
  g.sello = SelloGarvel{0, {}};
  EXPECT_FALSE(g.verificar_sello());
  g.sello = SelloGarvel{1, {cofirma(a, 1)}};
  EXPECT_TRUE(g.verificar_sello());
}

TEST(SelloCommit, FusionarRechazaSellosInvalidos) {
  auto a = apoyo::sellado("A", {});
  auto b = con_firma_rota(apoyo::sellado("B", {a.id()}));
  auto c = apoyo::sellado("C", {b.id()});
  auto d = apoyo::sellado("D", {a.id()});
  GrafoCommits recibido = corla_commit::grafo::construir_grafo({a, b, c, d});  // local load: tolerant
  ASSERT_EQ(recibido.size(), 4u);
  GrafoCommits mio;
  auto agregados = mio.fusionar(recibido);
  EXPECT_EQ(agregados.size(), 2u);  // A and D; B refused, so C lacks its parent
  EXPECT_TRUE(mio.contiene(d.id()));
  EXPECT_FALSE(mio.contiene(b.id()));
  EXPECT_FALSE(mio.contiene(c.id()));
}

TEST(SelloCommit, DeserializarRechazaSellosInvalidos) {
  auto a = apoyo::sellado("A", {});
  auto b = apoyo::sellado("B", {a.id()});
  auto bytes = [](std::initializer_list<CommitFirmado> cs) {
    codec::Writer w;
    w.varint(cs.size());
    for (const auto& c : cs) corla_commit::commit::encode(w, c);
    return w.take();
  };
  ASSERT_TRUE(GrafoCommits::deserializar(bytes({a, b})));
  EXPECT_EQ(GrafoCommits::deserializar(bytes({a, con_firma_rota(b)})).error(), ErrorCommit::Deserializacion);
  // The version and parent checks come first.
  EXPECT_EQ(GrafoCommits::deserializar(bytes({con_firma_rota(b), a})).error(), ErrorCommit::PadreAusente);
  auto v2 = con_firma_rota(a);
  v2.commit.version = 2;
  EXPECT_EQ(GrafoCommits::deserializar(bytes({v2})).error(), ErrorCommit::VersionDesconocida);
}

Mutacion mut(std::uint8_t antes, std::uint8_t despues) { return Mutacion{1, {}, apoyo::lleno(antes), apoyo::lleno(despues), 300}; }

TEST(FirmaMutacion, SellarVerificarYFormaIntacta) {
  auto m = MutacionFirmada::sellar(mut(1, 2), apoyo::clave(1));
  EXPECT_EQ(m.mutacion.autor, apoyo::clave(1).did().bytes);
  EXPECT_TRUE(m.verificar());
  // What is signed: the tag, a zero byte, the canonical bytes.
  std::string etiqueta(corla_commit::mutacion::kDominioFirma);
  etiqueta.push_back('\0');
  Bytes esperado(etiqueta.begin(), etiqueta.end());
  auto canon = m.mutacion.bytes_canonicos();
  esperado.insert(esperado.end(), canon.begin(), canon.end());
  EXPECT_EQ(corla_commit::mutacion::mensaje_firmado(m.mutacion), esperado);
  EXPECT_TRUE(apoyo::clave(1).did().verify(esperado, m.firma));
  EXPECT_FALSE(apoyo::clave(1).did().verify(canon, m.firma));  // the bare bytes are not what is signed
  // The stored layout is unchanged: canonical bytes then the 64 signature bytes.
  Bytes s = m.serializar();
  ASSERT_EQ(s.size(), canon.size() + 64);
  EXPECT_EQ(Bytes(s.begin() + static_cast<std::ptrdiff_t>(canon.size()), s.end()), Bytes(m.firma.begin(), m.firma.end()));
  EXPECT_EQ(*MutacionFirmada::deserializar(s), m);

  for (auto cambio : {+[](MutacionFirmada& x) { x.mutacion.despues[0] ^= 1; },
                      +[](MutacionFirmada& x) { x.mutacion.marca_tiempo += 1; },
                      +[](MutacionFirmada& x) { x.mutacion.version = 2; },
                      +[](MutacionFirmada& x) { x.mutacion.autor = apoyo::clave(2).did().bytes; },
                      +[](MutacionFirmada& x) { x.firma[63] ^= 1; }}) {
    auto x = m;
    cambio(x);
    EXPECT_FALSE(x.verificar());
  }
}

TEST(FirmaMutacion, RecibirSoloVerificadas) {
  GrafoMutaciones g;
  auto buena = MutacionFirmada::sellar(mut(1, 2), apoyo::clave(1));
  auto mala = MutacionFirmada::sellar(mut(2, 3), apoyo::clave(1));
  mala.firma[0] ^= 1;
  EXPECT_TRUE(g.recibir(buena));
  EXPECT_FALSE(g.recibir(mala));
  EXPECT_TRUE(g.contiene(buena.id()));
  EXPECT_FALSE(g.contiene(mala.id()));
  EXPECT_EQ(g.cabezas_visibles(apoyo::lleno(1)), std::vector<corla_commit::mutacion::Id>{apoyo::lleno(2)});
  g.agregar(mala);  // the local store's records are taken as stored
  EXPECT_TRUE(g.contiene(mala.id()));
}

}  // namespace

namespace {

// Varint limits of the rewrite record: version at most 5 bytes (fifth at most 0x0F),
// timestamp at most 10 bytes (tenth at most 0x01).
TEST(FirmaMutacion, LimitesDeLosVarints) {
  auto armar = [](codec::Bytes version, codec::Bytes marca) {
    codec::Bytes b = version;
    b.insert(b.end(), 96, 0x11);
    b.insert(b.end(), marca.begin(), marca.end());
    b.insert(b.end(), 64, 0x22);
    return b;
  };
  const codec::Bytes uno{0x01};
  auto max32 = MutacionFirmada::deserializar(armar({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, uno));
  ASSERT_TRUE(max32);
  EXPECT_EQ(max32->mutacion.version, UINT32_MAX);
  EXPECT_FALSE(MutacionFirmada::deserializar(armar({0xFF, 0xFF, 0xFF, 0xFF, 0x10}, uno)));
  EXPECT_FALSE(MutacionFirmada::deserializar(armar({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, uno)));
  codec::Bytes max64(9, 0xFF);
  max64.push_back(0x01);
  auto m = MutacionFirmada::deserializar(armar(uno, max64));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mutacion.marca_tiempo, UINT64_MAX);
  max64.back() = 0x02;
  EXPECT_EQ(MutacionFirmada::deserializar(armar(uno, max64)).error(), ErrorCommit::Deserializacion);
}

}  // namespace
