// Objects, directory trees, seals and validated texts: golden bytes, round trips and the
// decoders' refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "format/blake3.hpp"
#include "format/cable.hpp"
#include "format/firma.hpp"
#include "format/grafo.hpp"
#include "format/texto.hpp"
#include "format/tipos.hpp"

namespace {

using codec::Bytes;
using format::Texto;
using format::cable::Hash;
using format::grafo::Arbol;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using format::tipos::Objeto;

// Takes ints so that callers can mix character literals and values above 0x7F without casts; each
// is cut to its low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
// A hash of one repeated byte, so that each entry or link can be told apart by a single number.
Hash lleno(std::uint8_t b) {
  Hash h;
  h.fill(b);
  return h;
}
Texto T(const char* s) { return Texto::de_confianza(s); }

TEST(Texto, AceptaSoloUtf8) {
  EXPECT_TRUE(Texto::de("ñandú").has_value());
  EXPECT_TRUE(Texto::de("").has_value());
  EXPECT_FALSE(Texto::de(std::string("\xff", 1)).has_value());
  EXPECT_FALSE(Texto::de(std::string("\xc3", 1)).has_value());       // truncated sequence
  EXPECT_FALSE(Texto::de(std::string("\xed\xa0\x80", 3)).has_value());  // surrogate
}

TEST(Texto, OrdenPorBytesSinSigno) {
  // 'B' < 'a' < 'b' < 'é' (0xC3 as an unsigned byte sorts after ASCII).
  EXPECT_LT(T("B"), T("a"));
  // Compared as signed chars, 0xC3 would be -61 and "é" would sort before "b".
  EXPECT_LT(T("b"), T("é"));
  EXPECT_LT(T("a"), T("ab"));
}

// The first byte is the length in bytes, so "ñ" is written as 02 C3 B1. The length 1 in the bad
// case is correct, which leaves the content as the only reason to refuse it.
TEST(Texto, DecodificarRechazaUtf8Invalido) {
  auto r = codec::decodificar<Texto>(B({0x01, 0xff}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), codec::Error::BadUtf8);
  auto ok = codec::decodificar<Texto>(B({0x02, 0xc3, 0xb1}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->str(), "ñ");
}

// An object is its data behind a length, then a link count and the raw 32 bytes of each hash, with
// no length per hash.
TEST(Objeto, BytesDeEjemplo) {
  Objeto o{B({'a', 'b', 'c'}), {}};
  EXPECT_EQ(o.serializar(), B({0x03, 0x61, 0x62, 0x63, 0x00}));
  Objeto con{B({}), {lleno(0x22), lleno(0x33)}};
  Bytes esperado = B({0x00, 0x02});
  for (int i = 0; i < 32; ++i) esperado.push_back(0x22);
  for (int i = 0; i < 32; ++i) esperado.push_back(0x33);
  EXPECT_EQ(con.serializar(), esperado);
}

TEST(Objeto, IdaYVueltaYSobrantes) {
  Objeto o{B({1, 2, 3, 4}), {lleno(7)}};
  Bytes b = o.serializar();
  b.push_back(0xEE);  // ignored
  auto r = Objeto::deserializar(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, o);
}

TEST(Objeto, FallosDeDecodificacion) {
  // In order: no input, three data bytes announced but one present, one link announced with a
  // single byte of its 32, and data with no link count after it. Each gives the same error text.
  for (const Bytes& b : {B({}), B({0x03, 0x61}), B({0x00, 0x01, 0x11}), B({0x00})}) {
    auto r = Objeto::deserializar(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(format::texto(r.error()), "objeto :: deserializacion fallida");
  }
}

TEST(Arbol, BytesDeEjemplo) {
  Arbol a{1, {EntradaArbol{T("a"), ModoEntrada::Archivo, lleno(0x11)}}};
  // Version 1, one entry, name length 1, 'a', then 0 for Archivo. The 32 hash bytes follow.
  Bytes esperado = B({0x01, 0x01, 0x01, 0x61, 0x00});
  for (int i = 0; i < 32; ++i) esperado.push_back(0x11);
  EXPECT_EQ(a.serializar(), esperado);
  auto r = Arbol::deserializar(esperado);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, a);
}

TEST(Arbol, ObjetoArbolVacio) {
  Objeto o = format::grafo::objeto_arbol({});
  EXPECT_EQ(o.datos, B({0x01, 0x00}));
  EXPECT_TRUE(o.enlaces.empty());
  // The leading 2 is the length of the object's data, which is the encoded tree 01 00; the final 0
  // is the link count. The hash below covers this whole encoding, not just the tree.
  EXPECT_EQ(o.serializar(), B({0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(format::blake3::hex(format::cable::hash(o.serializar())),
            "7761c8128128ceb6e9a61eef6135bff7bcac2ab2ea5a7e01ad63b023aa1a8f68");
}

// Sorting by name gives B, a, a, b, which in hash numbers is 3, 2, 4, 1. The two entries named "a"
// keep their input order (2 before 4), and the links follow the sorted entries, so the same input
// must always give the same object bytes.
TEST(Arbol, OrdenaPorBytesEstableYEnlacesEnEseOrden) {
  std::vector<EntradaArbol> e{{T("b"), ModoEntrada::Archivo, lleno(1)},
                              {T("a"), ModoEntrada::Directorio, lleno(2)},
                              {T("B"), ModoEntrada::Enlace, lleno(3)},
                              {T("a"), ModoEntrada::Conflicto, lleno(4)}};  // duplicate kept, after
  Objeto o = format::grafo::objeto_arbol(e);
  auto a = Arbol::deserializar(o.datos);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->entradas.size(), 4u);
  EXPECT_EQ(a->entradas[0].nombre, T("B"));
  EXPECT_EQ(a->entradas[1].hash, lleno(2));
  EXPECT_EQ(a->entradas[2].hash, lleno(4));
  EXPECT_EQ(a->entradas[3].nombre, T("b"));
  EXPECT_EQ(o.enlaces, (std::vector<Hash>{lleno(3), lleno(2), lleno(4), lleno(1)}));
}

TEST(Arbol, VersionDesconocidaYModoFueraDeRango) {
  // Serialising does not check the version, which lets the test build a well-formed tree that only
  // the decoder refuses, with a text different from the one for malformed bytes.
  Arbol a{2, {EntradaArbol{T("x"), ModoEntrada::Archivo, lleno(0)}}};
  auto r = Arbol::deserializar(a.serializar());
  ASSERT_FALSE(r);
  EXPECT_EQ(format::texto(r.error()), "arbol :: version de format desconocida");

  Bytes b = Arbol{1, {EntradaArbol{T("x"), ModoEntrada::Conflicto, lleno(0)}}}.serializar();
  ASSERT_TRUE(Arbol::deserializar(b));
  // Offset 4 comes after the version, the entry count, the name length and 'x'. The tree decoded
  // correctly just before, so this byte alone causes the failure.
  b[4] = 0x05;  // kind varint
  auto r5 = Arbol::deserializar(b);
  ASSERT_FALSE(r5);
  EXPECT_EQ(format::texto(r5.error()), "arbol :: deserializacion fallida");
  EXPECT_EQ(codec::decodificar<ModoEntrada>(B({0x05})).error(), codec::Error::DeCustom);
  EXPECT_EQ(*codec::decodificar<ModoEntrada>(B({0x02})), ModoEntrada::Ejecutable);
}

// Tag 0 is a simple seal followed by the 64 raw signature bytes, 65 in total. Tag 1 is a Garvel
// seal: a varint number, a count and the co-signatures. Tag 2 is refused.
TEST(Sello, BytesDeGarvelYSimple) {
  format::firma::SelloAutor g = format::firma::SelloGarvel{2, {}};
  EXPECT_EQ(codec::codificar(g), B({0x01, 0x02, 0x00}));
  format::firma::Firma f;
  for (int i = 0; i < 64; ++i) f[i] = static_cast<std::uint8_t>(i);
  format::firma::SelloAutor s = format::firma::SelloSimple{f};
  Bytes b = codec::codificar(s);
  ASSERT_EQ(b.size(), 65u);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[64], 63);
  format::firma::CoFirma c{lleno(9), f};
  format::firma::SelloAutor g2 = format::firma::SelloGarvel{300, {c, c}};
  Bytes bg = codec::codificar(g2);
  // One tag byte, two varint bytes for 300, one count byte, and two co-signatures of 32 + 64 = 96
  // bytes each.
  EXPECT_EQ(bg.size(), 1u + 2u + 1u + 2u * 96u);
  EXPECT_EQ(*codec::decodificar<format::firma::SelloAutor>(bg), g2);
  EXPECT_EQ(codec::decodificar<format::firma::SelloAutor>(B({0x02})).error(), codec::Error::DeCustom);
}

// Random bytes never crash the decoders (seeded; the libFuzzer target explores further).
TEST(Registros, BytesAleatoriosNoRompenDecodificadores) {
  std::mt19937_64 rng(0x5eed);
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 80);
    // About a quarter of the bytes are kept between 0 and 5, values that pass as tags, counts or
    // short lengths, so that more inputs get beyond the first fields. The rest range over all
    // values.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 6 : rng());
    (void)Objeto::deserializar(b);
    (void)Arbol::deserializar(b);
    (void)codec::decodificar<format::firma::SelloAutor>(b);
  }
}

// An independent BLAKE3 (Debian's b3sum) agrees with the golden tree-object hash.
TEST(Registros, B3sumCoincide) {
  // Without the tool the test is skipped rather than failed, since the same hash is already
  // checked against the library's own result.
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum no instalado";
  std::string ruta = ::testing::TempDir() + "arbol_vacio.bin";
  {
    // The inner scope closes and flushes the stream before b3sum opens the file.
    std::ofstream f(ruta, std::ios::binary);
    Bytes b = format::grafo::objeto_arbol({}).serializar();
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string cmd = "b3sum --no-names " + ruta;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  // 32 hash bytes print as 64 hexadecimal digits; the cut drops the newline after them.
  EXPECT_EQ(std::string(buf).substr(0, 64), "7761c8128128ceb6e9a61eef6135bff7bcac2ab2ea5a7e01ad63b023aa1a8f68");
  std::remove(ruta.c_str());
}

}  // namespace
