/*
 * Exercises a witness that remembers, per key, a log and a seal, and classifies each new
 * observation against what it holds. Logs may be new, unchanged, extended, forked or invalid, and
 * checkpoints are compared with the stored log. The witness keeps its state between calls, so the
 * order of observations within a test decides the expected results.
 */
#include <gtest/gtest.h>

#include "fork_proof/monotonico.hpp"
#include "fork_proof/testigo.hpp"

namespace fork_proof::testigo {
namespace {

Semilla semilla(std::uint8_t b) {
  Semilla s{};
  s.fill(b);
  return s;
}
codec::Bytes carga(int i) { return codec::Bytes{static_cast<std::uint8_t>(i)}; }

TEST(Testigo, LogsNuevoSinNovedadExtendido) {
  auto e = Escritor::desde_semilla(semilla(1));
  for (int i = 0; i < 4; ++i) e.anexar(carga(i));
  Testigo t;
  EXPECT_EQ(t.observar_log(e.log), ObservacionLog{obs_log::Nuevo{}});
  EXPECT_EQ(t.observar_log(e.log), ObservacionLog{obs_log::SinNovedad{}});
  auto corto = e.log;
  // A shorter prefix brings no news and must not replace the longer log: the stored copy still has
  // 4 entries.
  corto.entradas.resize(2);
  EXPECT_EQ(t.observar_log(corto), ObservacionLog{obs_log::SinNovedad{}});
  EXPECT_EQ(t.log(e.clave())->entradas.size(), 4u);
  for (int i = 0; i < 3; ++i) e.anexar(carga(10 + i));
  // Counts only the entries added since the stored log: 7 - 4 = 3.
  EXPECT_EQ(t.observar_log(e.log), ObservacionLog{obs_log::Extendido{3}});
  EXPECT_EQ(*t.log(e.clave()), e.log);
}

TEST(Testigo, Bifurcado) {
  auto a = Escritor::desde_semilla(semilla(2));
  auto b = Escritor::desde_semilla(semilla(2));
  for (int i = 0; i < 2; ++i) {
    a.anexar(carga(i));
    b.anexar(carga(i));
  }
  // Entries 0 and 1 are identical in both logs, so the first conflict, and the proof's seq, is 2.
  a.anexar(carga(50));
  b.anexar(carga(60));
  Testigo t;
  t.observar_log(a.log);
  auto o = t.observar_log(b.log);
  // Stops the test on any other alternative, since std::get would throw there.
  ASSERT_EQ(o.index(), 3u);
  const auto& p = std::get<obs_log::Bifurcado>(o).prueba;
  EXPECT_EQ(p.seq, 2u);
  EXPECT_TRUE(p.verificar());
  // The log seen first stays; the conflicting one survives only in the proof.
  EXPECT_EQ(*t.log(a.clave()), a.log);
}

TEST(Testigo, VacioYPuntos) {
  auto e = Escritor::desde_semilla(semilla(3));
  Testigo t;
  EXPECT_EQ(t.cotejar({e.clave(), {}, 0}), CotejoPunto::Desconocido);
  EXPECT_FALSE(t.checkpoint(e.clave()));
  // An empty log still registers its key, so a checkpoint with zero head and count 0 exists from
  // here on.
  EXPECT_EQ(t.observar_log(e.log), ObservacionLog{obs_log::Nuevo{}});
  auto p = t.checkpoint(e.clave());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (PuntoDeControl{e.clave(), Hash{}, 0}));
  EXPECT_EQ(t.cotejar(*p), CotejoPunto::Coincide);
  for (int i = 0; i < 4; ++i) e.anexar(carga(i));
  t.observar_log(e.log);
  // The head is genuine, but a count of 10 exceeds the 4 entries held, so there is nothing to
  // compare it with.
  EXPECT_EQ(t.cotejar({e.clave(), e.log.cabeza(), 10}), CotejoPunto::FueraDeAlcance);
  EXPECT_EQ(t.cotejar({e.clave(), e.log.cabeza(), 4}), CotejoPunto::Coincide);
  // A checkpoint for count n is matched against the hash of entry n - 1, so older points still
  // coincide; the same hash claimed for count 4 differs.
  EXPECT_EQ(t.cotejar({e.clave(), e.log.entradas[1].hash(), 2}), CotejoPunto::Coincide);
  EXPECT_EQ(t.cotejar({e.clave(), e.log.entradas[1].hash(), 4}), CotejoPunto::Difiere);
  Hash uno{};
  uno[0] = 1;
  EXPECT_EQ(t.cotejar({e.clave(), uno, 0}), CotejoPunto::Difiere);
}

TEST(Testigo, LogDeCuentaEsInvalido) {
  // An account's log starts from its genesis root, while the witness expects the zero root, so the
  // first link fails and nothing is stored.
  auto c = monotonico::CuentaSoberana::nueva(semilla(4), 1);
  c.gastar(1);
  Testigo t;
  EXPECT_EQ(t.observar_log(c.escritor().log), ObservacionLog{obs_log::Invalido{ErrorLog::EnlaceRoto}});
  EXPECT_EQ(t.log(c.escritor().clave()), nullptr);
}

SelloEpoca sello(const Escritor& e, std::uint64_t epoca, std::uint64_t total, std::uint64_t entradas,
                 fork_proof::Hash ancla = {}) {
  SelloEpoca s;
  s.epoca = epoca;
  s.total = total;
  s.entradas = entradas;
  s.ancla = ancla;
  s.clave = e.clave();
  s.firma = e.firmar_mensaje(s.mensaje());
  return s;
}

TEST(Testigo, Sellos) {
  auto e = Escritor::desde_semilla(semilla(5));
  Testigo t;
  auto s3 = sello(e, 3, 10, 2);
  EXPECT_EQ(t.observar_sello(s3), ObservacionSello{obs_sello::Nuevo{}});
  EXPECT_EQ(t.observar_sello(s3), ObservacionSello{obs_sello::Igual{}});
  auto mas = sello(e, 3, 12, 4);
  // Both the entries (2 to 4) and the total (10 to 12) rise by 2 within epoch 3.
  EXPECT_EQ(t.observar_sello(mas), ObservacionSello{obs_sello::Avanza{2}});
  fork_proof::Hash mala{};
  mala[0] = 7;
  auto s4 = sello(e, 4, 12, 1, mala);
  EXPECT_EQ(t.observar_sello(s4), ObservacionSello{obs_sello::AnclaRota{0}});
  // A seal with a broken anchor is reported but still becomes the stored one, so the next two
  // observations are measured against epoch 4.
  EXPECT_EQ(*t.sello(e.clave()), s4);
  EXPECT_EQ(t.observar_sello(mas), (ObservacionSello{obs_sello::Retroceso{4, 3}}));
  // Both total and epoch go back here; the total is reported, 12 to 10. The seal before had an
  // equal total, so its epochs were reported.
  EXPECT_EQ(t.observar_sello(s3), (ObservacionSello{obs_sello::Retroceso{12, 10}}));
  auto corrupto = sello(e, 5, 20, 1);
  corrupto.firma[1] ^= 1;
  EXPECT_EQ(t.observar_sello(corrupto), ObservacionSello{obs_sello::Invalido{}});
  // An invalid signature leaves the stored seal untouched, even though epoch 5 would have been an
  // advance.
  EXPECT_EQ(*t.sello(e.clave()), s4);
  // Same epoch, same count, different heads.
  auto otro = s4;
  otro.cabeza[0] = 1;
  // Signed again after the change, so the seal is valid and the result is a fork, not an invalid
  // seal.
  otro.firma = e.firmar_mensaje(otro.mensaje());
  EXPECT_EQ(t.observar_sello(otro), ObservacionSello{obs_sello::Bifurcacion{}});
}

TEST(Publicacion, Texto) {
  EXPECT_EQ(publicacion::ErrorPublicacion{"red caida"}.texto(), "no se pudo publicar el sello: red caida");
}

}  // namespace
}  // namespace fork_proof::testigo
