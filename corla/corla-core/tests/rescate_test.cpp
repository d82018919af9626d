// Definitions inside the error regions the tree drops: the parse hands back exactly the
// well-formed ones, with their real ranges, and leaves the tree as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corla_core/parse.hpp"

namespace {

using corla_core::parse::Dialect;
namespace parse = corla_core::parse;

// Two unbalanced conditionals make the C grammar set the rest of the file aside as one
// extra error region (found so in a real project's utility file).
constexpr std::string_view kCabecera = "# ifdef __GNUC__\n#ifdef WIN32\n";

std::vector<std::string> textos(std::string_view fuente, const parse::ParseRescatado& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rescatadas) {
    EXPECT_TRUE(r.tramo);
    if (r.tramo) out.emplace_back(fuente.substr(r.tramo->inicio, r.tramo->fin - r.tramo->inicio));
  }
  return out;
}

TEST(Rescate, WellFormedDefinitionsOfADroppedRegionComeBackWhole) {
  struct Caso {
    const char* que;
    std::string cuerpo;
    std::vector<std::string> esperadas;  // exact source text of each rescued node
    std::uint32_t regiones;
    std::uint32_t sin_rescate;
  };
  const Caso casos[] = {
      {"functions, a split signature, a struct and a macro",
       "FILE *abre(const char *n) {\n  return 0;\n}\n/* two */\nint dos(void) { return 2; }\n"
       "static int\ntres(void) {\n  return 3;\n}\nstruct par { int a; };\n#define CUATRO(x) ((x) + 4)\n",
       {"FILE *abre(const char *n) {\n  return 0;\n}", "int dos(void) { return 2; }",
        "static int\ntres(void) {\n  return 3;\n}", "struct par { int a; }", "#define CUATRO(x) ((x) + 4)\n"},
       1, 0},
      // The recovery makes "f(void) {...}" a definition, its type swallowed by the error
      // before it: not the real definition, so not given.
      {"a definition started mid-way", "int a = 1 +\nint f(void) { return 1; }\n", {}, 1, 1},
      // A definition holding an error is not given either.
      {"a definition with an error inside", "EXPORTA(uno) int f(void) { return 1; }\n", {}, 1, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const std::string fuente = std::string(kCabecera) + c.cuerpo;
    auto p = parse::parse_rescatando(Dialect::C, fuente);
    ASSERT_TRUE(p);
    EXPECT_EQ(textos(fuente, *p), c.esperadas);
    EXPECT_EQ(p->regiones, c.regiones);
    EXPECT_EQ(p->sin_rescate, c.sin_rescate);
    // The tree itself is the plain parse's: stored trees do not change.
    auto plano = parse::parse(Dialect::C, fuente);
    ASSERT_TRUE(plano);
    EXPECT_TRUE(p->arbol == *plano);
  }
}

// Cut down from a real file whose conditional directives split its braces: the grammar
// never forms the next function at all, so it comes from the parse with the directives
// blanked, whole and with the file's own bytes.
TEST(Rescate, AFunctionTheConditionalsHidComesFromTheBlankedParse) {
  const std::string fuente =
      "  do {\n"
      "    if (ESPECIALES) {\n"
      "      if (es_nan(lhs) || es_nan(rhs)) { // NaNs\n"
      "         else {\n"
      "          if (es_negativo(dac)) {\n"
      "            }\n"
      "          }\n"
      "        break;}\n"
      "      }\n"
      "     else {\n"
      "      if (es_negativo(rhs)) {\n"
      "          if (hacen>sizeof(buf)) {\n"
      "            if (inv==NULL) {\n"
      "              break;}\n"
      "            }\n"
      "        #if SUBCONJUNTO\n"
      "          }\n"
      "      #endif\n"
      "      }\n"
      "    } while(0);\n"
      "  }\n"
      "numero * reescala(numero *res, const numero *lhs,\n"
      "                             const numero *rhs, contexto *set) {\n"
      "  }";
  const std::string reescala =
      "numero * reescala(numero *res, const numero *lhs,\n"
      "                             const numero *rhs, contexto *set) {\n"
      "  }";
  auto p = parse::parse_rescatando(Dialect::C, fuente);
  ASSERT_TRUE(p);
  EXPECT_EQ(textos(fuente, *p), std::vector<std::string>{reescala});
  // Blanking keeps every offset.
  std::vector<parse::Tramo> tapadas;
  const std::string tapado = parse::sin_condicionales(fuente, tapadas);
  ASSERT_EQ(tapado.size(), fuente.size());
  ASSERT_EQ(tapadas.size(), 2u);
  for (const auto& [a, b] : tapadas) EXPECT_EQ(tapado.substr(a, b - a), std::string(b - a, ' '));
  EXPECT_EQ(fuente.substr(tapadas[0].first, tapadas[0].second - tapadas[0].first), "        #if SUBCONJUNTO");
}

TEST(Rescate, BlankingTakesConditionalsAndTheirContinuationsOnly) {
  std::vector<parse::Tramo> t;
  const std::string fuente = "#if A && \\\n  B\n# define X 1\n  #  elif C\n#else\n#endif // z\n#include <a.h>\nint x;\n";
  const std::string tapado = parse::sin_condicionales(fuente, t);
  EXPECT_EQ(tapado, std::string(10, ' ') + "\n   \n# define X 1\n" + std::string(11, ' ') + "\n     \n" +
                        std::string(11, ' ') + "\n#include <a.h>\nint x;\n");
  EXPECT_EQ(t.size(), 5u);
}

TEST(Rescate, AFileThatParsesRescuesNothing) {
  const std::pair<Dialect, std::string> casos[] = {
      {Dialect::C, "int dos(void) { return 2; }\n"},
      {Dialect::C, "int x = ;\nint dos(void) { return 2; }\n"},  // an error kept in the tree
      {Dialect::Rust, "fn a() {}\n"},
      {Dialect::JavaScript, "function f() {}\n"},
  };
  for (const auto& [d, fuente] : casos) {
    auto p = parse::parse_rescatando(d, fuente);
    ASSERT_TRUE(p) << fuente;
    EXPECT_TRUE(p->rescatadas.empty()) << fuente;
    EXPECT_EQ(p->regiones, 0u) << fuente;
    EXPECT_TRUE(p->arbol == *parse::parse(d, fuente)) << fuente;
  }
}

}  // namespace
