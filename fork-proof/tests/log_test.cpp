#include <gtest/gtest.h>

#include <new>
#include <type_traits>

#include "format/blake3.hpp"
#include "fork_proof/log.hpp"

namespace fork_proof {
namespace {

Semilla semilla(std::uint8_t b) {
  Semilla s{};
  s.fill(b);
  return s;
}
codec::Bytes carga(std::string_view s) { return codec::Bytes(s.begin(), s.end()); }
Hash h(std::uint8_t b) {
  Hash x{};
  x.fill(b);
  return x;
}

std::string hexs(std::span<const std::uint8_t> b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// RFC 8032 test 1: the seed used directly gives the published key and signature.
TEST(Ed25519, VectorDelEstandar) {
  Semilla s{};
  const char* hs = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  for (int i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(std::stoi(std::string(hs + 2 * i, 2), nullptr, 16));
  auto par = ParClaves::de_semilla(s);
  EXPECT_EQ(hexs(par.publica()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto f = par.firmar({});
  EXPECT_EQ(hexs(f),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
            "d25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verificar_firma(par.publica(), {}, f));
  f[0] ^= 1;
  EXPECT_FALSE(verificar_firma(par.publica(), {}, f));
}

// A failure inside an operation that cannot fail is fatal with a fixed message, never a
// zero signature.
TEST(Ed25519DeathTest, FirmarConParVaciadoAborta) {
  auto par = ParClaves::de_semilla(semilla(1));
  ParClaves otro = std::move(par);
  EXPECT_DEATH((void)par.firmar({}), "fork_proof: fallo interno en ParClaves::firmar");  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(verificar_firma(otro.publica(), {}, otro.firmar({})));
}

// Product code draws fresh seeds from the system's random source.
TEST(Ed25519, SemillaAleatoria) {
  auto a = semilla_aleatoria();
  auto b = semilla_aleatoria();
  EXPECT_NE(a.bytes(), b.bytes());
  EXPECT_NE(a.bytes(), Semilla{});
  auto e = Escritor::desde_semilla(a.bytes());
  e.anexar(carga("x"));
  EXPECT_TRUE(Escritor::reanudar(a.bytes(), e.log));
}

// Seeds the library draws or derives come in the holder that wipes them; a moved-from
// holder is wiped at once, and a destroyed one leaves zeros in its storage.
TEST(Ed25519, OwnSeedsAreWiped) {
  static_assert(std::is_same_v<decltype(semilla_aleatoria()), SemillaPropia>);
  static_assert(std::is_same_v<decltype(semilla_derivada(Semilla{})), SemillaPropia>);
  static_assert(!std::is_copy_constructible_v<SemillaPropia>);

  // The derived seed is BLAKE3 of the caller's, and it is what the writers sign with.
  const Semilla s = semilla(7);
  SemillaPropia d = semilla_derivada(s);
  EXPECT_EQ(d.bytes(), format::blake3::hash(s));
  EXPECT_EQ(Escritor::desde_semilla(s).clave(), ParClaves::de_semilla(d.bytes()).publica());

  SemillaPropia movida = std::move(d);
  EXPECT_EQ(movida.bytes(), format::blake3::hash(s));
  EXPECT_EQ(d.bytes(), Semilla{});  // NOLINT(bugprone-use-after-move): the source is wiped
  SemillaPropia asignada;
  asignada = std::move(movida);
  EXPECT_EQ(movida.bytes(), Semilla{});  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(asignada.bytes(), format::blake3::hash(s));

  // Storage the test owns outlives the holder placed in it.
  alignas(SemillaPropia) std::array<std::uint8_t, sizeof(SemillaPropia)> lugar{};
  auto* p = new (lugar.data()) SemillaPropia(semilla_aleatoria());
  ASSERT_NE(p->bytes(), Semilla{});
  p->~SemillaPropia();
  EXPECT_EQ(lugar, (std::array<std::uint8_t, sizeof(SemillaPropia)>{}));

  std::array<std::uint8_t, 5> b{1, 2, 3, 4, 5};
  limpiar(b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 5>{}));
}

// Golden digest checked with b3sum over seq 0 (8 zero bytes), 32 zero bytes, "hola".
TEST(Log, ResumenDorado) {
  auto d = EntradaFirmada::resumen(0, kRaizCero, carga("hola"));
  EXPECT_EQ(format::blake3::hex(d), "0ee8fc493c64fb06ef1145e899f133b31edf68961e035a21fc829a3dfcfaa7af");
}

TEST(Log, AnexarVerificarYCabezas) {
  auto e = Escritor::desde_semilla(semilla(7));
  EXPECT_EQ(e.cabeza(), kRaizCero);
  EXPECT_EQ(e.log.cabeza(), Hash{});
  for (auto p : {"a", "b", "c"}) e.anexar(carga(p));
  ASSERT_EQ(e.log.entradas.size(), 3u);
  EXPECT_TRUE(e.log.verificar());
  EXPECT_EQ(e.log.entradas[1].prev, e.log.entradas[0].hash());
  EXPECT_EQ(e.cabeza(), e.log.cabeza());
  // The signature is over the digest, not over the payload.
  EXPECT_TRUE(verificar_firma(e.clave(), e.log.entradas[0].hash(), e.log.entradas[0].firma));
  // Deterministic: the same seed and payloads give the same log.
  auto e2 = Escritor::desde_semilla(semilla(7));
  for (auto p : {"a", "b", "c"}) e2.anexar(carga(p));
  EXPECT_EQ(e.log, e2.log);
}

TEST(Log, VacioVerificaDesdeCualquierRaiz) {
  LogFirmado vacio;
  vacio.clave = h(0xEE);  // not even a usable key
  EXPECT_TRUE(vacio.verificar_desde(h(9)));
  auto e = Escritor::desde_semilla_con_raiz(semilla(1), h(5));
  EXPECT_EQ(e.cabeza(), h(5));
}

TEST(Log, RaizNoCero) {
  auto e = Escritor::desde_semilla_con_raiz(semilla(1), h(5));
  e.anexar(carga("x"));
  EXPECT_EQ(e.log.verificar().error(), ErrorLog::EnlaceRoto);
  EXPECT_TRUE(e.log.verificar_desde(h(5)));
}

TEST(Log, Alteraciones) {
  auto e = Escritor::desde_semilla(semilla(2));
  for (int i = 0; i < 4; ++i) e.anexar(carga(std::string(1, static_cast<char>('a' + i))));
  {
    auto l = e.log;
    std::swap(l.entradas[1], l.entradas[2]);
    EXPECT_EQ(l.verificar().error(), ErrorLog::SecuenciaIncorrecta);
  }
  {
    auto l = e.log;
    l.entradas[2].carga[0] ^= 1;
    EXPECT_EQ(l.verificar().error(), ErrorLog::FirmaInvalida);
    // Re-signing entry 2 correctly moves the failure to the link of entry 3.
    auto otro = Escritor::desde_semilla(semilla(2));
    otro.log.entradas.assign(l.entradas.begin(), l.entradas.begin() + 2);
    otro.anexar(l.entradas[2].carga);
    l.entradas[2] = otro.log.entradas[2];
    EXPECT_EQ(l.verificar().error(), ErrorLog::EnlaceRoto);
  }
  {
    // A broken chain at 2 and a bad signature at 1: entry 1 is checked first.
    auto l = e.log;
    l.entradas[1].firma[5] ^= 1;
    l.entradas[2].prev = h(1);
    EXPECT_EQ(l.verificar().error(), ErrorLog::FirmaInvalida);
  }
  {
    auto l = e.log;
    l.clave = h(0);  // not the signer
    EXPECT_EQ(l.verificar().error(), ErrorLog::FirmaInvalida);
    EXPECT_EQ(e.log.verificar_con_clave(h(3), kRaizCero).error(), ErrorLog::FirmaInvalida);
    EXPECT_TRUE(e.log.verificar_con_clave(e.clave(), kRaizCero));
  }
}

TEST(Log, ReanudarYDerivaciones) {
  auto e = Escritor::desde_semilla(semilla(3));
  e.anexar(carga("uno"));
  auto r = Escritor::reanudar(semilla(3), e.log);
  ASSERT_TRUE(r);
  r->anexar(carga("dos"));
  EXPECT_TRUE(r->log.verificar());
  EXPECT_EQ(r->log.entradas.size(), 2u);
  EXPECT_FALSE(Escritor::reanudar(semilla(4), e.log));  // another key
  auto roto = e.log;
  roto.entradas[0].carga.push_back(0);
  EXPECT_FALSE(Escritor::reanudar(semilla(3), roto));
  // The root matters when resuming.
  auto conraiz = Escritor::desde_semilla_con_raiz(semilla(3), h(8));
  conraiz.anexar(carga("z"));
  EXPECT_FALSE(Escritor::reanudar(semilla(3), conraiz.log));
  EXPECT_TRUE(Escritor::reanudar_desde(semilla(3), conraiz.log, h(8)));

  auto est = Escritor::desde_semilla_estandar_con_raiz(semilla(3), kRaizCero);
  ASSERT_TRUE(est);
  EXPECT_NE(est->clave(), e.clave());
  EXPECT_EQ(est->clave(), ParClaves::de_semilla(semilla(3)).publica());
  EXPECT_EQ(e.clave(), ParClaves::de_semilla(format::blake3::hash(semilla(3))).publica());
  est->anexar(carga("s"));
  EXPECT_FALSE(Escritor::reanudar(semilla(3), est->log));
  EXPECT_FALSE(Escritor::desde_semilla_estandar_con_raiz(Semilla{}, kRaizCero));
}

TEST(Log, FirmarMensajeNoHashea) {
  auto e = Escritor::desde_semilla(semilla(3));
  auto m = carga("mensaje");
  EXPECT_TRUE(verificar_firma(e.clave(), m, e.firmar_mensaje(m)));
}

struct Bifurcacion {
  Escritor a = Escritor::desde_semilla(semilla(9));
  Escritor b = Escritor::desde_semilla(semilla(9));
  Bifurcacion() {
    for (auto p : {"x", "y", "z"}) {
      a.anexar(carga(p));
      b.anexar(carga(p));
    }
    a.anexar(carga("izquierda"));
    b.anexar(carga("derecha"));
  }
};

TEST(Fork, DetectaYPrueba) {
  Bifurcacion f;
  auto p = detectar_fork(f.a.log, f.b.log);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seq, 3u);
  EXPECT_EQ(p->prev, f.a.log.entradas[2].hash());
  EXPECT_EQ(p->primera, f.a.log.entradas[3]);
  EXPECT_EQ(p->segunda, f.b.log.entradas[3]);
  EXPECT_TRUE(p->verificar());

  auto igual = *p;
  igual.segunda = igual.primera;
  EXPECT_FALSE(igual.verificar());
  auto seq = *p;
  seq.segunda.seq = 4;
  EXPECT_FALSE(seq.verificar());
  auto clave = *p;
  clave.clave = Escritor::desde_semilla(semilla(10)).clave();
  EXPECT_FALSE(clave.verificar());
}

TEST(Fork, SinPrueba) {
  Bifurcacion f;
  auto otra = Escritor::desde_semilla(semilla(11));
  for (auto p : {"x", "y"}) otra.anexar(carga(p));
  EXPECT_FALSE(detectar_fork(f.a.log, otra.log));  // other key
  auto prefijo = f.a.log;
  prefijo.entradas.resize(2);
  EXPECT_FALSE(detectar_fork(f.a.log, prefijo));
  EXPECT_FALSE(detectar_fork(LogFirmado{{}, f.a.clave()}, f.a.log));
  // First difference on different predecessors: the search stops there.
  auto r1 = Escritor::desde_semilla_con_raiz(semilla(9), h(1));
  r1.anexar(carga("x"));
  EXPECT_FALSE(detectar_fork(f.a.log, r1.log));
}

}  // namespace
}  // namespace fork_proof
