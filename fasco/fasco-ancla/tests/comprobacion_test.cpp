// Proving a list of batches against the signed thread that anchored them: edited batches,
// lists out of order or short, forged links and threads of other keys are refused.
#include <gtest/gtest.h>

#include <functional>

#include "fasco_core/ancla.hpp"

namespace fasco_core::comprobacion {
namespace {

using dostel_checkpoint::Checkpoint;
using dostel_checkpoint::Humano;
using Tipo = ErrorAnclas::Tipo;

// The seed depends only on `b`, so equal arguments give the same key in different helpers, while
// semilla(1) and semilla(2) differ in every byte but the fixed one.
fork_proof::Semilla semilla(std::uint8_t b) {
  fork_proof::Semilla s{};
  s.fill(b);
  s[3] = 0x42;
  return s;
}

// Two different touched symbols let a case swap them and so change the root. The message has no
// line feed, so `linea_humana` returns it whole, as in "cambio t1".
Tanda tanda(std::string etiqueta, std::uint64_t ts) {
  Tanda t;
  t.etiqueta = std::move(etiqueta);
  t.autor = "ana";
  t.ts = ts;
  t.mensaje = "cambio " + t.etiqueta;
  t.tocados = {{"a.rs", "f", "nace"}, {"b.rs", "g", "MUERE"}};
  return t;
}

// Built once and shared by the tests, so a test that edits the list must work on a copy.
const std::vector<Tanda>& tres() {
  static const std::vector<Tanda> t = {tanda("t1", 10), tanda("t2", 20), tanda("t3", 30)};
  return t;
}

// Builds a checkpoint by hand so that a test can choose `previo` freely, which `anclar_tanda`
// takes no argument for. Seconds are scaled by a million, so ts 10 becomes 10,000,000.
Checkpoint ancla_de(const Tanda& t, std::optional<dostel_checkpoint::Hash> previo) {
  return Checkpoint{format::Texto::de_confianza("fasco"), format::Texto::de_confianza("tanda"),
                    format::Texto::de_confianza(t.linea_humana()), t.raiz(), previo, t.ts * 1'000'000, Humano{}};
}

// The honest thread of three batches, with another app's checkpoint and a proposal among them.
fork_proof::Escritor honesto(std::uint8_t s) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(s));
  anclar_tanda(e, tres()[0], Humano{});
  // Carries the same "tanda" text as the batches but "otra" where they have "fasco". It must be
  // passed over, neither counted as a batch nor taken as the predecessor of t2.
  dostel_checkpoint::registrar(e, Checkpoint{format::Texto::de_confianza("otra"), format::Texto::de_confianza("tanda"),
                                             {}, {}, std::nullopt, 0, Humano{}});
  anclar_tanda(e, tres()[1], Humano{});
  dostel_checkpoint::registrar(e, dostel_checkpoint::Propuesta{});
  anclar_tanda(e, tres()[2], Humano{});
  return e;
}

// Edits the list and leaves the thread alone. Roots are compared from the front before a
// difference in length is reported: without t2 the list is t1, t3, and t3 meets t2's anchor,
// giving RaizDistinta at 1. Cuenta appears only when the common part agrees, with the first
// unmatched position: 2 for a list of two, 3 for a list of four, 0 for an empty one.
TEST(ComprobarAnclas, ListasFrenteAlHiloHonesto) {
  const auto e = honesto(1);
  struct Caso {
    const char* nombre;
    std::function<void(std::vector<Tanda>&)> editar;
    std::optional<ErrorAnclas> esperado;
  };
  const std::vector<Caso> casos = {
      {"tal cual", [](std::vector<Tanda>&) {}, std::nullopt},
      {"mensaje editado", [](std::vector<Tanda>& v) { v[1].mensaje += "."; },
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 1}},
      {"tocados reordenados", [](std::vector<Tanda>& v) { std::swap(v[2].tocados[0], v[2].tocados[1]); },
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 2}},
      {"hora editada", [](std::vector<Tanda>& v) { v[0].ts += 1; }, ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 0}},
      {"texto llevado sin leer anadido", [](std::vector<Tanda>& v) { v[0].textos_b.push_back("x"); },
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 0}},
      {"dos cambiadas de orden", [](std::vector<Tanda>& v) { std::swap(v[0], v[1]); },
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 0}},
      {"la de en medio quitada", [](std::vector<Tanda>& v) { v.erase(v.begin() + 1); },
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 1}},
      {"la ultima quitada", [](std::vector<Tanda>& v) { v.pop_back(); }, ErrorAnclas{Tipo::Cuenta, std::nullopt, 2}},
      {"una de mas", [](std::vector<Tanda>& v) { v.push_back(tanda("t4", 40)); },
       ErrorAnclas{Tipo::Cuenta, std::nullopt, 3}},
      {"la ultima repetida", [](std::vector<Tanda>& v) { v.push_back(v.back()); },
       ErrorAnclas{Tipo::Cuenta, std::nullopt, 3}},
      {"vacia", [](std::vector<Tanda>& v) { v.clear(); }, ErrorAnclas{Tipo::Cuenta, std::nullopt, 0}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto lista = tres();
    caso.editar(lista);
    auto r = comprobar_anclas(e.log, e.clave(), lista);
    if (!caso.esperado) {
      EXPECT_TRUE(r);
    } else {
      // Stops the test here on an unexpected success, since reading `error()` from a result that
      // holds a value is undefined.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *caso.esperado);
    }
  }
}

// The list stays honest and the thread varies. Broken links are reported with the index of the
// batch whose `previo` is wrong; failures of the thread itself come back as Hilo with index 0,
// whichever entry is damaged.
TEST(ComprobarAnclas, HilosForjadosOAjenos) {
  const auto honrado = honesto(1);
  const auto& t = tres();
  struct Caso {
    const char* nombre;
    std::function<fork_proof::LogFirmado()> hilo;
    Tipo esperado;
    std::size_t tanda;
  };
  // Threads the right key signed, but whose links do not chain the batches.
  auto firmado = [&](std::vector<Checkpoint> cps) {
    // Must be the seed behind `honrado`, or the key would not match the one passed to the check
    // and each case would end in Hilo instead of reaching the links.
    auto e = fork_proof::Escritor::desde_semilla(semilla(1));
    for (const auto& c : cps) dostel_checkpoint::registrar(e, c);
    return e.log;
  };
  const std::vector<Caso> casos = {
      {"previo de otra tanda",
       [&] { return firmado({ancla_de(t[0], {}), ancla_de(t[1], t[0].raiz()), ancla_de(t[2], tanda("x", 1).raiz())}); },
       Tipo::PrevioRoto, 2},
      {"previo que salta una",
       [&] { return firmado({ancla_de(t[0], {}), ancla_de(t[1], t[0].raiz()), ancla_de(t[2], t[0].raiz())}); },
       Tipo::PrevioRoto, 2},
      {"segunda sin previo",
       [&] { return firmado({ancla_de(t[0], {}), ancla_de(t[1], {}), ancla_de(t[2], t[1].raiz())}); },
       Tipo::PrevioRoto, 1},
      {"primera con previo",
       [&] {
         // Only the first link is wrong here: t1 must have no predecessor, yet it names t3's root,
         // so the failure is at 0 although the later links are right.
         return firmado({ancla_de(t[0], t[2].raiz()), ancla_de(t[1], t[0].raiz()), ancla_de(t[2], t[1].raiz())});
       },
       Tipo::PrevioRoto, 0},
      {"carga tocada",
       [&] {
         auto l = honrado.log;
         // One payload bit changes and the signature stays as it was, so the entry no longer
         // matches what was signed.
         l.entradas[2].carga.back() ^= 1;
         return l;
       },
       Tipo::Hilo, 0},
      {"el mismo hilo firmado por otra clave", [&] { return honesto(2).log; }, Tipo::Hilo, 0},
      {"firmas de otra clave bajo la fijada",
       [&] {
         auto l = honesto(2).log;
         // Replacing the stated key gets past a plain comparison of keys; the entries are still
         // signed by the other key, so the signatures have to give it away.
         l.clave = honrado.clave();
         return l;
       },
       Tipo::Hilo, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = comprobar_anclas(caso.hilo(), honrado.clave(), t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, caso.esperado);
    EXPECT_EQ(r.error().tanda, caso.tanda);
    // The inner thread error is present exactly when the kind is Hilo; link errors must leave it
    // empty.
    EXPECT_EQ(r.error().hilo.has_value(), caso.esperado == Tipo::Hilo);
  }
  // The same checkpoints chained as the writer chains them do prove the list.
  EXPECT_TRUE(comprobar_anclas(
      firmado({ancla_de(t[0], {}), ancla_de(t[1], t[0].raiz()), ancla_de(t[2], t[1].raiz())}), honrado.clave(), t));
  // The table checks only the outer kind, so this looks at the inner reason: a thread that states
  // another key is reported as ClaveAjena.
  auto ajena = comprobar_anclas(honesto(2).log, honrado.clave(), t);
  EXPECT_EQ(ajena.error().hilo->tipo, dostel_checkpoint::ErrorHilo::Tipo::ClaveAjena);
}

}  // namespace
}  // namespace fasco_core::comprobacion
