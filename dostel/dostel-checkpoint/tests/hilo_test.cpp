/*
 * Pins the exact bytes of the record encoding, then checks round trips, rejected input, reading of
 * signed threads and conversion to events. `cp` and `prop` build the fixed records the tests
 * share, and several tests patch bytes at offsets that follow from the texts in `cp`. Changing
 * those texts therefore shifts the offsets used below.
 */
#include <gtest/gtest.h>

#include "dostel_checkpoint/hilo.hpp"

namespace dostel_checkpoint {
namespace {

Texto T(std::string s) { return Texto::de_confianza(std::move(s)); }
fork_proof::Semilla semilla(std::uint8_t b) {
  fork_proof::Semilla s{};
  s.fill(b);
  return s;
}
Hash h(std::uint8_t b) {
  Hash x{};
  x.fill(b);
  return x;
}

// With these texts the encoding starts with 1 + 6 + 6 + 2 = 15 bytes (record index, then each text
// behind its length byte) and 32 bytes of raiz, so the previo tag sits at offset 47.
Checkpoint cp(std::optional<Hash> previo = std::nullopt) {
  return Checkpoint{T("fasco"), T("tanda"), T("l"), h(0xAA), previo, 300, Humano{}};
}
Propuesta prop() { return Propuesta{h(1), h(2), T("a"), T(""), Veredicto{7, {1, 300}}, 9}; }

TEST(Registro, CodificacionExacta) {
  auto b = canonizar(Registro{cp()});
  codec::Bytes esperado = {0x00, 5, 'f', 'a', 's', 'c', 'o', 5, 't', 'a', 'n', 'd', 'a', 1, 'l'};
  esperado.insert(esperado.end(), 32, 0xAA);
  // In order: previo absent, ts 300 as a varint, author index. 300 is 2 * 128 + 44, so the low
  // seven bits with the continuation bit give 0xAC, and 0x02 follows.
  for (int x : {0x00, 0xAC, 0x02, 0x00}) esperado.push_back(static_cast<std::uint8_t>(x));
  EXPECT_EQ(b, esperado);  // previo absent is the single byte 0; Humano is variant 0

  auto ia = cp(h(3));
  ia.autor = Ia{T("m")};
  auto bi = canonizar(Registro{ia});
  EXPECT_EQ(bi[15 + 32], 1);  // previo present
  // Author index 1, then the model as length 1 and 'm'.
  EXPECT_EQ(std::vector<std::uint8_t>(bi.end() - 3, bi.end()), (std::vector<std::uint8_t>{1, 1, 'm'}));

  auto bp = canonizar(Registro{prop()});
  EXPECT_EQ(bp[0], 1);
  // ... texto_b, verdict present, codigo 7, two values 1 and 300, numero 9.
  EXPECT_EQ(std::vector<std::uint8_t>(bp.end() - 7, bp.end()),
            (std::vector<std::uint8_t>{1, 7, 2, 1, 0xAC, 0x02, 9}));
}

TEST(Registro, IdaYVueltaYRechazos) {
  auto ia = cp(h(3));
  ia.autor = Ia{T("modelo")};
  for (const Registro& r : {Registro{cp()}, Registro{ia}, Registro{prop()}}) {
    auto b = canonizar(r);
    EXPECT_EQ(desde_carga(b), r);
    // A stray byte after the record must not change what is read.
    b.push_back(0x42);
    EXPECT_EQ(desde_carga(b), r);
  }
  auto b = canonizar(Registro{cp()});
  b[0] = 2;
  EXPECT_EQ(desde_carga(b).error(), codec::Error::DeCustom);
  b = canonizar(Registro{cp()});
  // An option tag is 0 or 1, so 2 is refused with an error of its own, unlike the unknown variant
  // indexes around it.
  b[15 + 32] = 2;  // previo option byte
  EXPECT_EQ(desde_carga(b).error(), codec::Error::BadOption);
  b = canonizar(Registro{cp()});
  b.back() = 2;  // autor variant
  EXPECT_EQ(desde_carga(b).error(), codec::Error::DeCustom);
  // A variant index written in 5 bytes is still read.
  auto largo = canonizar(Registro{cp()});
  largo.erase(largo.begin());
  // Inserting each byte at the front leaves them backwards, 00 80 80 80 80; the reverse below
  // restores 80 80 80 80 00, a five-byte varint for 0.
  for (int x : {0x80, 0x80, 0x80, 0x80, 0x00}) largo.insert(largo.begin(), static_cast<std::uint8_t>(x));
  std::reverse(largo.begin(), largo.begin() + 5);
  EXPECT_EQ(desde_carga(largo), Registro{cp()});
}

TEST(Autor, Slug) {
  EXPECT_EQ(slug(Humano{}), "humano");
  EXPECT_EQ(slug(Ia{T("m")}), "ia:m");
  // The colon stays with an empty model, so the slug still differs from "humano".
  EXPECT_EQ(slug(Ia{T("")}), "ia:");
}

TEST(Hilo, VacioYTresRegistros) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(1));
  // A log without entries verifies and yields an empty list, not an error.
  EXPECT_TRUE(leer_hilo(e.log)->empty());
  EXPECT_TRUE(eventos_del_hilo(e.log)->empty());
  registrar(e, cp());
  registrar(e, prop());
  // Its previo equals the raiz of the first checkpoint, so the two form a chain with a proposal
  // between them.
  registrar(e, cp(h(0xAA)));
  auto regs = leer_hilo(e.log);
  ASSERT_TRUE(regs);
  ASSERT_EQ(regs->size(), 3u);
  EXPECT_EQ((*regs)[1], Registro{prop()});
  auto evs = eventos_del_hilo(e.log);
  ASSERT_TRUE(evs);
  ASSERT_EQ(evs->size(), 2u);
  EXPECT_EQ((*evs)[1], cp(h(0xAA)).a_evento());
  EXPECT_TRUE(leer_hilo_de(e.log, e.clave()));
  EXPECT_EQ(leer_hilo_de(e.log, h(5)).error().tipo, ErrorHilo::Tipo::ClaveAjena);
}

TEST(Hilo, Ilegibles) {
  // Entries chained from a root other than zero are correctly signed, yet `leer_hilo` verifies
  // from the zero root and finds the first link broken.
  auto conraiz = fork_proof::Escritor::desde_semilla_con_raiz(semilla(2), h(1));
  registrar(conraiz, cp());
  EXPECT_EQ(leer_hilo(conraiz.log).error(), (ErrorHilo{ErrorHilo::Tipo::Log, fork_proof::ErrorLog::EnlaceRoto, 0}));

  auto e = fork_proof::Escritor::desde_semilla(semilla(2));
  registrar(e, cp());
  auto alterado = e.log;
  // Byte 3 is the 'a' of "fasco"; the flip makes it another ASCII character, so the payload still
  // decodes and only the signature check can notice.
  alterado.entradas[0].carga[3] ^= 1;
  EXPECT_EQ(leer_hilo(alterado).error().log, fork_proof::ErrorLog::FirmaInvalida);
  // This goes to the untouched log, where entry 0 is a good record, hence the expected index 1.
  e.anexar(codec::Bytes{9, 9});  // correctly signed, not a record
  EXPECT_EQ(leer_hilo(e.log).error(), (ErrorHilo{ErrorHilo::Tipo::RegistroIlegible, {}, 1}));
  EXPECT_EQ(eventos_del_hilo(e.log).error().tipo, ErrorHilo::Tipo::RegistroIlegible);
}

TEST(Evento, IdaYVuelta) {
  auto c = cp(h(0x0F));
  c.autor = Ia{T("m")};
  auto ev = c.a_evento();
  EXPECT_EQ(ev.clase, dostel_core::Clase::Checkpoint);
  EXPECT_EQ(ev.origen.str(), "fasco");
  const auto& est = std::get<dostel_core::Estado>(ev.payload);
  EXPECT_EQ(est.raiz.str(), std::string(64, 'a'));
  std::string previo;
  // 0x0F must print as "0f": dropping the leading zero would shorten the digest.
  for (int i = 0; i < 32; ++i) previo += "0f";
  EXPECT_EQ(est.previo->str(), previo);
  auto vuelta = Checkpoint::desde_evento(ev);
  ASSERT_TRUE(vuelta);
  auto esperado = c;
  esperado.autor = Humano{};
  EXPECT_EQ(*vuelta, esperado);
  EXPECT_FALSE(std::get<dostel_core::Estado>(cp().a_evento().payload).previo);
}

TEST(Evento, DesdeEventoRechazos) {
  auto mk = [](std::string raiz, dostel_core::Clase clase = dostel_core::Clase::Checkpoint) {
    // Built with `nuevo` because `a_evento` could only produce well-formed digests.
    return dostel_core::Evento::nuevo(clase, 1, T("o"), T("t"), T("p"), dostel_core::Estado{T(raiz), std::nullopt})
        .value();
  };
  std::string mayus(64, 'A');
  EXPECT_EQ(Checkpoint::desde_evento(mk(mayus))->raiz, h(0xAA));
  EXPECT_FALSE(Checkpoint::desde_evento(mk(std::string(63, 'a'))));
  EXPECT_FALSE(Checkpoint::desde_evento(mk(std::string(65, 'a'))));
  EXPECT_FALSE(Checkpoint::desde_evento(mk(std::string(63, 'a') + "g")));
  EXPECT_FALSE(Checkpoint::desde_evento(mk(mayus, dostel_core::Clase::Clip)));
  // The right class with the wrong payload: the text is a valid digest but is not held in an
  // Estado.
  auto texto = dostel_core::Evento::nuevo(dostel_core::Clase::Checkpoint, 1, T("o"), T("t"), T("p"),
                                          dostel_core::PTexto{T(mayus)}).value();
  EXPECT_FALSE(Checkpoint::desde_evento(texto));
  // raiz is valid here, so the rejection can only come from previo.
  auto malprevio = dostel_core::Evento::checkpoint(T("o"), T("t"), T("x"), T(mayus), T("zz"), 1).value();
  EXPECT_FALSE(Checkpoint::desde_evento(malprevio));
}

}  // namespace
}  // namespace dostel_checkpoint
