// The anchoring thread edited as its reader's adversary would: cut, reordered, spliced
// with another thread of the same key, or re-signed on the wrong predecessor; and a
// writer who anchors two different histories, caught by a fork proof anyone can check.
#include <gtest/gtest.h>

#include <functional>

#include "fasco_core/ancla.hpp"

namespace fasco_core::hilo_hostil {
namespace {

using dostel_checkpoint::Humano;
using fork_proof::ErrorLog;
using fork_proof::LogFirmado;
using Tipo = ErrorAnclas::Tipo;

fork_proof::Semilla semilla(std::uint8_t b) {
  fork_proof::Semilla s{};
  s.fill(b);
  s[5] = 0x17;
  return s;
}

Tanda tanda(std::string etiqueta, std::uint64_t ts) {
  Tanda t;
  t.etiqueta = std::move(etiqueta);
  t.autor = "bea";
  t.ts = ts;
  t.mensaje = "cambio " + t.etiqueta;
  t.tocados = {{"m.rs", "h", "nace"}};
  return t;
}

fork_proof::Escritor anclando(std::uint8_t s, const std::vector<Tanda>& ts) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(s));
  for (const auto& t : ts) anclar_tanda(e, t, Humano{});
  return e;
}

TEST(HiloHostil, HilosEditadosNoPruebanLaLista) {
  const std::vector<Tanda> lista = {tanda("t1", 1), tanda("t2", 2), tanda("t3", 3)};
  const auto e = anclando(7, lista);
  // Another honest thread of the same key, anchoring another history.
  const auto otro = anclando(7, {tanda("t1", 1), tanda("x2", 2), tanda("x3", 3)});
  struct Caso {
    const char* nombre;
    std::function<void(LogFirmado&)> editar;
    Tipo tipo;
    std::optional<ErrorLog> log;  // for Hilo
  };
  const std::vector<Caso> casos = {
      {"la ultima cortada", [](LogFirmado& l) { l.entradas.pop_back(); }, Tipo::Cuenta, std::nullopt},
      {"todas cortadas", [](LogFirmado& l) { l.entradas.clear(); }, Tipo::Cuenta, std::nullopt},
      {"dos intercambiadas", [](LogFirmado& l) { std::swap(l.entradas[1], l.entradas[2]); }, Tipo::Hilo,
       ErrorLog::SecuenciaIncorrecta},
      {"la de en medio quitada", [](LogFirmado& l) { l.entradas.erase(l.entradas.begin() + 1); }, Tipo::Hilo,
       ErrorLog::SecuenciaIncorrecta},
      {"empalme con otro hilo de la misma clave", [&](LogFirmado& l) { l.entradas[2] = otro.log.entradas[2]; },
       Tipo::Hilo, ErrorLog::EnlaceRoto},
      {"re-firmada sobre el predecesor equivocado",
       [&](LogFirmado& l) {
         auto& x = l.entradas[2];
         x.prev = l.entradas[0].hash();
         x.firma = e.firmar_mensaje(fork_proof::EntradaFirmada::resumen(x.seq, x.prev, x.carga));
       },
       Tipo::Hilo, ErrorLog::EnlaceRoto},
      {"re-firmada con otro numero", [&](LogFirmado& l) {
         auto& x = l.entradas[1];
         x.seq = 5;
         x.firma = e.firmar_mensaje(fork_proof::EntradaFirmada::resumen(x.seq, x.prev, x.carga));
       },
       Tipo::Hilo, ErrorLog::SecuenciaIncorrecta},
  };
  ASSERT_TRUE(comprobar_anclas(e.log, e.clave(), lista));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto l = e.log;
    c.editar(l);
    auto r = comprobar_anclas(l, e.clave(), lista);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, c.tipo);
    if (c.log) {
      ASSERT_TRUE(r.error().hilo);
      EXPECT_EQ(r.error().hilo->log, *c.log);
    }
  }
  // A thread cut together with its list proves the shorter list: cutting the tail is
  // caught only by someone who saw the longer head (a witness), not by the thread alone.
  auto cortado = e.log;
  cortado.entradas.pop_back();
  EXPECT_TRUE(comprobar_anclas(cortado, e.clave(), std::span<const Tanda>(lista).first(2)));
}

// The writer anchors two histories that share their first batch: comparing the two threads
// yields a proof that stands on its own values, and a proof edited in any part is refused.
TEST(HiloHostil, DosHistoriasDeUnaClaveDanUnaPruebaComprobable) {
  const auto a = anclando(7, {tanda("t1", 1), tanda("t2", 2)});
  const auto b = anclando(7, {tanda("t1", 1), tanda("x2", 2), tanda("x3", 3)});
  const auto ajeno = anclando(8, {tanda("t1", 1), tanda("t2", 2)});
  ASSERT_TRUE(comprobar_anclas(a.log, a.clave(), std::vector<Tanda>{tanda("t1", 1), tanda("t2", 2)}));
  auto p = fork_proof::detectar_fork(a.log, b.log);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seq, 1u);
  // A third party holding only copies of the two entries and the key.
  const fork_proof::ForkProof copia{p->primera, p->segunda, a.clave(), p->seq, p->prev};
  EXPECT_TRUE(copia.verificar());
  struct Caso {
    const char* nombre;
    std::function<void(fork_proof::ForkProof&)> editar;
    bool vale;
  };
  const std::vector<Caso> casos = {
      {"tal cual", [](fork_proof::ForkProof&) {}, true},
      {"entradas intercambiadas", [](fork_proof::ForkProof& x) { std::swap(x.primera, x.segunda); }, true},
      {"firma mala", [](fork_proof::ForkProof& x) { x.segunda.firma[5] ^= 0x20; }, false},
      {"carga tocada (otro resumen)", [](fork_proof::ForkProof& x) { x.primera.carga.push_back(0); }, false},
      {"prev de la prueba distinto", [](fork_proof::ForkProof& x) { x.prev[0] ^= 1; }, false},
      {"seq de la prueba distinto", [](fork_proof::ForkProof& x) { x.seq = 2; }, false},
      {"clave de otro", [&](fork_proof::ForkProof& x) { x.clave = ajeno.clave(); }, false},
      {"la misma entrada dos veces", [](fork_proof::ForkProof& x) { x.segunda = x.primera; }, false},
      {"una entrada del otro firmante", [&](fork_proof::ForkProof& x) { x.segunda = ajeno.log.entradas[1]; }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto x = copia;
    c.editar(x);
    EXPECT_EQ(x.verificar(), c.vale);
  }
  // Two keys' threads, or one thread and its own prefix, are no fork.
  EXPECT_FALSE(fork_proof::detectar_fork(a.log, ajeno.log));
  auto prefijo = b.log;
  prefijo.entradas.resize(1);
  EXPECT_FALSE(fork_proof::detectar_fork(prefijo, b.log));
}

}  // namespace
}  // namespace fasco_core::hilo_hostil
