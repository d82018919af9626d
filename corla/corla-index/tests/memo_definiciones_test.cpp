#include "corla_index/memo_definiciones.hpp"

#include <gtest/gtest.h>

#include "corla_index/definiciones.hpp"
#include "corpus.hpp"

namespace {

using corla_core::parse::Dialect;
using corla_index::extraer;
using corla_index::MemoDefiniciones;

// Extraction through a memo equals extraction without one, on a cold memo and on one
// that answers from earlier files (the corpus's definitions, then every file again).
TEST(MemoDefiniciones, SameResultColdAndWarm) {
  const auto archivos = corpus::estandar();
  ASSERT_GT(archivos.size(), 20u);
  MemoDefiniciones memo;
  for (int vuelta = 0; vuelta < 2; ++vuelta)
    for (const auto& a : archivos) {
      SCOPED_TRACE(a.ruta.string() + " vuelta " + std::to_string(vuelta));
      const auto solo = extraer(a.dialecto, "x", a.texto);
      const auto con = extraer(a.dialecto, "x", a.texto, memo);
      EXPECT_EQ(con.defs, solo.defs);
      EXPECT_EQ(con.omitidas, solo.omitidas);
    }
  EXPECT_GT(memo.aciertos(), 0u);
}

// A definition met in another file is taken from the memo, and what is taken is that
// definition's own result: an edit elsewhere in the file changes nothing of it, an edit
// inside it is a new entry.
TEST(MemoDefiniciones, VersionsOfAFileShareTheirUnchangedDefinitions) {
  struct Caso {
    Dialect d;
    std::string v1, v2;
    std::uint64_t aciertos;  // definitions of v2 found from v1
  };
  const Caso casos[] = {
      {Dialect::Rust, "pub fn a() -> u8 { 1 }\nfn b(x: u8) -> u8 { x }\n", "pub fn a() -> u8 { 1 }\nfn b(x: u8) -> u8 { x + 1 }\n", 1},
      {Dialect::Rust, "struct S { a: u8 }\nfn f() {}\n", "fn g() {}\nstruct S { a: u8 }\nfn f() {}\n", 2},
      {Dialect::C, "int f(void) { return 1; }\nstatic int g(void) { return 2; }\n",
       "int f(void) { return 1; }\nint g(void) { return 2; }\n", 1},
      {Dialect::Python, "def f():\n    return 1\n", "def f():\n    return 2\n", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.v2);
    MemoDefiniciones memo;
    (void)extraer(c.d, "", c.v1, memo);
    const auto antes = memo.aciertos();
    const auto con = extraer(c.d, "", c.v2, memo);
    EXPECT_EQ(memo.aciertos() - antes, c.aciertos);
    EXPECT_EQ(con.defs, extraer(c.d, "", c.v2).defs);
  }
}

// Past its bound the memo starts again, and its results stay right.
TEST(MemoDefiniciones, BoundedByItsTextBytes) {
  const auto archivos = corpus::estandar();
  MemoDefiniciones memo(4096);
  std::size_t mayor = 0;
  for (const auto& a : archivos) {
    SCOPED_TRACE(a.ruta.string());
    EXPECT_EQ(extraer(a.dialecto, "", a.texto, memo).defs, extraer(a.dialecto, "", a.texto).defs);
    mayor = std::max(mayor, memo.tamano());
  }
  // 4 KiB at 128 bytes per entry at least.
  EXPECT_LE(mayor, 4096u / 128u);
  EXPECT_GT(mayor, 0u);
}

}  // namespace
