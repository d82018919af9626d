// The merge by lines used inside a node both sides changed: disjoint changes apply,
// changes that overlap or touch conflict unless they are the same, a last line without a
// line feed is a line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../src/lineas.hpp"

namespace {

using corla_merge::detalle::fusionar_lineas;

TEST(Lineas, DisjointChangesMergeAndTouchingOnesConflict) {
  struct Caso {
    const char* nombre;
    std::string base, izquierda, derecha;
    std::optional<std::string> esperado;
  };
  const Caso casos[] = {
      {"lines apart", "a\nb\nc\nd\n", "A\nb\nc\nd\n", "a\nb\nc\nD\n", "A\nb\nc\nD\n"},
      {"one line", "f(a, b)", "f(x, b)", "f(a, y)", std::nullopt},
      {"adjacent lines", "a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n", std::nullopt},
      {"the same change", "a\nb\nc\n", "a\nX\nc\n", "a\nX\nc\n", "a\nX\nc\n"},
      {"two insertions at one place", "a\nb\n", "a\nl\nb\n", "a\nr\nb\n", std::nullopt},
      {"an insertion and a distant deletion", "a\nb\nc\nd\ne\n", "a\nn\nb\nc\nd\ne\n", "a\nb\nc\nd\n",
       "a\nn\nb\nc\nd\n"},
      {"appending after a last line without a line feed", "a\nb", "a\nb\nc", "a\nB", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(fusionar_lineas(c.base, c.izquierda, c.derecha), c.esperado);
    EXPECT_EQ(fusionar_lineas(c.base, c.derecha, c.izquierda), c.esperado);
  }
}

}  // namespace
