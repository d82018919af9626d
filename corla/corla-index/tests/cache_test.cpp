#include "corla_index/cache.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using corla_core::parse::Dialect;

struct Mapa : corla_index::AlmacenBytes {
  std::map<std::vector<std::uint8_t>, codec::Bytes> datos;
  int lecturas = 0, escrituras = 0;
  bool falla_lectura = false, falla_escritura = false;
  std::optional<codec::Bytes> leer(std::span<const std::uint8_t> k) override {
    ++lecturas;
    if (falla_lectura) return std::nullopt;
    auto it = datos.find({k.begin(), k.end()});
    if (it == datos.end()) return std::nullopt;
    return it->second;
  }
  bool escribir(std::span<const std::uint8_t> k, codec::Bytes v) override {
    ++escrituras;
    if (falla_escritura) return false;
    datos[{k.begin(), k.end()}] = std::move(v);
    return true;
  }
};

corla_core::cas::ContentHash blob(std::uint8_t b) {
  corla_core::cas::ContentHash h;
  h.bytes.fill(b);
  return h;
}

TEST(DefCache, KeyLayout) {
  static_assert(corla_index::kGeneracionExtraccion == 2, "the layout below is generation 2's");
  auto k = corla_index::clave_def_cache(blob(0xAB), Dialect::Rust);
  EXPECT_EQ(k[0], 0xAB);
  EXPECT_EQ(k[31], 0xAB);
  EXPECT_EQ(k[32], 0x21);
  EXPECT_EQ(corla_index::clave_def_cache(blob(0), Dialect::C)[32], 0x26);
  EXPECT_EQ(corla_index::clave_def_cache(blob(0), Dialect::TypeScript)[32], 0x23);
}

// Lists an older build cached (its extraction, keyed by the dialect alone in generation
// 0, by an older generation since) are never read: a file with an error region the parse
// now rescues definitions from gets them.
TEST(DefCache, ListsOfAnOlderExtractionAreNotRead) {
  const std::string fuente = "# ifdef A\n#ifdef B\nint uno(void) { return 1; }\n";
  const std::pair<Dialect, std::string> casos[] = {{Dialect::C, fuente}, {Dialect::Rust, "fn f() {}\n"}};
  for (const int generacion : {0, 1})
  for (const auto& [d, texto] : casos) {
    SCOPED_TRACE(generacion);
    Mapa m;
    codec::Bytes vieja_clave(32, 4);
    vieja_clave.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(d) + 1 + 16 * generacion));
    m.datos[vieja_clave] = codec::codificar(std::vector<corla_index::DefIndexada>{});  // what it found
    auto a = corla_index::defs_de_blob(m, blob(4), d, texto);
    EXPECT_EQ(a, corla_index::extraer_definiciones(d, "", texto)) << texto;
    EXPECT_EQ(a.size(), 1u) << texto;
    EXPECT_EQ(m.escrituras, 1) << texto;
    EXPECT_EQ(m.datos.size(), 2u) << texto;
  }
}

TEST(DefCache, ComputesOnceThenReads) {
  Mapa m;
  std::string src = "pub fn f() {}\n";
  auto a = corla_index::defs_de_blob(m, blob(1), Dialect::Rust, src);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].ruta, "");
  EXPECT_EQ(m.escrituras, 1);
  // A second look-up reads the stored list, even for another source text.
  auto b = corla_index::defs_de_blob(m, blob(1), Dialect::Rust, "fn g() {}");
  EXPECT_EQ(b, a);
  EXPECT_EQ(m.escrituras, 1);
  // Another dialect is another key.
  corla_index::defs_de_blob(m, blob(1), Dialect::JavaScript, "function h() {}");
  EXPECT_EQ(m.datos.size(), 2u);
}

TEST(DefCache, UndecodableOrUnreadableIsRecomputedAndFailedStoresIgnored) {
  Mapa m;
  auto k = corla_index::clave_def_cache(blob(2), Dialect::Python);
  m.datos[{k.begin(), k.end()}] = {0x05, 0x01};  // a list of 5 that ends at once
  auto a = corla_index::defs_de_blob(m, blob(2), Dialect::Python, "def f():\n    pass\n");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(codec::decodificar<std::vector<corla_index::DefIndexada>>(m.datos[{k.begin(), k.end()}]), a);

  m.falla_lectura = true;
  m.falla_escritura = true;
  auto b = corla_index::defs_de_blob(m, blob(2), Dialect::Python, "def g():\n    pass\n");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].nombre, "g");
}

// A list is stored with its mark and read back with it; a value without exactly that
// last byte (the layout before generation 2, a bad mark, bytes after it) is a miss.
TEST(DefCache, AListKeepsItsIncompleteMark) {
  struct Caso {
    Dialect d;
    std::string fuente;
    bool incompleta;
  };
  const Caso casos[] = {
      {Dialect::C, "# ifdef A\n#ifdef B\nint a = 1 +\nint f(void) { return 1; }\n", true},
      {Dialect::C, "int f(void) { return 1; }\n", false},
      {Dialect::Rust, "fn f() {}\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fuente);
    Mapa m;
    auto a = corla_index::lista_de_blob(m, blob(5), c.d, c.fuente);
    EXPECT_EQ(a.incompleta, c.incompleta);
    EXPECT_EQ(a.defs, corla_index::extraer_definiciones(c.d, "", c.fuente));
    auto k = corla_index::clave_def_cache(blob(5), c.d);
    const codec::Bytes guardado = m.datos[{k.begin(), k.end()}];
    EXPECT_EQ(guardado, corla_index::codificar_lista(a.defs, c.incompleta));
    // Read back, whatever the text now given.
    EXPECT_EQ(corla_index::lista_de_blob(m, blob(5), c.d, ""), a);
    EXPECT_EQ(m.escrituras, 1);
    codec::Bytes sin_marca = codec::codificar(a.defs);
    codec::Bytes mala = sin_marca, larga = guardado;
    mala.push_back(2);
    larga.push_back(0);
    for (const auto& v : {sin_marca, mala, larga}) EXPECT_FALSE(corla_index::decodificar_lista(v));
    m.datos[{k.begin(), k.end()}] = sin_marca;
    EXPECT_EQ(corla_index::lista_de_blob(m, blob(5), c.d, c.fuente), a);
    EXPECT_EQ(m.escrituras, 2);
  }
}

TEST(DefCache, AListMissingOverDeepDefinitionsIsNotStored) {
  Mapa m;
  std::string src = "def f():\n    pass\ndef g():\n    return " + std::string(60000, '(') + "1" +
                    std::string(60000, ')') + "\n";
  auto a = corla_index::defs_de_blob(m, blob(3), Dialect::Python, src);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].nombre, "f");
  EXPECT_EQ(m.escrituras, 0);
  EXPECT_TRUE(m.datos.empty());
}

}  // namespace
