/*
 * Exercises anchoring on in-memory writers built from fixed seeds. Each test anchors small batches
 * and reads the thread back, through ultimo while it still verifies, or by decoding a single entry
 * once it does not. Together they cover the previo chain, time conversion, unreadable threads and
 * text that is not UTF-8. The last test looks at the digest alone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fasco_core/ancla.hpp"

namespace fasco_core {
namespace {

using dostel_checkpoint::Checkpoint;
using dostel_checkpoint::Humano;
using dostel_checkpoint::Ia;
using dostel_checkpoint::Registro;

fork_proof::Semilla semilla(std::uint8_t b) {
  fork_proof::Semilla s{};
  s.fill(b);
  return s;
}

Tanda tanda(std::string etiqueta, std::uint64_t ts = 1) {
  Tanda t;
  t.etiqueta = std::move(etiqueta);
  t.autor = "ana";
  t.ts = ts;
  // The padding and the second line are there so that the tests can see linea_humana keep just the
  // trimmed first line.
  t.mensaje = "  primera linea \nresto";
  t.tocados = {{"a.rs", "f", "nace"}, {"b.rs", "g", "MUERE"}};
  return t;
}

// The reference points into regs, so the next call with the same vector invalidates it. The thread
// must be readable and end in a checkpoint, or the dereference or std::get fails.
const Checkpoint& ultimo(const fork_proof::Escritor& e, std::vector<Registro>& regs) {
  regs = *dostel_checkpoint::leer_hilo(e.log);
  return std::get<Checkpoint>(regs.back());
}

TEST(Anclar, CadenaDeAnclas) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(1));
  std::vector<Registro> regs;
  auto r1 = anclar_tanda(e, tanda("t1", 10), Humano{});
  EXPECT_EQ(r1, tanda("t1", 10).raiz());
  const auto& c1 = ultimo(e, regs);
  EXPECT_EQ(c1.app.str(), "fasco");
  EXPECT_EQ(c1.tipo.str(), "tanda");
  EXPECT_EQ(c1.linea.str(), "primera linea");
  EXPECT_EQ(c1.raiz, r1);
  EXPECT_FALSE(c1.previo);
  EXPECT_EQ(c1.ts, 10'000'000u);

  // Another app's checkpoint and a proposal in between do not break the chain.
  dostel_checkpoint::registrar(e, Checkpoint{format::Texto::de_confianza("otra"), format::Texto::de_confianza("tanda"),
                                             {}, {}, std::nullopt, 0, Humano{}});
  dostel_checkpoint::registrar(e, dostel_checkpoint::Propuesta{});
  auto r2 = anclar_tanda(e, tanda("t2"), Ia{format::Texto::de_confianza("m")});
  const auto& c2 = ultimo(e, regs);
  // The search back from the end has to pass the proposal and then the other app's checkpoint,
  // which shares the type "tanda" but not the app.
  EXPECT_EQ(c2.previo, r1);
  EXPECT_EQ(c2.raiz, r2);
  EXPECT_EQ(c2.autor, dostel_checkpoint::Autor{Ia{format::Texto::de_confianza("m")}});
  EXPECT_TRUE(e.log.verificar());
  // Two anchors, the other app's checkpoint and the proposal.
  EXPECT_EQ(regs.size(), 4u);
}

TEST(Anclar, Tiempos) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(2));
  std::vector<Registro> regs;
  anclar_tanda(e, tanda("t", 0), Humano{});
  EXPECT_EQ(ultimo(e, regs).ts, 0u);
  // The largest count of seconds that still fits: times 1,000,000 it ends in 709,000,000, just
  // under the u64 limit ending in 709,551,615. One second more overflows and is held at the limit.
  anclar_tanda(e, tanda("t", 18'446'744'073'709), Humano{});
  EXPECT_EQ(ultimo(e, regs).ts, 18'446'744'073'709'000'000u);
  anclar_tanda(e, tanda("t", 18'446'744'073'710), Humano{});
  EXPECT_EQ(ultimo(e, regs).ts, std::numeric_limits<std::uint64_t>::max());
}

TEST(Anclar, HiloIlegibleSigueAnexando) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(3));
  anclar_tanda(e, tanda("t1"), Humano{});
  // The payload changes after signing, so its signature no longer matches.
  e.log.entradas[0].carga.push_back(0);  // the thread no longer verifies
  auto a = anclar_tanda_informando(e, tanda("t2"), Humano{});
  ASSERT_TRUE(a.hilo_ilegible);
  EXPECT_EQ(a.hilo_ilegible->log, fork_proof::ErrorLog::FirmaInvalida);
  ASSERT_EQ(e.log.entradas.size(), 2u);
  // The entry is decoded directly because leer_hilo refuses the whole thread.
  auto c = dostel_checkpoint::desde_carga(e.log.entradas[1].carga);
  EXPECT_FALSE(std::get<Checkpoint>(*c).previo);

  // This thread starts from a nonzero root, so reading it fails on the link and not on a
  // signature. The second anchor is still appended, again without previo.
  auto conraiz = fork_proof::Escritor::desde_semilla_con_raiz(semilla(3), fork_proof::Hash{1});
  anclar_tanda(conraiz, tanda("t1"), Humano{});
  auto b = anclar_tanda_informando(conraiz, tanda("t2"), Humano{});
  EXPECT_EQ(b.hilo_ilegible->log, fork_proof::ErrorLog::EnlaceRoto);
  EXPECT_EQ(conraiz.log.entradas.size(), 2u);
  EXPECT_FALSE(std::get<Checkpoint>(*dostel_checkpoint::desde_carga(conraiz.log.entradas[1].carga)).previo);
}

TEST(Anclar, LineaNoUtf8) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(4));
  auto t = tanda("t");
  // FF can never occur in UTF-8, and E2 82 is a three-byte character missing its last byte. The
  // result holds three replacements, one per bad byte.
  t.mensaje = "a\xFF" "b\xE2\x82";
  std::vector<Registro> regs;
  anclar_tanda(e, t, Humano{});
  EXPECT_EQ(ultimo(e, regs).linea.str(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ultimo(e, regs).raiz, t.raiz());  // the digest still covers the exact bytes
}

// The digest depends on the order of the touched items, so a reordered batch counts as a different
// one, while a batch rebuilt with equal fields gives the same digest.
TEST(Raiz, OrdenDeTocados) {
  auto a = tanda("t");
  auto b = a;
  std::swap(b.tocados[0], b.tocados[1]);
  EXPECT_NE(a.raiz(), b.raiz());
  EXPECT_EQ(a.raiz(), tanda("t").raiz());
}

}  // namespace
}  // namespace fasco_core
