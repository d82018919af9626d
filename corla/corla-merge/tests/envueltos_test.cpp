// A run of statements one side wrapped in a new block (tests grouped under a `describe`,
// each re-indented but the one the other side touched) and the other side's edit of a
// statement it left as it was there: the edit goes to that copy. Where the copy could be
// another's, or the wrapper still holds a statement the other side deleted, it stays a
// conflict. Each case runs both ways round, and a clean result is judged by its bytes.
#include <gtest/gtest.h>

#include <string>

#include "corla_merge/texto.hpp"

namespace {

using corla_core::parse::Dialect;

struct CasoEnvuelto {
  const char* nombre;
  std::string base, izquierda, derecha;
  // The clean result, byte for byte; empty when the merge must report a conflict.
  std::string esperado;
};

void comprobar_envuelto(const CasoEnvuelto& c) {
  for (bool girado : {false, true}) {
    SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
    auto r = corla_merge::merge_texto(Dialect::JavaScript, c.base, girado ? c.derecha : c.izquierda,
                                      girado ? c.izquierda : c.derecha);
    ASSERT_TRUE(r);
    if (c.esperado.empty()) {
      EXPECT_FALSE(r->conflictos.empty()) << r->texto;
    } else {
      EXPECT_TRUE(r->conflictos.empty()) << r->texto_con_marcas;
      EXPECT_EQ(r->texto, c.esperado);
    }
  }
}

const std::string kCabezaEnvueltos = "const { test, describe } = require('node:test');\nconst assert = require('assert');\n";

// A test block indented by `p`, checking `valor`.
std::string bloque_prueba(const std::string& nombre, const std::string& p, const std::string& valor = "1") {
  return p + "test('when " + nombre + " then it holds', () => {\n" + p + "  const program = make('" + nombre + "');\n" +
         p + "  assert.equal(program.value, " + valor + ");\n" + p + "});\n";
}

// The blocks one after another, a blank line before each.
std::string sueltos(std::initializer_list<std::string> bloques) {
  std::string t = kCabezaEnvueltos;
  for (const auto& b : bloques) t += "\n" + b;
  return t;
}

// The blocks wrapped in a describe, blank lines between them.
std::string envueltos(std::initializer_list<std::string> bloques) {
  std::string t = kCabezaEnvueltos + "\ndescribe('the group', () => {\n";
  bool primero = true;
  for (const auto& b : bloques) {
    t += (primero ? "" : "\n") + b;
    primero = false;
  }
  return t + "});\n";
}

TEST(Envueltos, AnEditOfAStatementTheOtherSideWrappedAsItWasGoesInsideTheWrapper) {
  const std::string base = sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", "")});
  const std::string envuelve = envueltos({bloque_prueba("a", "  "), bloque_prueba("b", ""), bloque_prueba("c", "  ")});
  const CasoEnvuelto casos[] = {
      {"the middle test re-indented, the others wrapped", base,
       sueltos({bloque_prueba("a", ""), bloque_prueba("b", "  "), bloque_prueba("c", "")}), envuelve,
       envueltos({bloque_prueba("a", "  "), bloque_prueba("b", "  "), bloque_prueba("c", "  ")})},
      {"the middle test's expectation edited", base, sueltos({bloque_prueba("a", ""), bloque_prueba("b", "", "2"), bloque_prueba("c", "")}),
       envuelve, envueltos({bloque_prueba("a", "  "), bloque_prueba("b", "", "2"), bloque_prueba("c", "  ")})},
      {"the first and last tests re-indented, the middle one wrapped", base,
       sueltos({bloque_prueba("a", "  "), bloque_prueba("b", ""), bloque_prueba("c", "  ")}),
       envueltos({bloque_prueba("a", ""), bloque_prueba("b", "  "), bloque_prueba("c", "")}),
       envueltos({bloque_prueba("a", "  "), bloque_prueba("b", "  "), bloque_prueba("c", "  ")})},
  };
  for (const auto& c : casos) comprobar_envuelto(c);
}

TEST(Envueltos, AnEditOfAStatementWhoseCopyInTheWrapperIsUnsureIsAConflict) {
  const CasoEnvuelto casos[] = {
      // The wrapper holds two tests alike byte for byte: which one the edit belongs to is
      // not known.
      {"two equal tests wrapped as they were", sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("b", "")}),
       sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("b", "  ")}),
       envueltos({bloque_prueba("a", "  "), bloque_prueba("b", ""), bloque_prueba("b", "")}), ""},
      // The other side deleted a test the wrapper still holds as it was (beside its
      // re-indented copy): taken from the wrapping side, the wrapper would keep it twice.
      {"a test deleted on one side, still in the wrapper beside its re-indented copy",
       sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", "")}),
       sueltos({bloque_prueba("b", "  "), bloque_prueba("c", "")}),
       envueltos({bloque_prueba("a", "  "), bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", "  ")}), ""},
      // The wrapper holds a look-alike of the edited test (another value), not the test.
      {"a look-alike test in the wrapper", sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", "")}),
       sueltos({bloque_prueba("a", ""), bloque_prueba("b", "  "), bloque_prueba("c", "")}),
       envueltos({bloque_prueba("a", "  "), bloque_prueba("b", "", "3"), bloque_prueba("c", "  ")}), ""},
      // A test the changing side re-indented and the wrapping side re-indented too, but
      // differently, beside the one merged in place.
      {"a second test re-indented apart on both sides",
       sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", "")}),
       sueltos({bloque_prueba("a", "   "), bloque_prueba("b", "  "), bloque_prueba("c", "")}),
       envueltos({bloque_prueba("a", "  "), bloque_prueba("b", ""), bloque_prueba("c", "  ")}), ""},
  };
  for (const auto& c : casos) comprobar_envuelto(c);
}

}  // namespace
