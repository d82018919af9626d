#include "ovido_core/bidi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ovido_core::bidi::aislar;

// A name that holds right-to-left letters or bidirectional controls is isolated from the
// words it is joined with; any other name is left byte for byte.
TEST(Bidi, AislarNombres) {
  const std::string fsi = "\u2068", pdi = "\u2069", rlo = "\u202e", rli = "\u2067", lre = "\u202a";
  struct Caso {
    std::string nombre, esperado;
  };
  const std::vector<Caso> casos{
      {"src/main.rs", "src/main.rs"},
      {"(raíz)", "(raíz)"},
      {"", ""},
      {"日本/a.ts", "日本/a.ts"},
      {"\xff\xfe.c", "\xff\xfe.c"},
      {"src/שלום.c", fsi + "src/שלום.c" + pdi},
      {"مرحبا/x.c", fsi + "مرحبا/x.c" + pdi},
      {"a" + rlo + "c.txt", fsi + "a" + rlo + "c.txt" + pdi},
      {lre + "x", fsi + lre + "x" + pdi},
      // A closer of the name's own that matches nothing would end the isolate early.
      {"a" + pdi + rlo + "b", fsi + "a" + rlo + "b" + pdi},
      // An isolate the name opens is closed inside ours.
      {rli + "x", fsi + rli + "x" + pdi + pdi},
      {rli + "x" + pdi + "y", fsi + rli + "x" + pdi + "y" + pdi},
  };
  for (const auto& c : casos) EXPECT_EQ(aislar(c.nombre), c.esperado) << c.nombre;
}

}  // namespace
