// A run of statements one side wrapped in a new block (tests grouped under a `describe`,
// each re-indented but the one the other side touched) and the other side's edit of a
// statement it left as it was there: the edit goes to that copy. An edit of the comments
// above the first of them goes to the wrapper, which took them. Where the copy could be
// another's, or the wrapper still holds a statement the other side deleted, it stays a
// conflict. Each case runs both ways round, and a clean result is judged by its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caso_texto.hpp"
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
  prueba_merge::comprobar_texto({c.nombre, Dialect::JavaScript, c.base, c.izquierda, c.derecha, c.esperado});
}

const std::string kCabezaEnvueltos = "const { test, describe } = require('node:test');\nconst assert = require('assert');\n";

// A test block indented by `p`, checking `valor`.
std::string bloque_prueba(const std::string& nombre, const std::string& p, const std::string& valor = "1") {
  return p + "test('when " + nombre + " then it holds', () => {\n" + p + "  const program = make('" + nombre + "');\n" +
         p + "  assert.equal(program.value, " + valor + ");\n" + p + "});\n";
}

// The blocks one after another, a blank line before each, `notas` above the first.
std::string sueltos(std::initializer_list<std::string> bloques, const std::string& notas = "") {
  std::string t = kCabezaEnvueltos + notas;
  for (const auto& b : bloques) t += "\n" + b;
  return t;
}

// The blocks wrapped in a describe, blank lines between them, `notas` above it.
std::string envueltos(std::initializer_list<std::string> bloques, const std::string& notas = "") {
  std::string t = kCabezaEnvueltos + notas + "\ndescribe('the group', () => {\n";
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

TEST(Envueltos, AnEditOfTheCommentsAboveTheFirstStatementTheOtherSideWrappedGoesAboveTheWrapper) {
  // Four tests: the wrapper is alike to none of them, which it holds re-indented.
  const std::string notas = "\n// Behaviours of make.\n// See the guide.\n";
  auto suelta = [](const std::string& n) {
    return sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", ""), bloque_prueba("d", "")}, n);
  };
  auto envuelta = [](const std::string& n) {
    return envueltos(
        {bloque_prueba("a", "  "), bloque_prueba("b", "  "), bloque_prueba("c", "  "), bloque_prueba("d", "  ")}, n);
  };
  const std::string otras = "\n// Behaviours of make.\n// See the manual.\n";
  const CasoEnvuelto casos[] = {
      {"a comment line added above the comments", suelta(notas), suelta("// a note\n" + notas), envuelta(notas),
       envuelta("// a note\n" + notas)},
      {"a comment line edited", suelta(notas), suelta(otras), envuelta(notas), envuelta(otras)},
  };
  for (const auto& c : casos) comprobar_envuelto(c);
}

TEST(Envueltos, AnEditOfCommentsAboveAStatementTheOtherSideTookElsewhereIsAConflict) {
  const std::string notas = "\n// Behaviours of make.\n";
  const std::string otras = "\n// Behaviours of make, all.\n";
  const std::string base =
      sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", ""), bloque_prueba("d", "")}, notas);
  const std::string anotada =
      sueltos({bloque_prueba("a", ""), bloque_prueba("b", ""), bloque_prueba("c", ""), bloque_prueba("d", "")}, otras);
  const CasoEnvuelto casos[] = {
      // Deleted, and a describe of other tests added in its place: no copy of it there.
      {"the first test deleted beside a new group", base, anotada,
       envueltos({bloque_prueba("x", "  "), bloque_prueba("b", "  "), bloque_prueba("c", "  "), bloque_prueba("d", "  ")},
                 notas),
       ""},
      // The wrapper still holds a test the commenting side deleted.
      {"a test deleted on the commenting side, still in the wrapper", base,
       sueltos({bloque_prueba("a", ""), bloque_prueba("c", ""), bloque_prueba("d", "")}, otras),
       envueltos({bloque_prueba("a", "  "), bloque_prueba("b", ""), bloque_prueba("c", "  "), bloque_prueba("d", "  ")},
                 notas),
       ""},
      // The comments went down with the first test into the wrapper: its own, no longer
      // the wrapper's.
      {"the comments taken inside with the test", base, anotada,
       kCabezaEnvueltos + "\ndescribe('the group', () => {\n  // Behaviours of make.\n" + bloque_prueba("a", "  ") +
           "\n" + bloque_prueba("b", "  ") + "\n" + bloque_prueba("c", "  ") + "\n" + bloque_prueba("d", "  ") + "});\n",
       ""},
  };
  for (const auto& c : casos) comprobar_envuelto(c);
}

// A side deleted a test the other side wrapped with the rest: the wrapper must not bring it
// back. Whatever else either side did (an edit of the comments above the first test), the
// merge either drops it from the wrapper or reports a conflict, never keeps it clean.
TEST(Envueltos, ATestDeletedOnOneSideNeverStaysInsideTheWrapperTheOtherSideAdded) {
  const std::string notas = "\n// Behaviours of make.\n";
  const std::string otras = "\n// Behaviours of make, all.\n";
  struct Fila {
    const char* nombre;
    std::vector<std::string> base;   // the test names, in order
    std::vector<std::string> queda;  // those the deleting side keeps
    bool comentario;                 // the deleting side also edits the comments above the first
  };
  const Fila filas[] = {
      {"two tests, the second deleted, comments edited", {"a", "b"}, {"a"}, true},
      {"two tests, the first deleted, comments edited", {"a", "b"}, {"b"}, true},
      {"two tests, the second deleted", {"a", "b"}, {"a"}, false},
      {"two tests, the first deleted", {"a", "b"}, {"b"}, false},
      {"three tests, the last deleted, comments edited", {"a", "b", "c"}, {"a", "b"}, true},
      {"three tests, the first deleted, comments edited", {"a", "b", "c"}, {"b", "c"}, true},
      {"three tests, the middle deleted, comments edited", {"a", "b", "c"}, {"a", "c"}, true},
      {"three tests, the last deleted", {"a", "b", "c"}, {"a", "b"}, false},
      {"four tests, the last deleted, comments edited", {"a", "b", "c", "d"}, {"a", "b", "c"}, true},
      {"four tests, the last deleted", {"a", "b", "c", "d"}, {"a", "b", "c"}, false},
      {"three tests, the middle deleted", {"a", "b", "c"}, {"a", "c"}, false},
      {"three tests, the first deleted", {"a", "b", "c"}, {"b", "c"}, false},
  };
  auto suelta = [](const std::vector<std::string>& ns, const std::string& n) {
    std::string t = kCabezaEnvueltos + n;
    for (const auto& x : ns) t += "\n" + bloque_prueba(x, "");
    return t;
  };
  auto envuelta = [](const std::vector<std::string>& ns, const std::string& n) {
    std::string t = kCabezaEnvueltos + n + "\ndescribe('the group', () => {\n";
    for (std::size_t i = 0; i < ns.size(); ++i) t += (i ? "\n" : "") + bloque_prueba(ns[i], "  ");
    return t + "});\n";
  };
  for (const auto& f : filas) {
    const std::string borra = suelta(f.queda, f.comentario ? otras : notas);
    const std::string exacto = envuelta(f.queda, f.comentario ? otras : notas);
    for (bool girado : {false, true}) {
      SCOPED_TRACE(std::string(f.nombre) + (girado ? " (swapped)" : ""));
      const std::string envuelve = envuelta(f.base, notas);
      auto r = corla_merge::merge_texto(Dialect::JavaScript, suelta(f.base, notas), girado ? envuelve : borra,
                                        girado ? borra : envuelve);
      ASSERT_TRUE(r);
      EXPECT_TRUE(!r->conflictos.empty() || r->texto == exacto) << r->texto;
    }
  }
}

}  // namespace
