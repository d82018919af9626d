// The checkpoint thread fed what an adversary writes: records cut, mutated or made of random
// bytes, threads edited, re-signed by another key or pinned to the wrong key.
#include <gtest/gtest.h>

#include <random>

#include "dostel_checkpoint/hilo.hpp"
#include "prueba/mutar.hpp"

namespace dostel_checkpoint::hostil {
namespace {

Texto T(std::string s) { return Texto::de_confianza(std::move(s)); }
fork_proof::Semilla semilla(std::uint8_t b) {
  fork_proof::Semilla s{};
  s.fill(b);
  // Byte 2 is the same for every seed; the other 31 bytes still differ between `semilla(1)` and
  // `semilla(2)`, so the two writers have different keys.
  s[2] = 0x77;
  return s;
}
Hash h(std::uint8_t b) {
  Hash x{};
  x.fill(b);
  return x;
}

// Covers both record kinds with their optional field present and absent, multi-byte and empty
// texts, and long varints. Later tests rely on the order: they patch record 0 from its end,
// counting on no previo, ts 300 and a Humano author, and expect four entries in a thread.
std::vector<Registro> registros() {
  return {
      Checkpoint{T("fasco"), T("tanda"), T("línea ñ"), h(0xAA), std::nullopt, 300, Humano{}},
      Checkpoint{T("fasco"), T("tanda"), T(""), h(0xBB), h(0xAA), 1ull << 60, Ia{T("modelo-x")}},
      Propuesta{h(1), h(2), T("a"), T(""), Veredicto{7, {1, 300, 1ull << 40}}, 9},
      Propuesta{h(3), h(4), T("uno"), T("dos"), std::nullopt, 0},
  };
}

// Every strict prefix of a record's encoding is an error: all its fields are required.
TEST(RegistroHostil, CortadosSiempreFallan) {
  for (const auto& r : registros()) {
    const auto b = canonizar(r);
    // The whole encoding must decode first; otherwise the failures below would prove nothing about
    // the cut.
    ASSERT_EQ(*desde_carga(b), r);
    for (std::size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(desde_carga(codec::ByteView(b.data(), n))) << n;
  }
}

TEST(RegistroHostil, TablaDeBytesMalos) {
  struct Caso {
    const char* nombre;
    codec::Bytes bytes;
  };
  const std::vector<Caso> casos = {
      {"vacio", {}},
      {"variante 2", {2}},
      {"variante enorme", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"variante de seis bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"app no UTF-8", {0, 1, 0xFF}},
      {"app con longitud enorme", {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"autor variante 2",
       [] {
         auto b = canonizar(registros()[0]);
         // The last byte is the index of Humano, 0; author variants stop at 1.
         b.back() = 2;
         return b;
       }()},
      {"opcion con etiqueta 2",
       [] {
         auto b = canonizar(registros()[0]);
         // The absent option's tag, then ts 300 (two varint bytes) and the author's index.
         EXPECT_EQ(b[b.size() - 4], 0);
         b[b.size() - 4] = 2;
         return b;
       }()},
      {"veredicto con cuenta enorme",
       [] {
         // Written field by field because no real Propuesta could hold the count 2^64 - 1. No
         // values follow it, so decoding has to fail on the bytes left and not try to reserve that
         // much memory.
         codec::Writer w;
         w.variant(1);
         w.raw(h(1));
         w.raw(h(2));
         w.text("");
         w.text("");
         w.option_tag(true);
         w.varint(7);
         w.varint(~std::uint64_t{0});
         return w.take();
       }()},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(desde_carga(caso.bytes));
  }
}

// Seeded mutations and random bytes: an error or a record whose encoding reads back as
// itself; never a crash.
TEST(RegistroHostil, MutacionesAleatorias) {
  // A fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(0xD05E1);
  int leidos = 0;
  auto probar = [&](const codec::Bytes& b) {
    auto r = desde_carga(b);
    if (!r) return;
    ++leidos;
    // The comparison is between records, not with `b`: accepted input may hold trailing bytes or a
    // longer varint, which `canonizar` would not write back.
    auto otra = canonizar(*r);
    auto vuelta = desde_carga(otra);
    ASSERT_TRUE(vuelta);
    EXPECT_EQ(*vuelta, *r);
  };
  for (const auto& reg : registros()) {
    const auto base = canonizar(reg);
    for (int vuelta = 0; vuelta < 1500; ++vuelta) {
      // Each round starts from a fresh copy, so mutations do not pile up until nothing decodes.
      auto b = base;
      prueba::mutar(b, rng);
      probar(b);
    }
  }
  for (int vuelta = 0; vuelta < 3000; ++vuelta) {
    codec::Bytes b(rng() % 200);
    // About one byte in four is drawn from 0, 1 and 2. Uniform bytes would give a first byte of 0
    // or 1 only 2 times in 256; this way it is more than 1 in 6, so more inputs get past the
    // record index.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
    probar(b);
  }
  // Guards against a test that passes because nearly everything is refused: of 4 * 1500 + 3000 =
  // 9000 inputs, more than 1000 must decode and reach the round-trip check.
  EXPECT_GT(leidos, 1000);
}

TEST(HexHostil, SoloSesentaYCuatroDigitos) {
  const std::string bueno = hex(h(0xAB));
  ASSERT_EQ(de_hex(bueno), h(0xAB));
  struct Caso {
    const char* nombre;
    std::string texto;
  };
  // `bueno` with the character at `i` replaced, or with `resto` put in place of its tail.
  auto con = [&](std::size_t i, char c) {
    // The length stays 64, so these cases reach the digit test and not just the length test.
    std::string t = bueno;
    t[i] = c;
    return t;
  };
  // Keeps the first `n` digits. With 61 digits and a three-byte UTF-8 character the total is 64
  // bytes, which passes the length check and must fail on the bytes themselves.
  auto cola = [&](std::size_t n, std::string_view resto) {
    std::string t = bueno;
    t.resize(n);
    t.append(resto);
    return t;
  };
  const std::vector<Caso> casos = {
      {"vacio", ""},
      {"63 digitos", cola(63, "")},
      {"65 digitos", cola(64, "0")},
      {"prefijo 0x", [&] { auto t = con(1, 'x'); t[0] = '0'; return t; }()},
      {"signo", con(0, '+')},
      {"espacio", con(0, ' ')},
      {"letra g", con(63, 'g')},
      {"nulo en medio", con(10, '\0')},
      {"digito de ancho completo", cola(61, "\xEF\xBC\x90")},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(de_hex(caso.texto));
  }
}

TEST(HiloHostil, EdicionesYClavesAjenas) {
  auto e = fork_proof::Escritor::desde_semilla(semilla(1));
  for (const auto& r : registros()) registrar(e, r);
  ASSERT_EQ(*leer_hilo_de(e.log, e.clave()), registros());
  auto otro = fork_proof::Escritor::desde_semilla(semilla(2));
  for (const auto& r : registros()) registrar(otro, r);
  using Tipo = ErrorHilo::Tipo;
  struct Caso {
    const char* nombre;
    fork_proof::LogFirmado log;
    fork_proof::Clave fijada;
    Tipo esperado;
  };
  auto tocado = e.log;
  // Byte 5 is the 'c' of "fasco"; flipped it becomes 'b', still a readable record, so the expected
  // error is Log and not RegistroIlegible.
  tocado.entradas[1].carga[5] ^= 1;
  auto ajeno_con_clave = otro.log;
  // The entries belong to the other writer but the key field matches the pinned one, so the key
  // comparison passes and verification must catch it.
  ajeno_con_clave.clave = e.clave();
  auto mezclado = e.log;
  // Both logs hold the same records, so the payload swapped in is identical; only what the other
  // writer signed differs.
  mezclado.entradas[2] = otro.log.entradas[2];
  auto quitado = e.log;
  // The remaining entries are unaltered; what gives the edit away is the gap in the chain.
  quitado.entradas.erase(quitado.entradas.begin() + 1);
  const std::vector<Caso> casos = {
      {"carga tocada", tocado, e.clave(), Tipo::Log},
      {"firmas ajenas bajo esta clave", ajeno_con_clave, e.clave(), Tipo::Log},
      {"una entrada de otro", mezclado, e.clave(), Tipo::Log},
      {"una entrada quitada", quitado, e.clave(), Tipo::Log},
      {"hilo honesto de otro", otro.log, e.clave(), Tipo::ClaveAjena},
      {"hilo propio fijado a otro", e.log, otro.clave(), Tipo::ClaveAjena},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = leer_hilo_de(caso.log, caso.fijada);
    // Has to stop the test here, since calling `error()` on a result that holds a value is
    // undefined.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, caso.esperado);
  }
  // A correctly signed entry that is not a record is named by its index.
  e.anexar(codec::Bytes{0, 0xFF});
  // Four good records come first, so the bad one has index 4. Its payload announces a checkpoint,
  // then 0xFF promises another length byte that never comes.
  EXPECT_EQ(leer_hilo_de(e.log, e.clave()).error(), (ErrorHilo{Tipo::RegistroIlegible, {}, 4}));
}

}  // namespace
}  // namespace dostel_checkpoint::hostil
