/*
 * Checks how interned names, their optional form and leaf texts compare, copy and sort. Names are
 * compared through the identity of a shared entry, so the tests cover equal text from separate
 * buffers, byte order, and threads interning the same names at once. Optional names and leaf texts
 * must keep "none" and "empty" apart in comparisons, conversions and, for leaf texts, the content
 * hash. Leaf texts also go through copies, moves and self-assignment, where ownership of the bytes
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_core/cas.hpp"

namespace {

using corla_core::ast::Nombre;
using corla_core::ast::NombreOpcional;
using corla_core::ast::SemanticNode;
using corla_core::ast::TextoHoja;

TEST(Nombre, EqualTextsShareOneEntryWhateverTheirSource) {
  std::string a = "function_item";
  std::string b = std::string("function_") + "item";
  Nombre x(a), y(b), z("function_items");
  // Identity is the address of the entry, so the same text built in two buffers must give one
  // pointer, while the text longer by one letter gets another.
  EXPECT_EQ(x.identidad(), y.identidad());
  EXPECT_NE(x.identidad(), z.identidad());
  a[0] = 'X';  // the name copied its bytes
  EXPECT_EQ(x.vista(), "function_item");
  EXPECT_EQ(Nombre("").identidad(), Nombre().identidad());
  EXPECT_TRUE(Nombre().empty());
  // Bytes beyond ASCII and a NUL inside are part of the name.
  Nombre n(std::string_view("a\0\xff", 3));
  // The explicit length 3 carries the bytes past the NUL; a name that stopped there would equal
  // "a", which the next check rules out.
  EXPECT_EQ(n.size(), 3u);
  EXPECT_NE(n, Nombre("a"));
  EXPECT_EQ(n, std::string_view("a\0\xff", 3));
}

TEST(Nombre, OrderIsByteOrder) {
  // Entries are made in the reverse of byte order; sorting must not follow them.
  std::vector<Nombre> v = {Nombre("zz_orden"), Nombre("b_orden"), Nombre("a_orden"), Nombre("\xc3\xa9_orden"),
                           Nombre("a_orden")};
  std::sort(v.begin(), v.end());
  // The name starting with byte 0xC3 comes last because bytes compare as unsigned; as signed
  // characters it would sort before "a".
  std::vector<std::string_view> esperado = {"a_orden", "a_orden", "b_orden", "zz_orden", "\xc3\xa9_orden"};
  ASSERT_EQ(v.size(), esperado.size());
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].vista(), esperado[i]);
  EXPECT_TRUE(Nombre("a") < "b");
}

TEST(Nombre, ManyThreadsInterningTheSameNamesAgree) {
  constexpr int kHilos = 8, kNombres = 2000;
  std::vector<std::vector<const void*>> vistos(kHilos, std::vector<const void*>(kNombres));
  std::atomic<int> listos{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      // Acts as a starting gate: each thread counts itself in and spins until all eight are
      // present, so the interning below really overlaps.
      ++listos;
      while (listos.load() < kHilos) {
      }
      for (int i = 0; i < kNombres; ++i) {
        // 7 shares no factor with 2000, so every index is visited exactly once per thread, and h *
        // 13 shifts the start: thread 1 goes 13, 20, 27 and so on.
        int k = (i * 7 + h * 13) % kNombres;  // each thread in its own order
        // Each thread writes only its own row, sized beforehand, so the table needs no lock; it is
        // read after the joins.
        vistos[h][k] = Nombre("hilo_nombre_" + std::to_string(k)).identidad();
      }
    });
  for (auto& t : hilos) t.join();
  for (int h = 1; h < kHilos; ++h) EXPECT_EQ(vistos[h], vistos[0]);
  // The identity is read back as a pointer to a std::string_view, so a change of the entry's type
  // must change this cast too.
  for (int i = 0; i < kNombres; ++i)
    EXPECT_EQ(*static_cast<const std::string_view*>(vistos[0][i]), "hilo_nombre_" + std::to_string(i));
}

TEST(NombreOpcional, NoneEmptyAndNamedAreThreeValues) {
  NombreOpcional nada, vacio(""), body("body");
  EXPECT_FALSE(nada);
  // Truth means that a name is present, not that it has characters: the empty name is true.
  EXPECT_TRUE(vacio);
  EXPECT_NE(nada, vacio);
  EXPECT_NE(nada, "");
  EXPECT_EQ(vacio, "");
  EXPECT_EQ(body, "body");
  EXPECT_EQ(body, std::optional<std::string>("body"));
  EXPECT_EQ(nada, std::optional<std::string>());
  EXPECT_NE(vacio, std::optional<std::string>());
  EXPECT_EQ(nada, std::nullopt);
  EXPECT_TRUE(nada < vacio && vacio < body);  // none first, as std::optional sorts
  EXPECT_EQ(static_cast<std::optional<std::string_view>>(nada), std::nullopt);
  EXPECT_EQ(static_cast<std::optional<std::string_view>>(vacio), std::optional<std::string_view>(""));
  EXPECT_EQ(nada.como_string(), std::nullopt);
  EXPECT_EQ(body.como_string(), std::optional<std::string>("body"));
  body.reset();
  EXPECT_EQ(body, nada);
  // All three states have to fit in a single pointer, with no separate flag.
  EXPECT_EQ(sizeof(NombreOpcional), sizeof(void*));
}

// Lengths around the inline limit, a long one, and bytes that are not text.
TEST(TextoHoja, KeepsEveryLengthAndByteExactly) {
  for (std::size_t n : {0u, 1u, 14u, 15u, 16u, 17u, 255u, 256u, 70000u}) {
    SCOPED_TRACE(n);
    std::string s(n, '\0');
    // 37 is odd, so the pattern runs through all 256 byte values before repeating; a NUL first
    // appears at index 159, inside the texts of 255 bytes and more.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 5) & 0xFF);
    TextoHoja t(s);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, s);
    EXPECT_EQ(t->size(), n);
    TextoHoja copia(t);
    EXPECT_EQ(copia, t);
    if (n) {
      // Copies must own separate bytes. Length 0 is left out, as it has no bytes to keep apart.
      EXPECT_NE((*copia).data(), (*t).data());  // deep copy
    }
    TextoHoja movido(std::move(copia));
    EXPECT_FALSE(copia);  // NOLINT: a moved-from text is none
    EXPECT_EQ(*movido, s);
    // The target already holds 36 bytes, so the assignments must replace an old value with both
    // shorter and longer ones.
    TextoHoja asignado("previo, largo de mas de quince bytes");
    asignado = t;
    EXPECT_EQ(*asignado, s);
    asignado = std::move(movido);
    EXPECT_EQ(*asignado, s);
    EXPECT_EQ(t.como_string(), std::optional<std::string>(s));
  }
}

TEST(TextoHoja, NoneIsNotEmpty) {
  TextoHoja nada, vacio("");
  EXPECT_FALSE(nada);
  EXPECT_TRUE(vacio);
  EXPECT_NE(nada, vacio);
  EXPECT_EQ(nada, std::nullopt);
  EXPECT_NE(vacio, std::nullopt);
  EXPECT_EQ(vacio, "");
  EXPECT_NE(nada, "");
  // Converting from std::optional keeps the difference: no value becomes none, and an empty string
  // becomes an empty text.
  EXPECT_EQ(TextoHoja(std::optional<std::string>()), nada);
  EXPECT_EQ(TextoHoja(std::optional<std::string>("")), vacio);
  // The content hash tells them apart too.
  EXPECT_NE(corla_core::cas::hash_components("x", std::nullopt, corla_core::cas::como_bytes(nada), {}),
            corla_core::cas::hash_components("x", std::nullopt, corla_core::cas::como_bytes(vacio), {}));
  // Resetting leads to none and not to an empty text.
  vacio.reset();
  EXPECT_EQ(vacio, nada);
}

TEST(TextoHoja, EmplaceFromItsOwnBytes) {
  for (std::string s : {std::string("corto"), std::string(40, 'L')}) {
    TextoHoja t(s);
    std::string_view v = *t;
    // The view points into t's own storage, so emplace has to take the new bytes before it
    // overwrites or frees the old ones. "corto" must become "orto", and the 40-letter text must
    // keep 39 letters.
    t.emplace(v.data() + 1, v.size() - 1);  // a slice of itself
    EXPECT_EQ(*t, s.substr(1));
    t = t;  // NOLINT: self-assignment keeps the value
    EXPECT_EQ(*t, s.substr(1));
  }
}

// An upper bound, not an exact size: a node may shrink, but a new or wider field that takes it
// past 80 bytes fails here.
TEST(SemanticNodeTamano, EightyBytesANode) { EXPECT_LE(sizeof(SemanticNode), 80u); }

}  // namespace
