// Signed logs, fork proofs, seals and the witness fed what an adversary writes: every
// edit a signer did not make must be refused, and no honest signer may be convicted.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "format/codec.hpp"
#include "format/sello.hpp"
#include "fork_proof/monotonico.hpp"
#include "fork_proof/testigo.hpp"

namespace fork_proof::hostil {
namespace {

// Fills the seed with one byte, so a small number stands for a repeatable signer.
Semilla semilla(std::uint8_t b) {
  Semilla s{};
  s.fill(b);
  return s;
}
// The first and last bytes vary with `i`, the last modulo 256: carga(40) ends in 24, since 280 -
// 256 = 24.
codec::Bytes carga(int i) { return codec::Bytes{static_cast<std::uint8_t>(i), 0x55, static_cast<std::uint8_t>(i * 7)}; }

// A log of `n` entries by the writer of seed `s`.
Escritor escrito(std::uint8_t s, int n, int desde = 0) {
  // Writing restarts from the zero root, and signers with the same seed and `desde` share their
  // common prefix: escrito(4, 3) and escrito(4, 2) agree on entries 0 and 1.
  auto e = Escritor::desde_semilla(semilla(s));
  for (int i = 0; i < n; ++i) e.anexar(carga(desde + i));
  return e;
}

// Entry `i` of `log` re-signed by `par` after `cambiar` edited it (seq, prev or payload).
void refirmar(LogFirmado& log, std::size_t i, const ParClaves& par, const std::function<void(EntradaFirmada&)>& cambiar) {
  auto& e = log.entradas[i];
  cambiar(e);
  // Signing after the edit gives a signature that is valid for `par`, so an entry re-signed by the
  // log's own key can be refused only for its number or link.
  e.firma = par.firmar(e.hash());
}

// Repeats the derivation of Escritor::desde_semilla to get the same private pair; a pair made from
// the raw seed would have another public key.
ParClaves par_de(std::uint8_t s) { return ParClaves::de_semilla(semilla_derivada(semilla(s)).bytes()); }

// Applies one kind of edit at a time to a good log of five entries and expects an exact error.
// Verification stops at the first bad entry and tests number, link and signature in that order, so
// the expected error also tells which test has to catch the edit.
TEST(LogHostil, CadaEdicionAjenaSeRechaza) {
  const auto base = escrito(1, 5).log;
  const auto propio = par_de(1);
  const auto ajeno = par_de(2);
  struct Caso {
    const char* nombre;
    std::function<void(LogFirmado&)> editar;
    ErrorLog esperado;
  };
  // A payload changed in entry 3 is caught by that entry's own signature, before the link of entry
  // 4 to the old digest is reached.
  const std::vector<Caso> casos = {
      {"byte de firma (R)", [](LogFirmado& l) { l.entradas[2].firma[0] ^= 0x01; }, ErrorLog::FirmaInvalida},
      {"byte de firma (S)", [](LogFirmado& l) { l.entradas[2].firma[40] ^= 0x80; }, ErrorLog::FirmaInvalida},
      {"S mas el orden del grupo",
       [](LogFirmado& l) {
         // S + L keeps the same value modulo L: a malleable check would accept it.
         static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
         // S is the second half of the signature, stored little-endian, hence the offset 32. A
         // valid S is below L, which is slightly above 2^252, so the sum fits in 32 bytes and no
         // final carry is lost.
         auto& f = l.entradas[1].firma;
         unsigned acarreo = 0;
         for (int i = 0; i < 32; ++i) {
           // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1; 240 + 237 = 477
           // stores 221 and carries 1.
           unsigned s = f[32 + i] + kL[i] + acarreo;
           f[32 + i] = static_cast<std::uint8_t>(s);
           acarreo = s >> 8;
         }
       },
       ErrorLog::FirmaInvalida},
      {"byte de carga", [](LogFirmado& l) { l.entradas[3].carga[1] ^= 0x20; }, ErrorLog::FirmaInvalida},
      {"carga alargada", [](LogFirmado& l) { l.entradas[3].carga.push_back(0); }, ErrorLog::FirmaInvalida},
      {"carga vaciada", [](LogFirmado& l) { l.entradas[0].carga.clear(); }, ErrorLog::FirmaInvalida},
      {"firmada por otra clave",
       [&](LogFirmado& l) { refirmar(l, 2, ajeno, [](EntradaFirmada& e) { e.carga[0] = 99; }); },
       ErrorLog::FirmaInvalida},
      {"firma de otra entrada", [](LogFirmado& l) { l.entradas[2].firma = l.entradas[3].firma; },
       ErrorLog::FirmaInvalida},
      {"log y firmas de otra clave",
       [&](LogFirmado& l) {
         // The other signer's log is valid in itself, numbers and links included, so the signature
         // of entry 0 is the first thing to fail under the claimed key.
         l = escrito(2, 5).log;
         l.clave = par_de(1).publica();
       },
       ErrorLog::FirmaInvalida},
      {"enlazada a otro predecesor",
       [&](LogFirmado& l) { refirmar(l, 3, propio, [&](EntradaFirmada& e) { e.prev = l.entradas[1].hash(); }); },
       ErrorLog::EnlaceRoto},
      {"reordenadas", [](LogFirmado& l) { std::swap(l.entradas[1], l.entradas[3]); }, ErrorLog::SecuenciaIncorrecta},
      {"repetida", [](LogFirmado& l) { l.entradas.insert(l.entradas.begin() + 2, l.entradas[1]); },
       ErrorLog::SecuenciaIncorrecta},
      {"repetida con su numero rehecho",
       [&](LogFirmado& l) {
         l.entradas.insert(l.entradas.begin() + 2, l.entradas[1]);
         // With its number put right, the copy of entry 1 still links to entry 0, while position 2
         // has to link to entry 1.
         refirmar(l, 2, propio, [](EntradaFirmada& e) { e.seq = 2; });
       },
       ErrorLog::EnlaceRoto},
      {"quitada en medio", [](LogFirmado& l) { l.entradas.erase(l.entradas.begin() + 2); },
       ErrorLog::SecuenciaIncorrecta},
      {"quitada y renumerada",
       [&](LogFirmado& l) {
         l.entradas.erase(l.entradas.begin() + 2);
         // The former entries 3 and 4 become 2 and 3 with good signatures, but the first of them
         // still links to the removed entry.
         for (std::size_t i = 2; i < l.entradas.size(); ++i)
           refirmar(l, i, propio, [i](EntradaFirmada& e) { e.seq = i; });
       },
       ErrorLog::EnlaceRoto},
      {"primera con predecesor",
       [&](LogFirmado& l) {
         // With a single entry there is no later link to break, so the refusal must come from
         // comparing its predecessor with the zero root.
         l.entradas.resize(1);
         refirmar(l, 0, propio, [](EntradaFirmada& e) { e.prev[0] = 1; });
       },
       ErrorLog::EnlaceRoto},
      {"numero saltado", [&](LogFirmado& l) { refirmar(l, 4, propio, [](EntradaFirmada& e) { e.seq = 5; }); },
       ErrorLog::SecuenciaIncorrecta},
      {"clave cero", [](LogFirmado& l) { l.clave = Clave{}; }, ErrorLog::FirmaInvalida},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto l = base;
    c.editar(l);
    // An edit that changed nothing would leave a valid log, so the case itself is checked first.
    ASSERT_NE(l, base);
    auto v = l.verificar();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.esperado);
    // Pinned to the true signer, the edit is refused too.
    EXPECT_FALSE(l.verificar_con_clave(base.clave, kRaizCero));
  }
  // A cut log is a prefix the signer did write: it verifies, and a witness learns nothing.
  auto corto = base;
  // Cutting from the end leaves numbers 0 to 2, their links and their signatures untouched.
  corto.entradas.resize(3);
  EXPECT_TRUE(corto.verificar());
  EXPECT_TRUE(base.verificar());
}

// Seeded random edits of the fields of a valid log: whatever changes, verification fails.
TEST(LogHostil, MutacionesAleatorias) {
  const auto base = escrito(3, 6).log;
  // The fixed seed repeats the same edits on each run, so a failure can be found again by its
  // printed `vuelta`.
  std::mt19937_64 rng(0x5eed);
  int probadas = 0;
  for (int vuelta = 0; vuelta < 3000; ++vuelta) {
    auto l = base;
    int cambios = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < cambios; ++k) {
      auto& e = l.entradas[rng() % l.entradas.size()];
      auto bit = static_cast<std::uint8_t>(1u << (rng() % 8));
      switch (rng() % 5) {
        case 0: e.firma[rng() % 64] ^= bit; break;
        case 1: e.prev[rng() % 32] ^= bit; break;
        case 2: e.seq ^= std::uint64_t{1} << (rng() % 64); break;
        case 3:
          // Payloads start with three bytes and are never shortened in this loop, so the modulo in
          // the other branch has no zero divisor.
          if (rng() % 2) e.carga.push_back(static_cast<std::uint8_t>(rng()));
          else e.carga[rng() % e.carga.size()] ^= bit;
          break;
        default: l.clave[rng() % 32] ^= bit; break;
      }
    }
    // Edits may cancel out, as when the same bit is flipped twice; the log is then the valid
    // original and must not be counted.
    if (l == base) continue;
    ++probadas;
    ASSERT_FALSE(l.verificar()) << "vuelta " << vuelta;
  }
  // Keeps the test from passing on skipped rounds: more than 2900 of the 3000 must have tried a
  // real change.
  EXPECT_GT(probadas, 2900);
}

// A proof needs two entries with the stated number and predecessor, different digests and good
// signatures under the stated key. The false cases each miss at least one of these, and swapping
// the two entries of a real fork must not matter.
TEST(ForkHostil, SoloDosEntradasDistintasDelMismoFirmanteEnUnPunto) {
  auto a = escrito(4, 3);
  auto b = escrito(4, 2);
  b.anexar(carga(40));  // the same signer, a different entry 2 on the same entry 1
  auto otro = escrito(5, 3);
  auto otro_b = escrito(5, 2);
  otro_b.anexar(carga(40));
  const auto& x = a.log.entradas;
  // Number and predecessor are copied from the first entry, so it matches the proof by
  // construction unless a case edits them afterwards.
  auto prueba = [&](const EntradaFirmada& p, const EntradaFirmada& s, const Clave& k) {
    return ForkProof{p, s, k, p.seq, p.prev};
  };
  struct Caso {
    const char* nombre;
    ForkProof prueba;
    bool vale;
  };
  // The proof's number and predecessor are then set to those of x[2], so here it is the first
  // entry that does not match.
  auto con_seq = prueba(x[1], x[2], a.clave());
  con_seq.seq = 2;
  con_seq.prev = x[2].prev;
  auto a_la_fuerza = prueba(x[2], b.log.entradas[2], a.clave());
  a_la_fuerza.segunda.seq = 3;  // unsigned edit of the second entry
  // The digest does not cover the signature, so both digests stay equal and the pair is refused
  // before any signature is checked.
  auto misma_otra_firma = prueba(x[2], x[2], a.clave());
  misma_otra_firma.segunda.firma[63] ^= 0x01;
  // The two entries do differ and share number and predecessor, so the check of the second
  // signature is what must refuse this proof.
  auto falsa = prueba(x[2], b.log.entradas[2], a.clave());
  falsa.segunda.firma[10] ^= 0x04;
  const std::vector<Caso> casos = {
      {"bifurcacion real", prueba(x[2], b.log.entradas[2], a.clave()), true},
      {"bifurcacion real al reves", prueba(b.log.entradas[2], x[2], a.clave()), true},
      {"dos entradas honestas seguidas", prueba(x[1], x[2], a.clave()), false},
      {"dos entradas honestas con seq y prev de la segunda", con_seq, false},
      {"la misma entrada dos veces", prueba(x[2], x[2], a.clave()), false},
      {"la misma entrada con la firma tocada", misma_otra_firma, false},
      {"dos firmantes en el mismo punto", prueba(x[0], otro.log.entradas[0], a.clave()), false},
      {"dos firmantes, clave del segundo", prueba(x[0], otro.log.entradas[0], otro.clave()), false},
      {"bifurcacion real de otro, clave del primero", prueba(otro.log.entradas[2], otro_b.log.entradas[2], a.clave()),
       false},
      {"segunda editada sin firmar", a_la_fuerza, false},
      {"segunda con la firma tocada", falsa, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.prueba.verificar(), c.vale);
  }
  // Two honest logs of one key from different roots never meet on a predecessor.
  auto r1 = Escritor::desde_semilla_con_raiz(semilla(4), Hash{1});
  auto r2 = Escritor::desde_semilla_con_raiz(semilla(4), Hash{2});
  r1.anexar(carga(0));
  r2.anexar(carga(1));
  // Both are entry 0 signed by the same key with different payloads; the differing predecessors,
  // Hash{1} and Hash{2}, are what keeps them from being a fork.
  EXPECT_FALSE(prueba(r1.log.entradas[0], r2.log.entradas[0], a.clave()).verificar());
  // Logs of different keys give no proof, and neither does a log compared with itself, where no
  // digest differs.
  EXPECT_FALSE(detectar_fork(a.log, otro.log));
  EXPECT_FALSE(detectar_fork(a.log, a.log));
  auto p = detectar_fork(a.log, b.log);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->verificar());
}

namespace tg = testigo;

// One witness sees all the steps in order, so an expectation depends on what earlier steps stored.
// Observations are matched by variant index: 0 Nuevo, 1 SinNovedad, 2 Extendido, 3 Bifurcado, 4
// Invalido.
TEST(TestigoHostil, DesordenNoCambiaLoGuardado) {
  auto largo = escrito(6, 7);
  auto rama = escrito(6, 3);
  // Entries 0 to 2 are shared with `largo`; payload 77 in place of 3 makes entry 3 the point of
  // the fork.
  rama.anexar(carga(77));
  auto cinco = largo.log;
  cinco.entradas.resize(5);
  auto invalido = largo.log;
  // The first six entries still verify, so this checks that a log with a bad end is refused whole
  // and not kept up to the last good entry.
  invalido.entradas[6].carga[0] ^= 1;
  auto ajeno = escrito(7, 2).log;
  ajeno.clave = largo.clave();
  struct Paso {
    const char* nombre;
    LogFirmado log;
    std::size_t indice;   // expected observation
    std::size_t guardadas;  // entries the witness keeps afterwards
  };
  // The branch has four entries, fewer than the five stored, yet counts as a fork because digests
  // are compared before lengths. Once seven entries are stored, showing five again changes
  // nothing.
  const std::vector<Paso> pasos = {
      {"prefijo de cinco", cinco, 0, 5},
      {"prefijo mas corto", [&] { auto l = cinco; l.entradas.resize(2); return l; }(), 1, 5},
      {"vacio", [&] { auto l = cinco; l.entradas.clear(); return l; }(), 1, 5},
      {"rama corta", rama.log, 3, 5},
      {"ultima entrada tocada", invalido, 4, 5},
      {"firmas ajenas con esta clave", ajeno, 4, 5},
      {"extension", largo.log, 2, 7},
      {"retroceso a cinco", cinco, 1, 7},
      {"rama otra vez", rama.log, 3, 7},
  };
  tg::Testigo t;
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.nombre);
    auto o = t.observar_log(p.log);
    EXPECT_EQ(o.index(), p.indice);
    ASSERT_NE(t.log(largo.clave()), nullptr);
    EXPECT_EQ(t.log(largo.clave())->entradas.size(), p.guardadas);
    if (auto* b = std::get_if<tg::obs_log::Bifurcado>(&o)) {
      EXPECT_TRUE(b->prueba.verificar());
      // The fork stays at entry 3 whether the witness holds five or seven entries.
      EXPECT_EQ(b->prueba.seq, 3u);
    }
  }
  // Compares the content as well, since the steps above looked at the length alone.
  EXPECT_EQ(*t.log(largo.clave()), largo.log);
}

// Seals of one key over one log state: what an equivocating sealer may sign.
struct Sellador {
  // Supplies the signing key; nothing is appended to its log, so counts and heads are whatever the
  // caller of `sello` claims.
  Escritor e = Escritor::desde_semilla(semilla(8));
  monotonico::SelloEpoca sello(std::uint64_t epoca, std::uint64_t total, std::uint64_t entradas,
                               std::uint8_t cabeza, Hash ancla = {}) const {
    monotonico::SelloEpoca s;
    s.epoca = epoca;
    s.total = total;
    s.entradas = entradas;
    s.cabeza.fill(cabeza);
    s.ancla = ancla;
    s.clave = e.clave();
    // Contradictory claims still get a valid signature, so cotejar_sello passes its signature test
    // and has to judge the values.
    s.firma = e.firmar_mensaje(s.mensaje());
    return s;
  }
};

// The cases share epoch 2 and a zero anchor, which leaves total, count and head to decide. A total
// going from 10 to 9 is Retroceso because totals are compared before heads.
TEST(SelloHostil, MismoEstadoConOtroTotalEsBifurcacion) {
  Sellador f;
  using T = monotonico::Cotejo::Tipo;
  auto k = f.e.clave();
  struct Caso {
    const char* nombre;
    monotonico::SelloEpoca antes, despues;
    T esperado;
  };
  // One (epoch, anchor, count, head) fixes the log, hence its total: two totals for it
  // are two contradicting statements by the sealer.
  const std::vector<Caso> casos = {
      {"mismo estado, total mayor", f.sello(2, 10, 5, 1), f.sello(2, 11, 5, 1), T::Bifurcacion},
      {"mismo estado vacio, total mayor", f.sello(2, 10, 0, 0), f.sello(2, 90, 0, 0), T::Bifurcacion},
      {"mismo estado, total menor", f.sello(2, 10, 5, 1), f.sello(2, 9, 5, 1), T::Retroceso},
      {"mismo estado, mismo total", f.sello(2, 10, 5, 1), f.sello(2, 10, 5, 1), T::Consistente},
      {"mas entradas, total mayor", f.sello(2, 10, 5, 1), f.sello(2, 11, 6, 2), T::Consistente},
      {"mas entradas, mismo total", f.sello(2, 10, 5, 1), f.sello(2, 10, 6, 2), T::Consistente},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(monotonico::cotejar_sello(c.antes, c.despues, k).tipo, c.esperado);
  }
  // The witness keeps the first statement and reports the second as a fork.
  tg::Testigo t;
  auto s = f.sello(2, 10, 5, 1);
  ASSERT_EQ(t.observar_sello(s).index(), 0u);
  EXPECT_EQ(t.observar_sello(f.sello(2, 11, 5, 1)), tg::ObservacionSello{tg::obs_sello::Bifurcacion{}});
  EXPECT_EQ(*t.sello(k), s);
}

// The seal's record encoding: cut, extended and randomly mutated bytes decode to an error
// or to a seal that no longer verifies, unless they decode to the very same seal.
TEST(SelloHostil, DecodificacionDeBytesHostiles) {
  auto c = monotonico::CuentaSoberana::nueva(semilla(9), 3);
  c.gastar(1000);
  c.gastar(70000);
  const auto s = c.sellar();
  // If the original did not verify, the failed verifications further down would show nothing.
  ASSERT_TRUE(monotonico::verificar_sello(s));
  const auto bytes = codec::codificar(s);
  using format::tipos::SelloEpoca;
  // Tries all lengths from empty to one byte short of the full encoding.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto r = codec::decodificar<SelloEpoca>(codec::ByteView(bytes.data(), n));
    EXPECT_FALSE(r) << "cortado a " << n;
  }
  std::mt19937_64 rng(0xC0FFEE);
  int aceptados = 0, iguales = 0;
  for (int vuelta = 0; vuelta < 4000; ++vuelta) {
    auto b = bytes;
    int cambios = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < cambios; ++k) {
      switch (rng() % 3) {
        case 0: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
        // Insertion shifts the bytes that follow, so later fields may be read from the wrong
        // place; the buffer never shrinks, which keeps the modulo valid.
        default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % b.size()), static_cast<std::uint8_t>(rng()));
      }
    }
    auto r = codec::decodificar<SelloEpoca>(b);
    // A decoding error is a good outcome; a seal that does decode must go on to the signature
    // check.
    if (!r) continue;
    // Changes may cancel out or write the value already there, and the original seal rightly
    // verifies.
    if (*r == s) {
      ++iguales;
      continue;
    }
    ++aceptados;
    ASSERT_FALSE(monotonico::verificar_sello(*r)) << "vuelta " << vuelta;
  }
  // Shows that the signature check was really exercised: over 1000 of the 4000 rounds must decode
  // to a different seal.
  EXPECT_GT(aceptados, 1000);
  std::mt19937_64 azar(7);
  for (int vuelta = 0; vuelta < 2000; ++vuelta) {
    // Buffers of 0 to 299 random bytes, not derived from a seal, cover input that is not a near
    // miss.
    codec::Bytes b(azar() % 300);
    for (auto& x : b) x = static_cast<std::uint8_t>(azar());
    auto r = codec::decodificar<SelloEpoca>(b);
    if (r) {
      EXPECT_FALSE(monotonico::verificar_sello(*r));
    }
  }
}

// A counter's log re-signed by its own key but not what the epoch allows: no total.
TEST(CuentaHostil, ReconstruirSoloLoDeLaEpoca) {
  // A nonzero anchor is needed so that the case without one leads to a different root.
  const Hash ancla{7};
  auto nueva = [&] {
    auto c = monotonico::CuentaSoberana::reanudar_tras(semilla(10), 3, 500, ancla);
    c.gastar(10);
    c.gastar(20);
    c.gastar(30);
    return c;
  };
  const auto honrada = nueva();
  // 500 + 10 + 20 + 30 = 560.
  ASSERT_EQ(monotonico::reconstruir_gasto(honrada.escritor().log, 3, 500, ancla), 560u);
  // Rewrites the log from the epoch's root with the same key, payloads given.
  auto reescrito = [&](std::vector<codec::Bytes> cargas) {
    // The rewritten logs have a sound chain and good signatures, so their refusal has to come from
    // the payload and sum checks of reconstruir_gasto.
    auto e = Escritor::desde_semilla_con_raiz(semilla(10), monotonico::raiz_cuenta(3, 500, ancla));
    for (auto& c : cargas) e.anexar(std::move(c));
    return e.log;
  };
  auto avance = [](std::uint64_t epoca, std::uint64_t monto) { return monotonico::Avance{epoca, monto, {}}.a_carga(); };
  struct Caso {
    const char* nombre;
    LogFirmado log;
    std::uint64_t epoca, base;
    Hash ancla;
  };
  auto corto = avance(3, 5);
  corto.pop_back();
  // In the overflow case the first advance brings the sum to exactly 2^64 - 1, since 500 is the
  // base, and the second adds the 1 that no longer fits. Another epoch, base or anchor changes the
  // root, so entry 0 no longer links to it.
  const std::vector<Caso> casos = {
      {"avance de otra epoca", reescrito({avance(3, 10), avance(4, 20)}), 3, 500, ancla},
      {"carga de 47 bytes", reescrito({avance(3, 10), corto}), 3, 500, ancla},
      {"suma que desborda", reescrito({avance(3, ~std::uint64_t{0} - 500), avance(3, 1)}), 3, 500, ancla},
      {"otra base", honrada.escritor().log, 3, 499, ancla},
      {"otra epoca", honrada.escritor().log, 2, 500, ancla},
      {"sin ancla", honrada.escritor().log, 3, 500, Hash{}},
      {"reordenado",
       [&] {
         auto l = honrada.escritor().log;
         // The amounts would still add up to 560, but the entry at position 0 now has number 1.
         std::swap(l.entradas[0], l.entradas[1]);
         return l;
       }(),
       3, 500, ancla},
      {"monto tocado",
       [&] {
         auto l = honrada.escritor().log;
         // Byte 8 is the lowest byte of `monto`, so 20 becomes 21 and the signature of entry 1 no
         // longer matches.
         l.entradas[1].carga[8] ^= 1;
         return l;
       }(),
       3, 500, ancla},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(monotonico::reconstruir_gasto(caso.log, caso.epoca, caso.base, caso.ancla));
  }
}

// The witness holds three entries and compares a checkpoint of n entries with the digest of entry
// n - 1. The digest of entry 0 therefore matches at 1 and differs at 3, while counts of 4 and 2^64
// - 1 lie out of reach.
TEST(TestigoHostil, PuntosDeControlExtremos) {
  auto e = escrito(11, 3);
  tg::Testigo t;
  t.observar_log(e.log);
  const auto k = e.clave();
  struct Caso {
    const char* nombre;
    tg::PuntoDeControl punto;
    tg::CotejoPunto esperado;
  };
  const std::vector<Caso> casos = {
      {"cero entradas, cabeza no nula", {k, e.log.entradas[0].hash(), 0}, tg::CotejoPunto::Difiere},
      {"cuenta maxima", {k, e.log.cabeza(), ~std::uint64_t{0}}, tg::CotejoPunto::FueraDeAlcance},
      {"una mas de las vistas", {k, e.log.cabeza(), 4}, tg::CotejoPunto::FueraDeAlcance},
      {"cabeza de otra posicion", {k, e.log.entradas[0].hash(), 3}, tg::CotejoPunto::Difiere},
      {"cabeza en su posicion", {k, e.log.entradas[0].hash(), 1}, tg::CotejoPunto::Coincide},
      {"clave no vista", {Clave{1}, e.log.cabeza(), 3}, tg::CotejoPunto::Desconocido},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(t.cotejar(caso.punto), caso.esperado);
  }
}

TEST(AvanceHostil, SoloCuarentaYOchoBytes) {
  const auto a = monotonico::Avance{4, 12345, Hash{9}}.a_carga();
  // Covers one byte either side of 48, and 96, which must not be read as two advances.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{47}, std::size_t{49}, std::size_t{96}}) {
    codec::Bytes b(n, 0xAB);
    // The buffer begins with real payload bytes, cut short or followed by 0xAB, so its length is
    // the sole ground for refusal.
    std::copy_n(a.begin(), std::min(n, a.size()), b.begin());
    EXPECT_FALSE(monotonico::Avance::de_carga(b)) << n;
  }
  EXPECT_EQ(monotonico::Avance::de_carga(a), (monotonico::Avance{4, 12345, Hash{9}}));
}

}  // namespace
}  // namespace fork_proof::hostil
