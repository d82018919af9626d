// The case generator: each class edits what it says on a small file, the sides stay
// well-formed (but for the syntax-error class), and the oracle is both scripts applied.
#include <gtest/gtest.h>

#include "corla_merge_estudio/generador.hpp"

namespace {

using corla_core::parse::Dialect;
using namespace corla_merge_estudio;

const char* kBase =
    "import os\n"
    "import sys\n"
    "\n"
    "\n"
    "def a(x):\n"
    "    y = x + 1\n"
    "    return y\n"
    "\n"
    "\n"
    "def b(x):\n"
    "    z = x * 2\n"
    "    return z\n"
    "\n"
    "\n"
    "def c(x):\n"
    "    w = x - 3\n"
    "    return w\n"
    "\n"
    "\n"
    "def d(x):\n"
    "    v = min(x, y)\n"
    "    return v\n";

TEST(Generador, ApplyKeepsOrderAndDropsRepeatedEdits) {
  // An edit is position, length removed and new text: both insertions at 2 land in list order, and
  // the edit at 4 removes "e".
  EXPECT_EQ(aplicar("abcdef", {{2, 0, "L"}, {2, 0, "R"}, {4, 1, ""}}), "abLRcdf");
  EXPECT_EQ(aplicar("abc", {{1, 0, "X"}, {1, 0, "X"}}), "aXbc");
}

TEST(Generador, EveryClassOnASmallFile) {
  // The cast relies on the class values running from 0 to kClases - 1 without gaps.
  for (int k = 0; k < kClases; ++k) {
    Clase c = static_cast<Clase>(k);
    SCOPED_TRACE(std::string(nombre(c)));
    auto caso = generar(Dialect::Python, kBase, c, 1);
    ASSERT_TRUE(caso);
    EXPECT_EQ(caso->base, kBase);
    EXPECT_NE(caso->izquierda, kBase);
    EXPECT_NE(caso->derecha, kBase);
    EXPECT_TRUE(corla_core::parse::bien_formado(Dialect::Python, caso->derecha));
    // An equality, not an implication: the left side of ErrorSintaxis has to fail to parse, and
    // every other left side has to parse.
    EXPECT_EQ(corla_core::parse::bien_formado(Dialect::Python, caso->izquierda), c != Clase::ErrorSintaxis);
    if (conmuta(c)) {
      EXPECT_TRUE(corla_core::parse::bien_formado(Dialect::Python, caso->oraculo));
    }
  }
  auto alta = generar(Dialect::Python, kBase, Clase::AltaIgual, 3);
  ASSERT_TRUE(alta);
  // Both sides make the same addition, so the oracle must hold it once and equal either side.
  EXPECT_EQ(alta->izquierda, alta->derecha);
  EXPECT_EQ(alta->oraculo, alta->izquierda);
  auto imports = generar(Dialect::Python, kBase, Clase::Imports, 1);
  ASSERT_TRUE(imports);
  // The two original imports take 21 characters and "import mod_l" 12, hence 33; a newline and
  // "import mod_r" add 13, hence 46.
  EXPECT_EQ(imports->izquierda.substr(0, 33), "import os\nimport sys\nimport mod_l");
  EXPECT_EQ(imports->oraculo.substr(0, 46), "import os\nimport sys\nimport mod_l\nimport mod_r");
}

}  // namespace
